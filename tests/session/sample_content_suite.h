// The sample content served from a scratch folder for a whole test suite.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/content_server/content_server.h"
#include "app/package_generator/sample_content.h"

namespace testsupport {

/// The sample content written into temp/`prefix`PID and served on a local port while this
/// object lives; the folder is removed with it.
class ServedSampleContent {
public:
    explicit ServedSampleContent(const std::string& prefix)
            : root_(std::filesystem::temp_directory_path() /
                      (prefix + std::to_string(::getpid()))) {
        std::filesystem::remove_all(root_);
        tools::WriteSampleContent(root_);
        tools::ContentServer::Options options;
        options.root = root_;
        server_ = std::make_unique<tools::ContentServer>(options);
        server_->Start();
    }
    ~ServedSampleContent() {
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ServedSampleContent(const ServedSampleContent&) = delete;
    ServedSampleContent& operator=(const ServedSampleContent&) = delete;

    const std::filesystem::path& root() const { return root_; }
    tools::ContentServer& server() { return *server_; }

private:
    std::filesystem::path root_;
    std::unique_ptr<tools::ContentServer> server_;
};

/// A suite derives from this and calls StartServer/StopServer from its SetUpTestSuite and
/// TearDownTestSuite; root_ is the served folder, server_ the running server.
class SampleContentSuite : public ::testing::Test {
protected:
    /// Writes the sample content into temp/`prefix`PID and serves it on a local port.
    static void StartServer(const std::string& prefix) {
        served_ = new ServedSampleContent(prefix);
        root_ = &served_->root();
        server_ = &served_->server();
    }
    static void StopServer() {
        delete served_;
        served_ = nullptr;
        root_ = nullptr;
        server_ = nullptr;
    }

    inline static ServedSampleContent* served_ = nullptr;
    inline static const std::filesystem::path* root_ = nullptr;
    inline static tools::ContentServer* server_ = nullptr;
};

}  // namespace testsupport
