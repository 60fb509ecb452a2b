// The sample content served from a scratch folder for a whole test suite.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/content_server/content_server.h"
#include "app/package_generator/sample_content.h"

namespace testsupport {

/// A suite derives from this and calls StartServer/StopServer from its SetUpTestSuite and
/// TearDownTestSuite; root_ is the served folder, server_ the running server.
class SampleContentSuite : public ::testing::Test {
protected:
    /// Writes the sample content into temp/`prefix`PID and serves it on a local port.
    static void StartServer(const std::string& prefix) {
        root_ = new std::filesystem::path(
                std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid())));
        std::filesystem::remove_all(*root_);
        tools::WriteSampleContent(*root_);
        tools::ContentServer::Options options;
        options.root = *root_;
        server_ = new tools::ContentServer(options);
        server_->Start();
    }
    static void StopServer() {
        delete server_;
        server_ = nullptr;
        std::filesystem::remove_all(*root_);
        delete root_;
        root_ = nullptr;
    }

    inline static std::filesystem::path* root_ = nullptr;
    inline static tools::ContentServer* server_ = nullptr;
};

}  // namespace testsupport
