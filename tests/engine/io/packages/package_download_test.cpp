// Downloading content packages from the sample content server over loopback HTTP.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/content_server/content_server.h"
#include "app/package_generator/sample_content.h"
#include "engine/io/http/curl_http_client.h"
#include "engine/io/packages/glb_package_reader.h"

namespace {

using Package = std::shared_ptr<const platform::PackageData>;

// Serves a generated content folder from a local server and downloads packages from it through the
// real HTTP client. The folder and the server are created once for the whole suite and shared
// through static pointers, while each test has its own reader and client. Download fetches one
// file with a decoder that turns the body into a package, waits for the end and returns the
// request for the test to inspect.
class PackageDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                ("orbisnap-packages-" + std::to_string(::getpid())));
        // Clears what an earlier process with the same id may have left behind.
        std::filesystem::remove_all(*root_);
        tools::WriteSampleContent(*root_);
        // A package cut short, as an interrupted upload would leave it.
        const auto whole = tools::MakeRobotPackage();
        // This has to follow WriteSampleContent, since opening an output stream does not create
        // missing folders. Only the first third of the bytes is written.
        std::ofstream(*root_ / "packages" / "android" / "cut.glb", std::ios::binary)
                .write(reinterpret_cast<const char*>(whole.data()),
                        static_cast<std::streamsize>(whole.size() / 3));
        tools::ContentServer::Options options;
        options.root = *root_;
        server_ = new tools::ContentServer(options);
        server_->Start();
    }
    static void TearDownTestSuite() {
        // The server goes first, as it serves from the folder that is removed next.
        delete server_;
        std::filesystem::remove_all(*root_);
        delete root_;
    }

    std::unique_ptr<platform::HttpRequest> Download(const std::string& name) {
        auto request = http_.Get(server_->BaseAddress() + "/packages/android/" + name,
                engine::io::PackageBodyDecoder(reader_, name));
        // The steady clock is not affected by changes to the system time. The limit of 20 seconds
        // turns a hung transfer into a test failure instead of an endless wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!request->isDone() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // ASSERT_TRUE cannot be used here, because it returns without a value and this function
        // returns the request.
        EXPECT_TRUE(request->isDone());
        return request;
    }

    static std::filesystem::path* root_;
    static tools::ContentServer* server_;
    engine::io::GlbPackageReader reader_;
    engine::io::CurlHttpClient http_;
};

std::filesystem::path* PackageDownloadTest::root_ = nullptr;
tools::ContentServer* PackageDownloadTest::server_ = nullptr;

TEST_F(PackageDownloadTest, EverySamplePackageArrivesReadable) {
    for (const char* name : {"lantern.glb", "poster.glb", "robot.glb", "twins.glb"}) {
        SCOPED_TRACE(name);
        auto request = Download(name);
        ASSERT_EQ(request->result(), platform::HttpResult::SUCCESS) << request->error();
        // Decoded returns a pointer to the stored shared_ptr, hence the double dereference below.
        // The type asked for must be the one the decoder produced.
        const Package* package = request->Decoded<Package>();
        ASSERT_NE(package, nullptr);
        EXPECT_FALSE((*package)->models.empty());
        EXPECT_EQ((*package)->name, name);
    }
}

TEST_F(PackageDownloadTest, AMissingPackageFailsWithTheHttpStatus) {
    auto request = Download("missing.glb");
    // The exchange itself worked but the server answered with an error status, and then there is
    // no decoded package.
    EXPECT_EQ(request->result(), platform::HttpResult::PROTOCOL_ERROR);
    EXPECT_NE(request->error().find("404"), std::string::npos) << request->error();
    EXPECT_EQ(request->Decoded<Package>(), nullptr);
}

TEST_F(PackageDownloadTest, ATruncatedPackageFailsWithTheReadersText) {
    auto request = Download("cut.glb");
    // Here the transfer succeeds and the decoder fails, so the result differs from the missing
    // file's, and the error starts with the reader's own message.
    EXPECT_EQ(request->result(), platform::HttpResult::DATA_PROCESSING_ERROR);
    EXPECT_EQ(request->error().rfind("failed to read content package: ", 0), 0u)
            << request->error();
}

}  // namespace
