// The curl HTTP client against a loopback server: bodies, errors, decoders, forms, cookies.
#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "engine/io/http/curl_http_client.h"
#include "tests/support/capture_log.h"
#include "util/url_encoding.h"

namespace {

using platform::HttpResult;

class CurlHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Get("/text", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("hello \xE2\x9C\x93", "text/plain");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content("<html>nope</html>", "text/html");
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(std::string(3 << 20, 'x'), "application/octet-stream");
        });
        server_.Get("/slow", [](const httplib::Request&, httplib::Response& r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            r.set_content("late", "text/plain");
        });
        server_.Get("/redirect",
                [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/text"); });
        // "localhost" names the same loopback server under another host name.
        server_.Get("/to-other-host", [this](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("http://localhost:" + std::to_string(port_) + "/text");
        });
        server_.Get("/big-chunked", [](const httplib::Request&, httplib::Response& r) {
            r.set_chunked_content_provider(
                    "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= (3u << 20)) {
                            sink.done();
                            return true;
                        }
                        const std::string piece(64 << 10, 'x');
                        return sink.write(piece.data(), piece.size());
                    });
        });
        // One byte every 100 ms, for at most 30 s: far below any low-speed limit.
        server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& r) {
            r.set_chunked_content_provider(
                    "text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= 300 || stopping_) {
                            sink.done();
                            return true;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        return sink.write("x", 1);
                    });
        });
        server_.Get("/to-file", [](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("file:///etc/hostname");
        });
        server_.Get("/set-cookie", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("Set-Cookie", "session=abc; Path=/");
            r.set_content("set", "text/plain");
        });
        server_.Get("/echo-cookie", [](const httplib::Request& q, httplib::Response& r) {
            r.set_content(q.get_header_value("Cookie"), "text/plain");
        });
        server_.Post("/form", [](const httplib::Request& q, httplib::Response& r) {
            r.set_content(q.get_header_value("Content-Type") + "|" + q.body, "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    static void Wait(const platform::HttpRequest& request) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!request.isDone() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(request.isDone());
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
};

TEST_F(CurlHttpClientTest, GetReturnsTheBodyAsText) {
    engine::io::CurlHttpClient http;
    auto request = http.Get(Url("/text"));
    EXPECT_EQ(request->result(), HttpResult::IN_PROGRESS);
    const platform::Completion<> completion = request->completion();
    Wait(*request);
    EXPECT_TRUE(completion.IsDone());
    EXPECT_EQ(request->result(), HttpResult::SUCCESS);
    EXPECT_EQ(request->responseCode(), 200);
    EXPECT_EQ(request->text(), "hello \xE2\x9C\x93");
    EXPECT_EQ(request->error(), "");
    EXPECT_FLOAT_EQ(request->downloadProgress(), 1.0f);
}

TEST_F(CurlHttpClientTest, HttpErrorKeepsTheBodyAndNamesTheStatus) {
    engine::io::CurlHttpClient http;
    auto request = http.Get(Url("/missing"));
    Wait(*request);
    EXPECT_EQ(request->result(), HttpResult::PROTOCOL_ERROR);
    EXPECT_EQ(request->responseCode(), 404);
    EXPECT_EQ(request->text(), "<html>nope</html>");
    EXPECT_NE(request->error().find("404"), std::string::npos) << request->error();
}

TEST_F(CurlHttpClientTest, FailuresNameTheAddressAndTheReasonButNeverTheQuery) {
    testsupport::ScopedLogCapture log;
    engine::io::CurlHttpClient http;
    auto missing = http.Get(Url("/missing?tbMember_UserPassword=s3cret"));
    auto refused = http.Get("http://user:s3cret@127.0.0.1:1/x?tbMember_UserPassword=s3cret");
    Wait(*missing);
    Wait(*refused);
    // The error text says what was asked for and what came back, not a bare status line.
    EXPECT_EQ(missing->error(), "the server answered 404 Not Found for " + Url("/missing"));
    EXPECT_EQ(refused->result(), HttpResult::CONNECTION_ERROR);
    // The engine log names the transport error and the address, without secrets.
    EXPECT_EQ(log.sink().Count(platform::LogLevel::WARNING,
                      "HTTP GET " + Url("/missing") + " failed: the server answered 404"),
            1);
    EXPECT_EQ(log.sink().Count(platform::LogLevel::WARNING,
                      "HTTP GET http://127.0.0.1:1/x failed: " + refused->error()),
            1);
    for (const auto& line : log.sink().Lines()) {
        EXPECT_EQ(line.message.find("s3cret"), std::string::npos) << line.message;
    }
    EXPECT_EQ(missing->error().find("s3cret"), std::string::npos);
}

TEST_F(CurlHttpClientTest, TransportFailuresGiveAnEmptyBodyAndAnErrorText) {
    engine::io::CurlHttpClient http;
    for (const std::string& url : {std::string("http://127.0.0.1:1/x"), std::string("not a url"),
                 std::string("file:///etc/hostname"), std::string("ftp://127.0.0.1/x"),
                 Url("/to-file")}) {
        SCOPED_TRACE(url);
        auto request = http.Get(url);
        Wait(*request);
        EXPECT_EQ(request->result(), HttpResult::CONNECTION_ERROR);
        EXPECT_EQ(request->text(), "");
        EXPECT_FALSE(request->error().empty());
    }
}

TEST_F(CurlHttpClientTest, FollowsRedirectsBetweenHttpAddresses) {
    engine::io::CurlHttpClient http;
    auto request = http.Get(Url("/redirect"));
    Wait(*request);
    EXPECT_EQ(request->result(), HttpResult::SUCCESS);
    EXPECT_EQ(request->text(), "hello \xE2\x9C\x93");
}

TEST_F(CurlHttpClientTest, RedirectsToAnotherHostAreRefusedUnlessTheRequestAllowsThem) {
    engine::io::CurlHttpClient http;
    auto plain = http.Get(Url("/to-other-host"));
    platform::HttpGetOptions listed;
    listed.redirectTargets = {"http://localhost:" + std::to_string(port_) + "/packages/a.glb"};
    auto allowed = http.Get(Url("/to-other-host"), listed);
    platform::HttpGetOptions otherPort;
    otherPort.redirectTargets = {"http://localhost:" + std::to_string(port_ + 1) + "/text"};
    auto wrongPort = http.Get(Url("/to-other-host"), otherPort);
    Wait(*plain);
    Wait(*allowed);
    Wait(*wrongPort);
    for (const auto* refused : {plain.get(), wrongPort.get()}) {
        EXPECT_EQ(refused->result(), HttpResult::CONNECTION_ERROR);
        EXPECT_EQ(refused->text(), "");
        EXPECT_NE(refused->error().find("redirect"), std::string::npos) << refused->error();
        EXPECT_EQ(refused->error().find("localhost"), std::string::npos) << refused->error();
    }
    EXPECT_EQ(allowed->result(), HttpResult::SUCCESS) << allowed->error();
    EXPECT_EQ(allowed->text(), "hello \xE2\x9C\x93");
}

TEST_F(CurlHttpClientTest, ARequestsOwnBodyCapHoldsWithAndWithoutALength) {
    engine::io::CurlHttpClient http;
    for (const char* path : {"/big", "/big-chunked"}) {
        SCOPED_TRACE(path);
        platform::HttpGetOptions capped;
        capped.maxBodyBytes = 1 << 20;
        auto refused = http.Get(Url(path), capped);
        capped.maxBodyBytes = 4 << 20;
        auto taken = http.Get(Url(path), capped);
        Wait(*refused);
        Wait(*taken);
        EXPECT_EQ(refused->result(), HttpResult::CONNECTION_ERROR);
        EXPECT_EQ(refused->error(), "response body too large");
        EXPECT_EQ(refused->text(), "");
        EXPECT_EQ(taken->result(), HttpResult::SUCCESS) << taken->error();
        EXPECT_EQ(taken->text().size(), 3u << 20);
    }
}

TEST_F(CurlHttpClientTest, ATransferBelowTheLowSpeedLimitIsAborted) {
    engine::io::CurlHttpClient::Options options;
    options.lowSpeedBytesPerSecond = 1024;
    options.lowSpeedSeconds = 1;
    engine::io::CurlHttpClient http(options);
    auto request = http.Get(Url("/trickle"));
    Wait(*request);
    EXPECT_EQ(request->result(), HttpResult::CONNECTION_ERROR);
    EXPECT_EQ(request->text(), "");
    EXPECT_NE(request->error().find("too slow"), std::string::npos) << request->error();
}

TEST_F(CurlHttpClientTest, DecoderTurnsTheBodyIntoAnObjectOrAnError) {
    engine::io::CurlHttpClient http;
    auto decoded = http.Get(Url("/text"), [](const std::vector<std::uint8_t>& body) {
        return std::any(static_cast<int>(body.size()));
    });
    auto refused = http.Get(Url("/text"), [](const std::vector<std::uint8_t>&) -> std::any {
        throw std::runtime_error("not a picture");
    });
    auto missing = http.Get(Url("/missing"), [](const std::vector<std::uint8_t>&) -> std::any {
        ADD_FAILURE() << "decoder called for an HTTP error";
        return {};
    });
    Wait(*decoded);
    Wait(*refused);
    Wait(*missing);
    EXPECT_EQ(decoded->result(), HttpResult::SUCCESS);
    ASSERT_NE(decoded->Decoded<int>(), nullptr);
    EXPECT_EQ(*decoded->Decoded<int>(), 9);
    EXPECT_EQ(decoded->Decoded<std::string>(), nullptr);
    EXPECT_EQ(refused->result(), HttpResult::DATA_PROCESSING_ERROR);
    EXPECT_EQ(refused->error(), "not a picture");
    EXPECT_EQ(missing->result(), HttpResult::PROTOCOL_ERROR);
}

TEST_F(CurlHttpClientTest, ProgressRisesDuringALargeDownload) {
    engine::io::CurlHttpClient http;
    auto request = http.Get(Url("/big"));
    float last = 0.0f;
    bool monotonic = true;
    while (!request->isDone()) {
        const float now = request->downloadProgress();
        monotonic = monotonic && now >= last && now <= 1.0f;
        last = now;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(request->text().size(), 3u << 20);
}

TEST_F(CurlHttpClientTest, BodiesOverTheLimitFail) {
    engine::io::CurlHttpClient::Options options;
    options.maxBodyBytes = 1 << 20;
    engine::io::CurlHttpClient http(options);
    auto request = http.Get(Url("/big"));
    Wait(*request);
    EXPECT_EQ(request->result(), HttpResult::CONNECTION_ERROR);
    EXPECT_EQ(request->error(), "response body too large");
    EXPECT_EQ(request->text(), "");
}

TEST_F(CurlHttpClientTest, PostSendsAFormEncodedBody) {
    engine::io::CurlHttpClient http;
    auto request = http.PostForm(
            Url("/form"), {{"text", "a b&c"}, {"image", "data:image/png;base64,ab+/="}});
    Wait(*request);
    EXPECT_EQ(request->text(),
            "application/x-www-form-urlencoded|text=a%20b%26c&image="
            "data%3aimage%2fpng%3bbase64%2cab%2b%2f%3d");
}

TEST_F(CurlHttpClientTest, CookiesAreSentBackUntilTheCacheIsCleared) {
    engine::io::CurlHttpClient http;
    auto set = http.Get(Url("/set-cookie"));
    Wait(*set);
    auto echoed = http.Get(Url("/echo-cookie"));
    Wait(*echoed);
    EXPECT_EQ(echoed->text(), "session=abc");
    http.ClearCookieCache();
    auto cleared = http.Get(Url("/echo-cookie"));
    Wait(*cleared);
    EXPECT_EQ(cleared->text(), "");
}

TEST_F(CurlHttpClientTest, AbortEndsARunningRequestAndDroppingAHandleIsSafe) {
    engine::io::CurlHttpClient http;
    auto request = http.Get(Url("/slow"));
    request->Abort();
    Wait(*request);
    EXPECT_TRUE(request->completion().IsDone());
    EXPECT_EQ(request->result(), HttpResult::CONNECTION_ERROR);
    EXPECT_EQ(request->error(), "aborted");
    { auto dropped = http.Get(Url("/slow")); }
    auto after = http.Get(Url("/text"));
    Wait(*after);
    EXPECT_EQ(after->result(), HttpResult::SUCCESS);
}

TEST_F(CurlHttpClientTest, DestroyingTheClientEndsOpenRequests) {
    auto http = std::make_unique<engine::io::CurlHttpClient>();
    auto request = http->Get(Url("/slow"));
    http.reset();
    EXPECT_TRUE(request->isDone());
    EXPECT_EQ(request->result(), HttpResult::CONNECTION_ERROR);
}

TEST(FormEscapeTest, EscapesTheReservedSetWithLowerCaseHex) {
    EXPECT_EQ(util::FormEscape("az AZ09-_.~*()"), "az%20AZ09-_.~*()");
    EXPECT_EQ(util::FormEscape("@&;:<>=?\"'/\\!#%+$,{}|^[]`"),
            "%40%26%3b%3a%3c%3e%3d%3f%22%27%2f%5c%21%23%25%2b%24%2c%7b%7d%7c%5e%5b%5d%60");
    EXPECT_EQ(util::FormEscape(std::string("\x01\x7F\xC3\xA9", 4)), "%01%7f%c3%a9");
    EXPECT_EQ(util::FormEncode({{"a", "1"}, {"b c", "2&3"}}), "a=1&b%20c=2%263");
}

}  // namespace
