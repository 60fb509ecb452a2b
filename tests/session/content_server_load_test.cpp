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

// Puts a real content server on loopback under load and checks what ordinary users would notice.
// The fixture builds a fresh sample tree and server for each test. One test runs slow half-sent
// requests and a crowd of sign-ins beside a well-behaved client, with atomics carrying the counts
// back to the test thread until the joins; the other sends large posts at once and compares peak
// memory before and after. Client groups use different loopback source addresses, so limits kept
// per address do not mix them up.
constexpr auto ATTACK = std::chrono::seconds(12);
constexpr int SLOW_SOCKETS = 30;
constexpr int SIGN_IN_CLIENTS = 200;

/// Peak resident memory of this process (server included), in MiB.
long PeakRssMiB() {
    // The kernel reports VmHWM in kB, so a line "VmHWM: 204800 kB" gives 200; stol skips the
    // blanks and stops at the unit. The value is a high-water mark that does not fall when memory
    // is freed, so a difference of two readings shows how far the peak rose between them.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    }
    // Reached where /proc or the VmHWM line does not exist.
    return -1;
}

int StatusOf(const std::string& answer) {
    // The prefix is 9 characters long, so atoi starts at the code: "HTTP/1.1 503 ..." gives 503.
    // An empty or foreign answer gives 0, which callers count as a failure.
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

class ContentServerLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("orbisnap-load-" + std::to_string(::getpid()));
        // A folder left by an earlier process with the same id would spoil the file count at the
        // end of the post test.
        std::filesystem::remove_all(root_);
        tools::WriteSampleContent(root_);
        tools::ContentServer::Options options;
        options.root = root_;
        // 1 GiB, because the post test stores 16 pictures of about 22.5 MiB, some 360 MiB, under
        // one account and must not meet the quota.
        options.storedBytesPerAccount = std::uint64_t{1} << 30;
        server_ = std::make_unique<tools::ContentServer>(options);
        port_ = server_->Start();
    }
    void TearDown() override {
        // The server goes first, so that it is not still using the tree while the tree is deleted.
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
                // A successful send keeps the socket for another round. On the first pass the
                // pointers are null, so they are opened without being counted as reconnects.
                if (socket && socket->Send("X-Slow: 1\r\n")) continue;
                if (socket) ++slowReconnects;
                socket = std::make_unique<testing_support::RawConnection>(port_, "127.0.0.3");
                // The blank line that ends the headers is never sent, so the request stays
                // incomplete however many X-Slow lines follow.
                socket->Send("GET /media/avatar_demo.png HTTP/1.1\r\nHost: localhost\r\n");
            }
            // Counting from the previous due time keeps the 3 s rhythm even when a pass is slow;
            // the min with end lets the thread finish on time.
            next += std::chrono::seconds(3);
            while (Clock::now() < std::min(next, end))
                std::this_thread::sleep_for(milliseconds(20));
        }
    });

    std::atomic<int> signedIn{0};
    std::atomic<int> busy{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> flood;
    const std::string signIn =
            "GET /openapi/1/myassets?tbMember_Email=demo%40orbisnap.test&tbMember_UserPassword=" +
            std::string(tools::DEMO_PASSWORD) +
            " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    for (int client = 0; client < SIGN_IN_CLIENTS; ++client) {
        flood.emplace_back([&, client] {
            const std::string from = "127.0.1." + std::to_string(1 + client % 250);
            while (Clock::now() < end) {
                testing_support::RawConnection connection(port_, from.c_str());
                connection.Send(signIn);
                // A flood client may wait long for its turn when the machine itself is busy
                // (the suite runs beside this test); only a wrong answer or none at all counts.
                const int status = StatusOf(connection.ReadAll(std::chrono::seconds(30)));
                if (status == 200) {
                    ++signedIn;
                } else if (status == 503) {
                    ++busy;
                } else {
                    ++unexpected;
                    std::printf("sign-in answered %d\n", status);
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
            // The clock starts before the connection is made, so time spent waiting to be accepted
            // counts too.
            const auto start = Clock::now();
            testing_support::RawConnection connection(port_, "127.0.0.1");
            connection.Send(std::string("GET ") + path +
                    " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
            // The 5 s wait is longer than the 1 s allowed below, so a slow answer is measured
            // instead of being cut off at the limit.
            const int status = StatusOf(connection.ReadAll(std::chrono::seconds(5)));
            slowest = std::max(
                    slowest, std::chrono::duration_cast<milliseconds>(Clock::now() - start));
            status == 200 ? ++answered : ++failed;
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
    // The threads watch the same end time and stop by themselves; the counters are final only
    // after these joins.
    slowLoris.join();
    for (std::thread& client : flood) client.join();

    std::printf(
            "normal client: %d answered, %d failed, slowest %lld ms; sign-ins: %d accepted, %d "
            "busy, "
            "%d other; slow sockets dropped by the server: %d; peak RSS %ld MiB\n",
            answered, failed, static_cast<long long>(slowest.count()), signedIn.load(), busy.load(),
            unexpected.load(), slowReconnects.load(), PeakRssMiB());
    // 21 answers need 11 rounds of two requests in about 11.5 s, so a round, its pause included,
    // may take about a second on average.
    EXPECT_GT(answered, 20);
    EXPECT_EQ(failed, 0);
    EXPECT_LT(slowest, milliseconds(1000));
    // Accepted and busy sign-ins must both occur: together they show that passwords were really
    // checked and that the limit was reached while the normal client was being timed.
    EXPECT_GT(signedIn.load(), 0);
    EXPECT_GT(busy.load(), 0) << "the flood should have met the password queue's limit";
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(slowReconnects.load(), 0) << "the header deadline should have dropped slow sockets";
}

TEST_F(ContentServerLoadTest, LargePostsAtOnceGoToDiskNotMemory) {
    constexpr int POSTS = 16;
    // A 30 MiB form: a JPEG-looking picture of 22.5 MiB in base64 ("/9j/" starts every JPEG).
    std::string body = "tbMember_Email=demo%40orbisnap.test&tbMember_UserPassword=" +
            std::string(tools::DEMO_PASSWORD) +
            "&text=big&tokenEnwId=enw-1001&image=data%3Aimage%2Fjpeg%3Bbase64%2C/9j/";
    // Pads the form to exactly 30 MiB. 'A' is a valid base64 digit and needs no percent-escape.
    body.append((30u << 20) - body.size(), 'A');
    const std::string request =
            "POST /openapi/1/addpost HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
    // Read after the form and request strings exist, so their own memory is already in the first
    // figure. The threads share the one request by reference.
    const long before = PeakRssMiB();
    std::atomic<int> stored{0};
    std::vector<std::thread> posts;
    for (int i = 0; i < POSTS; ++i) {
        posts.emplace_back([&, i] {
            const std::string from = "127.0.2." + std::to_string(1 + i);
            // A busy answer (the password queue is full) is tried again after Retry-After.
            for (int attempt = 0; attempt < 10; ++attempt) {
                testing_support::RawConnection connection(port_, from.c_str());
                connection.Send(request);
                const std::string answer = connection.ReadAll(std::chrono::seconds(120));
                if (StatusOf(answer) == 503) {
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                    continue;
                }
                // A 200 alone is not enough, since the JSON result tells whether the post was
                // accepted.
                if (StatusOf(answer) == 200 && answer.find("\"result\":true") != std::string::npos)
                    ++stored;
                // Any answer but 503 is final; a refusal leaves the stored count short and fails
                // the test below.
                break;
            }
        });
    }
    for (std::thread& post : posts) post.join();
    const long after = PeakRssMiB();
    std::printf("%d posts of 30 MiB stored; peak RSS %ld MiB before, %ld MiB after\n",
            stored.load(), before, after);
    EXPECT_EQ(stored.load(), POSTS);
    // Sixteen bodies of 30 MiB are 480 MiB, so holding them all at once would break the 400 MiB
    // limit.
    EXPECT_LT(after - before, 400) << "the posts were held in memory";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ / "data")) {
        if (entry.is_regular_file()) ++files;
    }
    EXPECT_EQ(files, 2u * POSTS) << "each post is a picture and a note, nothing else stays";
}

}  // namespace
