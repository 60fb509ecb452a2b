// The sample content server's start-up: ports of its own, out-of-range ports, IPv6 addresses.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/content_server/content_server.h"
#include "app/package_generator/sample_content.h"
#include "engine/io/http/curl_http_client.h"

namespace {

using tools::ContentServer;

// Starts real content servers on loopback addresses and checks how Start deals with a bad port, a
// busy port and an IPv6 address. The suite writes one sample tree into a temporary folder, and the
// tests share it through root_. Each test builds its servers with Options and, where it needs an
// answer, reads the asset list over HTTP with Fetch.
class ContentServerListenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time apart. A folder left by an
        // earlier process with the same id is removed before the tree is written.
        root_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                ("orbisnap-listen-" + std::to_string(::getpid())));
        std::filesystem::remove_all(*root_);
        tools::WriteSampleContent(*root_);
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*root_);
        delete root_;
    }
    static ContentServer::Options Options(const std::string& bind, int port) {
        ContentServer::Options options;
        options.root = *root_;
        options.bind = bind;
        options.port = port;
        return options;
    }
    static std::string Fetch(const std::string& url) {
        engine::io::CurlHttpClient http;
        auto request = http.Get(url);
        // The wait is bounded, so a server that never answers costs 20 seconds instead of hanging
        // the suite. Failures come back as "failed: ..." text, which a caller's search for list
        // content then misses.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!request->isDone() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return request->isDone() && request->result() == platform::HttpResult::SUCCESS
                ? request->text()
                : "failed: " + request->error();
    }

    static std::filesystem::path* root_;
};

std::filesystem::path* ContentServerListenTest::root_ = nullptr;

TEST_F(ContentServerListenTest, PortsOutOfRangeAreRefusedBeforeAnythingListens) {
    // One below the range, one above the top port 65535, and one far beyond. Port 0 is left out
    // because it is valid: the other tests use it to be given a free port.
    for (int port : {-1, 65536, 99999}) {
        SCOPED_TRACE(port);
        ContentServer server(Options("127.0.0.1", port));
        try {
            server.Start();
            ADD_FAILURE() << "started on " << server.BaseAddress();
        } catch (const ContentServer::ListenError& error) {
            EXPECT_NE(std::string(error.what()).find("out of range"), std::string::npos)
                    << error.what();
        }
    }
}

TEST_F(ContentServerListenTest, APortInUseIsAnErrorNotAShare) {
    ContentServer first(Options("127.0.0.1", 0));
    // Start returns the port really taken; second asks for that number while first still holds it.
    const int port = first.Start();
    ContentServer second(Options("127.0.0.1", port));
    try {
        second.Start();
        ADD_FAILURE() << "a second server shares port " << port;
    } catch (const ContentServer::ListenError& error) {
        EXPECT_NE(std::string(error.what()).find("in use"), std::string::npos) << error.what();
    }
    // The first one still answers.
    EXPECT_NE(Fetch(first.BaseAddress() + "/download/json/default.json").find("\"result\""),
            std::string::npos);
}

TEST_F(ContentServerListenTest, IpV6AddressesAreBracketedInEveryServedAddress) {
    ContentServer server(Options("::1", 0));
    int port = 0;
    try {
        port = server.Start();
    } catch (const ContentServer::ListenError& error) {
        GTEST_SKIP() << "no IPv6 loopback on this machine: " << error.what();
    }
    const std::string base = "http://[::1]:" + std::to_string(port);
    EXPECT_EQ(server.BaseAddress(), base);
    const std::string list = Fetch(base + "/download/json/default.json");
    // The leading quote makes the match start where a JSON string starts, so a served address must
    // begin with the bracketed base.
    EXPECT_NE(list.find("\"" + base + "/packages/"), std::string::npos) << list;
    EXPECT_EQ(list.find("http://::1"), std::string::npos) << list;
}

}  // namespace
