// The content server under a slow-loris and a sign-in flood on loopback: a normal client is
// still answered within a second. Bounded: 30 slow sockets, 200 sign-in clients, 12 seconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/content_server/content_server.h"
#include "app/package_generator/sample_content.h"
#include "tests/session/raw_connection.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto ATTACK = std::chrono::seconds(12);
constexpr int SLOW_SOCKETS = 30;
constexpr int SIGN_IN_CLIENTS = 200;

/// Peak resident memory of this process (server included), in MiB.
long PeakRssMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    }
    return -1;
}

int StatusOf(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

class ContentServerLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("orbisnap-load-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        tools::WriteSampleContent(root_);
        tools::ContentServer::Options options;
        options.root = root_;
        server_ = std::make_unique<tools::ContentServer>(options);
        port_ = server_->Start();
    }
    void TearDown() override {
        server_.reset();
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path root_;
    std::unique_ptr<tools::ContentServer> server_;
    int port_ = 0;
};

TEST_F(ContentServerLoadTest, ANormalClientIsAnsweredWithinASecondDuringSlowLorisAndSignInFlood) {
    const auto end = Clock::now() + ATTACK;
    std::atomic<int> slowReconnects{0};
    std::thread slowLoris([&] {
        // One header line every 3 s per socket; a socket the server drops is opened again.
        std::vector<std::unique_ptr<testing_support::RawConnection>> sockets(SLOW_SOCKETS);
        auto next = Clock::now();
        while (Clock::now() < end) {
            for (auto& socket : sockets) {
                if (socket && socket->Send("X-Slow: 1\r\n")) continue;
                if (socket) ++slowReconnects;
                socket = std::make_unique<testing_support::RawConnection>(port_, "127.0.0.3");
                socket->Send("GET /media/avatar_demo.png HTTP/1.1\r\nHost: localhost\r\n");
            }
            next += std::chrono::seconds(3);
            while (Clock::now() < std::min(next, end)) std::this_thread::sleep_for(milliseconds(20));
        }
    });

    std::atomic<int> signedIn{0};
    std::atomic<int> busy{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> flood;
    const std::string signIn = "GET /openapi/1/myassets?tbMember_Email=demo%40orbisnap.test&tbMember_UserPassword=" +
            std::string(tools::DEMO_PASSWORD) + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    for (int client = 0; client < SIGN_IN_CLIENTS; ++client) {
        flood.emplace_back([&, client] {
            const std::string from = "127.0.1." + std::to_string(1 + client % 250);
            while (Clock::now() < end) {
                testing_support::RawConnection connection(port_, from.c_str());
                connection.Send(signIn);
                const int status = StatusOf(connection.ReadAll(std::chrono::seconds(5)));
                if (status == 200) {
                    ++signedIn;
                } else if (status == 503) {
                    ++busy;
                } else {
                    ++unexpected;
                }
                std::this_thread::sleep_for(milliseconds(50));
            }
        });
    }

    // The normal client: a picture and the asset list, over and over, from its own address.
    std::this_thread::sleep_for(milliseconds(500));
    milliseconds slowest{0};
    int answered = 0;
    int failed = 0;
    while (Clock::now() < end) {
        for (const char* path : {"/media/avatar_demo.png", "/download/json/default.json"}) {
            const auto start = Clock::now();
            testing_support::RawConnection connection(port_, "127.0.0.1");
            connection.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
            const int status = StatusOf(connection.ReadAll(std::chrono::seconds(5)));
            slowest = std::max(slowest, std::chrono::duration_cast<milliseconds>(Clock::now() - start));
            status == 200 ? ++answered : ++failed;
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
    slowLoris.join();
    for (std::thread& client : flood) client.join();

    std::printf("normal client: %d answered, %d failed, slowest %lld ms; sign-ins: %d accepted, %d busy, "
                "%d other; slow sockets dropped by the server: %d; peak RSS %ld MiB\n",
            answered, failed, static_cast<long long>(slowest.count()), signedIn.load(), busy.load(),
            unexpected.load(), slowReconnects.load(), PeakRssMiB());
    EXPECT_GT(answered, 20);
    EXPECT_EQ(failed, 0);
    EXPECT_LT(slowest, milliseconds(1000));
    EXPECT_GT(signedIn.load(), 0);
    EXPECT_GT(busy.load(), 0) << "the flood should have met the password queue's limit";
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(slowReconnects.load(), 0) << "the header deadline should have dropped slow sockets";
}

}  // namespace
