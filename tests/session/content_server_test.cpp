// The sample content server: account checks, what posts store, and what hostile requests
// get (and leave behind).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/content_server/content_server.h"
#include "app/package_generator/sample_content.h"
#include "engine/io/http/curl_http_client.h"
#include "tests/session/raw_connection.h"

namespace {

// Drives a real content server over loopback and checks its answers, its log and the files it
// leaves in the tree. Each test gets a new sample tree and a server with default options; Restart
// swaps in a server with other options on the same tree. Well-formed posts go through the HTTP
// client, while malformed or hand-timed requests are written byte by byte over raw connections.
// Log lines and raw answers gather in two strings, so that a test can search everything the server
// said.
class ContentServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("orbisnap-server-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        tools::WriteSampleContent(root_);
        Restart([](tools::ContentServer::Options&) {});
    }
    void Restart(const std::function<void(tools::ContentServer::Options&)>& adjust) {
        // The old server is stopped before its successor is built, so two servers never work on
        // the same tree. Stored posts survive the change.
        server_.reset();
        tools::ContentServer::Options options;
        options.root = root_;
        // Appends without a lock, which relies on the server handing over its log lines one at a
        // time; LogLinesArriveOneAtATime checks that.
        options.log = [this](const std::string& line) { log_ += line + "\n"; };
        // Runs after the defaults are set, so a test may replace any of them, the log included.
        adjust(options);
        server_ = std::make_unique<tools::ContentServer>(options);
        // The port may differ after each start, so connections have to use the refreshed value.
        port_ = server_->Start();
    }
    /// Sends `request` as it is and returns the whole answer (the request should ask to close).
    std::string Raw(const std::string& request, const char* from = "127.0.0.1") {
        testing_support::RawConnection connection(port_, from);
        EXPECT_TRUE(connection.Send(request));
        const std::string answer = connection.ReadAll();
        answers_ += answer;
        return answer;
    }
    std::string RawGet(const std::string& target) {
        return Raw("GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    }
    // Percent-encodes bytes other than letters, digits, '-', '_' and '.', so "a@b c" becomes
    // "a%40b%20c".
    static std::string Encode(const std::string& text) {
        std::string out;
        // The bytes are read as unsigned because isalnum is undefined for negative values, which
        // plain char can give for non-ASCII text.
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                out.push_back(static_cast<char>(c));
            } else {
                // Room for '%', two hex digits and the closing NUL.
                char escape[4];
                std::snprintf(escape, sizeof escape, "%%%02X", c);
                out += escape;
            }
        }
        return out;
    }
    std::string RawPost(const std::string& body,
            const std::string& type = "application/x-www-form-urlencoded") {
        return Raw(
                "POST /openapi/1/addpost HTTP/1.1\r\nHost: localhost\r\nConnection: "
                "close\r\nContent-Type: " +
                type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Only the account fields are encoded here. The rest is added as it stands, so that tests can
    // pass broken escapes and repeated fields.
    static std::string DemoForm(const std::string& rest) {
        return "tbMember_Email=" + Encode(tools::DEMO_EMAIL) +
                "&tbMember_UserPassword=" + Encode(tools::DEMO_PASSWORD) + "&" + rest;
    }
    /// Every file under the tree's data folder (posts and anything half-received).
    std::vector<std::filesystem::path> DataFiles() const {
        std::vector<std::filesystem::path> files;
        // The directory iterator throws on a folder that does not exist, and no data folder simply
        // means nothing was stored.
        if (!std::filesystem::exists(root_ / "data")) return files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ / "data")) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        return files;
    }
    void TearDown() override {
        // Stops the server while log_ still exists, since its log callback writes there, and
        // before the tree is removed.
        server_.reset();
        std::filesystem::remove_all(root_);
    }
    nlohmann::json Post(const std::string& email, const std::string& password,
            const std::string& image, const std::string& text, long* status = nullptr) {
        auto request = http_.PostForm(server_->BaseAddress() + "/openapi/1/addpost",
                {{"tbMember_Email", email}, {"tbMember_UserPassword", password}, {"image", image},
                        {"text", text}, {"tokenEnwId", "enw-1001"}});
        // Bounds the wait, so that a server that does not answer fails the test instead of hanging
        // it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!request->isDone() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (status) *status = request->responseCode();
        // Text that is not JSON gives a discarded value instead of an exception here; calling
        // value() on it then throws, so the test still fails.
        return nlohmann::json::parse(request->text(), nullptr, false);
    }
    // Lists the posts of one account folder, u-1001, where the demo account's posts land.
    // Directory order is unspecified, hence the sort.
    std::vector<std::filesystem::path> Stored() const {
        std::vector<std::filesystem::path> files;
        const auto folder = root_ / "data" / "posts" / "u-1001";
        if (!std::filesystem::exists(folder)) return files;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    // A JPEG signature and a few bytes, base64 ("/9j/" starts every JPEG in base64).
    static constexpr const char* JPEG = "data:image/png;base64,/9j/4AAQSkZJRgABAQ==";
    std::filesystem::path root_;
    std::unique_ptr<tools::ContentServer> server_;
    int port_ = 0;
    std::string log_;
    std::string answers_;
    engine::io::CurlHttpClient http_;
};

TEST_F(ContentServerTest, AnAcceptedPostStoresThePictureAndTheCaption) {
    const nlohmann::json answer =
            Post(tools::DEMO_EMAIL, tools::DEMO_PASSWORD, JPEG, "Lamp & light");
    // The default is the opposite of what is expected, here and in the other tests, so an answer
    // without the key fails as well.
    EXPECT_EQ(answer.value("result", false), true) << answer.dump();
    const auto files = Stored();
    ASSERT_EQ(files.size(), 2u);
    // Chosen by extension, not by position in the sorted list. Without a .jpg the second file is
    // taken and the extension check below fails.
    const auto& picture = files[0].extension() == ".jpg" ? files[0] : files[1];
    const auto& note = files[0].extension() == ".json" ? files[0] : files[1];
    // The data URL claims image/png, yet the bytes carry a JPEG signature: the stored extension
    // follows the content.
    EXPECT_EQ(picture.extension(), ".jpg");
    // The 20 base64 characters are 5 groups of 3 bytes, less 2 for the "==" padding: 13.
    EXPECT_EQ(std::filesystem::file_size(picture), 13u);
    const nlohmann::json stored = nlohmann::json::parse(std::ifstream(note));
    // The '&' shows that the caption was escaped on the way out and decoded once; read as a
    // separator it would end the caption after "Lamp ".
    EXPECT_EQ(stored["text"], "Lamp & light");
    EXPECT_EQ(stored["tokenEnwId"], "enw-1001");
    EXPECT_EQ(log_.find(tools::DEMO_PASSWORD), std::string::npos) << log_;
}

TEST_F(ContentServerTest, RefusedAccountsStoreNothing) {
    struct Case {
        const char* email;
        const char* password;
        const char* message;
    };
    // The second and third accounts give their own passwords, so those refusals come from the
    // state of the account and each has its own message.
    for (const Case c : {Case{tools::DEMO_EMAIL, "wrong", "invalid e-mail or password"},
                 Case{tools::NOPOST_EMAIL, tools::NOPOST_PASSWORD, "account may not post"},
                 Case{tools::SUSPENDED_EMAIL, tools::SUSPENDED_PASSWORD, "account suspended"}}) {
        SCOPED_TRACE(c.email);
        const nlohmann::json answer = Post(c.email, c.password, JPEG, "x");
        EXPECT_EQ(answer.value("result", true), false);
        EXPECT_EQ(answer.value("message", ""), c.message);
    }
    EXPECT_TRUE(Stored().empty());
}

TEST_F(ContentServerTest, PicturesThatAreNotBase64DataAreRefused) {
    // In turn: no image, a link instead of data, characters outside the base64 alphabet, and a
    // data URL with an empty payload.
    for (const char* image : {"", "https://example.org/a.jpg", "data:image/png;base64,***",
                 "data:image/png;base64,"}) {
        SCOPED_TRACE(image);
        long status = 0;
        const nlohmann::json answer =
                Post(tools::DEMO_EMAIL, tools::DEMO_PASSWORD, image, "x", &status);
        EXPECT_EQ(status, 400);
        EXPECT_EQ(answer.value("result", true), false);
    }
    EXPECT_TRUE(Stored().empty());
}

TEST_F(ContentServerTest, AccountsFileHoldsSaltedHashesOnly) {
    std::ifstream in(root_ / "accounts.json");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const char* password :
            {tools::DEMO_PASSWORD, tools::SUSPENDED_PASSWORD, tools::NOPOST_PASSWORD}) {
        EXPECT_EQ(text.find(password), std::string::npos) << password;
    }
    // The searches above would also pass on an empty or unreadable file; finding the Argon2id
    // marker shows that hashes were really read.
    EXPECT_NE(text.find("$argon2id$"), std::string::npos);
}

TEST_F(ContentServerTest, PathsOutsideTheServedFoldersAreNotServed) {
    for (const std::string path : {"/accounts.json", "/media/../accounts.json",
                 "/packages/%2e%2e/accounts.json", "/download/json/../../accounts.json"}) {
        SCOPED_TRACE(path);
        auto request = http_.Get(server_->BaseAddress() + path);
        while (!request->isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Checks the content and not the status, so it does not matter which refusal the server
        // picks.
        EXPECT_EQ(request->text().find("passwordHash"), std::string::npos);
    }
}

TEST_F(ContentServerTest, MalformedPostsAnswer400WithAReasonAndLeaveNothingBehind) {
    const std::string jpeg = "image=" + Encode(JPEG);
    struct Case {
        const char* what;
        std::string answer;
    };
    // The requests are sent while this array is being built, so the server has seen all six before
    // the first answer is checked.
    const Case cases[] = {
            {"multipart form",
                    RawPost("--b\r\nContent-Disposition: form-data; "
                            "name=\"text\"\r\n\r\nx\r\n--b--\r\n",
                            "multipart/form-data; boundary=b")},
            {"caption not UTF-8", RawPost(DemoForm(jpeg + "&text=%FF%FEcaption"))},
            {"bad escape", RawPost(DemoForm(jpeg + "&text=%G1"))},
            {"image twice", RawPost(DemoForm(jpeg + "&" + jpeg))},
            {"no image", RawPost(DemoForm("text=x"))},
            {"bad base64 after a good start",
                    RawPost(DemoForm("image=" + Encode("data:image/png;base64,/9j/4A*A")))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.answer.rfind("HTTP/1.1 400", 0), 0u) << c.answer;
        const std::size_t body = c.answer.find("\r\n\r\n");
        // An assertion, because with npos the substr below would start at offset 3 and parse the
        // wrong text.
        ASSERT_NE(body, std::string::npos);
        const nlohmann::json answer =
                nlohmann::json::parse(c.answer.substr(body + 4), nullptr, false);
        EXPECT_EQ(answer.value("result", true), false);
        EXPECT_FALSE(answer.value("message", "").empty());
    }
    // The message after << is built only when the check fails, so front() is not called on an
    // empty list. The last case matters most here: its first group decodes to a JPEG signature
    // before the '*' turns up.
    EXPECT_TRUE(DataFiles().empty()) << DataFiles().front();
    EXPECT_EQ(Post(tools::DEMO_EMAIL, tools::DEMO_PASSWORD, JPEG, "still works")
                      .value("result", false),
            true);
}

TEST_F(ContentServerTest, EachAccountStoresAtMostItsQuota) {
    // The limit must hold two of these small posts, picture and note together, but not a third. A
    // change to the length of the note can move that boundary.
    Restart([](tools::ContentServer::Options& options) { options.storedBytesPerAccount = 250; });
    long status = 0;
    EXPECT_EQ(Post(tools::DEMO_EMAIL, tools::DEMO_PASSWORD, JPEG, "first", &status)
                      .value("result", false),
            true);
    EXPECT_EQ(Post(tools::DEMO_EMAIL, tools::DEMO_PASSWORD, JPEG, "second", &status)
                      .value("result", false),
            true);
    const nlohmann::json third =
            Post(tools::DEMO_EMAIL, tools::DEMO_PASSWORD, JPEG, "third", &status);
    EXPECT_EQ(status, 413);
    EXPECT_EQ(third.value("result", true), false);
    // Two accepted posts of two files each. The second check covers the whole data folder and so
    // would catch remains of the refused third post.
    EXPECT_EQ(Stored().size(), 4u);
    EXPECT_EQ(DataFiles().size(), 4u) << "nothing half-received stays";
}

TEST_F(ContentServerTest, NulBytesAndLinksOutOfTheFolderAreRefused) {
    // Decoded, %00 is a NUL byte; code that treats the path as a C string would stop there and
    // open the real picture.
    const std::string nul = RawGet("/media/avatar_demo.png%00.txt");
    EXPECT_EQ(nul.rfind("HTTP/1.1 400", 0), 0u) << nul.substr(0, 200);
    EXPECT_EQ(nul.find("\x89PNG"), std::string::npos);
    std::filesystem::create_symlink(root_ / "accounts.json", root_ / "media" / "escape.png");
    // Links packages/up to the root of the tree, which makes the whole tree reachable from inside
    // a served folder. The last path below leads to a picture that is public under its own
    // address, yet it must be refused by this route too.
    std::filesystem::create_directory_symlink(root_, root_ / "packages" / "up");
    for (const char* path : {"/media/escape.png", "/packages/up/accounts.json",
                 "/packages/up/media/avatar_demo.png"}) {
        SCOPED_TRACE(path);
        const std::string answer = RawGet(path);
        EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << answer.substr(0, 200);
        EXPECT_EQ(answer.find("passwordHash"), std::string::npos);
    }
    // Shows that the refusals above do not come from a server that has stopped serving files.
    EXPECT_EQ(RawGet("/media/avatar_demo.png").rfind("HTTP/1.1 200", 0), 0u);
}

TEST_F(ContentServerTest, AccountsFileIsReadableByItsOwnerOnly) {
    const auto permissions = std::filesystem::status(root_ / "accounts.json").permissions();
    // The mask drops bits such as setuid and sticky, leaving the nine access bits, which must be
    // exactly 0600.
    EXPECT_EQ(permissions & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ContentServerTest, FailedSignInsCloseTheDoorForKnownAndUnknownAddressesAlike) {
    // A long first delay, so that the door cannot reopen while the test runs.
    Restart([](tools::ContentServer::Options& options) {
        options.accountThrottle.firstDelay = std::chrono::minutes(10);
    });
    const std::string known = "/openapi/1/myassets?tbMember_Email=" + Encode(tools::DEMO_EMAIL);
    const std::string unknown = "/openapi/1/myassets?tbMember_Email=nobody%40orbisnap.test";
    // Both accounts are tried from the same client address. The second still gets its six plain
    // refusals after the first is closed, so the count is kept per account and not per client.
    for (const std::string& account : {known, unknown}) {
        for (int attempt = 0; attempt < 6; ++attempt) {
            const std::string answer = RawGet(account + "&tbMember_UserPassword=wrong");
            EXPECT_NE(answer.find("{\"result\":false}"), std::string::npos) << attempt << answer;
        }
        // The seventh wrong attempt is the first to be turned away with 429. An unknown address
        // has to behave the same, or the difference would tell which accounts exist.
        const std::string closed = RawGet(account + "&tbMember_UserPassword=wrong");
        EXPECT_EQ(closed.rfind("HTTP/1.1 429", 0), 0u) << closed;
        // The announced wait is 300 s although the first delay was set to 600 s, so the header
        // does not simply repeat that setting.
        EXPECT_NE(closed.find("Retry-After: 300"), std::string::npos) << closed;
    }
    const std::string right =
            RawGet(known + "&tbMember_UserPassword=" + Encode(tools::DEMO_PASSWORD));
    EXPECT_EQ(right.rfind("HTTP/1.1 429", 0), 0u) << "the right password waits its turn too";
    EXPECT_EQ(right.find("payload"), std::string::npos);
}

TEST_F(ContentServerTest, AClientAddressHoldsABoundedNumberOfConnections) {
    // Held connections send half a request and then nothing; deadlines far beyond the test's
    // own wait keep them held however slowly a loaded machine takes them up.
    Restart([](tools::ContentServer::Options& options) {
        options.headerDeadline = std::chrono::seconds(60);
        options.ioTimeout = std::chrono::seconds(60);
    });
    std::vector<std::unique_ptr<testing_support::RawConnection>> idle(32);
    const auto hold = [&] {
        for (auto& connection : idle) {
            // A held connection that has an answer was refused or ended, so it no longer fills a
            // place and is opened again. Null entries, as on the first pass, are opened here too.
            if (connection && !connection->Answered()) continue;
            connection = std::make_unique<testing_support::RawConnection>(port_, "127.0.0.7");
            ASSERT_TRUE(connection->Send("GET /media/avatar_demo.png HTTP/1.1\r\n"));
        }
    };
    // The server takes the held connections up in its own time: until it has all of them,
    // one more from the address is still served, and while that one is served a held one
    // may be the one refused (it is then opened again).
    std::string refused;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The string starts empty, so the loop runs at least once; it ends with the first 503 or after
    // 30 s.
    while (refused.rfind("HTTP/1.1 503", 0) != 0 && std::chrono::steady_clock::now() < deadline) {
        hold();
        refused = Raw(
                "GET /media/avatar_demo.png HTTP/1.1\r\nConnection: close\r\n\r\n", "127.0.0.7");
        if (refused.rfind("HTTP/1.1 503", 0) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused.substr(0, 100);
    EXPECT_NE(refused.find("Retry-After:"), std::string::npos);
    EXPECT_EQ(RawGet("/media/avatar_demo.png").rfind("HTTP/1.1 200", 0), 0u)
            << "other addresses are served";
    // Closing the held connections frees the address again.
    idle.clear();
    std::string served;
    const auto freed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls because the server notices the closed sockets in its own time; a single request right
    // after clear() could still be refused.
    while (served.rfind("HTTP/1.1 200", 0) != 0 && std::chrono::steady_clock::now() < freed) {
        served = Raw(
                "GET /media/avatar_demo.png HTTP/1.1\r\nConnection: close\r\n\r\n", "127.0.0.7");
        if (served.rfind("HTTP/1.1 200", 0) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << served.substr(0, 100);
}

TEST_F(ContentServerTest, LogLinesArriveOneAtATime) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> lines{0};
    Restart([&](tools::ContentServer::Options& options) {
        options.log = [&](const std::string&) {
            // fetch_add returns the count before the call, so anything but 0 means another thread
            // is still inside. The 1 ms sleep keeps each call open long enough for an overlap to
            // show.
            if (inside.fetch_add(1) != 0) overlapped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            inside.fetch_sub(1);
            ++lines;
        };
    });
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i) {
        clients.emplace_back([&, i] {
            const std::string from = "127.0.0." + std::to_string(20 + i);
            for (int n = 0; n < 10; ++n) {
                testing_support::RawConnection connection(port_, from.c_str());
                connection.Send("GET /media/avatar_demo.png HTTP/1.1\r\nConnection: close\r\n\r\n");
                connection.ReadAll();
            }
        });
    }
    for (std::thread& client : clients) client.join();
    // Stopping the server lets the last lines arrive before they are counted, and ends its use of
    // the local counters that the callback holds by reference.
    server_.reset();
    // Six clients with ten requests each, one line per request.
    EXPECT_EQ(lines.load(), 60);
    EXPECT_FALSE(overlapped.load());
}

TEST_F(ContentServerTest, NothingTheServerWritesHoldsTheQuery) {
    // Uses characters that Encode leaves alone, so the plain and the escaped form are the same and
    // one search finds both.
    const std::string secret = "Quer7-secret-Passw0rd";
    const std::string query =
            "?tbMember_Email=" + Encode(tools::DEMO_EMAIL) + "&tbMember_UserPassword=" + secret;
    // Each target takes another way through the server: a sign-in, an unknown path, missing files,
    // a refused NUL byte, and the secret in the e-mail field as well.
    for (const std::string& target :
            {"/openapi/1/myassets" + query, "/missing" + query, "/media/none.png" + query,
                    "/media/avatar_demo.png%00" + query, "/download/json/x.json" + query,
                    "/openapi/1/myassets?tbMember_Email=" + secret +
                            "&tbMember_UserPassword=" + secret}) {
        // The return value is not needed, because Raw adds each answer to answers_ for the search
        // below.
        RawGet(target);
    }
    Raw("POST /openapi/1/addpost" + query +
            " HTTP/1.1\r\nConnection: close\r\nContent-Length: 3\r\n\r\nx=1");
    // An unknown method, so that the answer to a request the server cannot handle is searched too.
    Raw("BREW /" + query + " HTTP/1.1\r\nConnection: close\r\n\r\n");
    // The server must be stopped before log_ is read: its threads could otherwise still be
    // appending.
    server_.reset();
    // With an empty log the searches below would pass without proving anything.
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.find(secret), std::string::npos) << log_;
    // Stricter than the search for the secret: not even the start of a query string may be logged.
    EXPECT_EQ(log_.find('?'), std::string::npos) << log_;
    EXPECT_EQ(answers_.find(secret), std::string::npos) << answers_;
    // Covers the whole tree, not just the data folder, so a secret written beside the accounts or
    // the served files would be found too.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
    }
}

}  // namespace
