// Sign-in and list fetches over real loopback HTTP against the sample content server.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/content_server/content_server.h"
#include "app/package_generator/sample_content.h"
#include "engine/io/http/curl_http_client.h"
#include "engine/io/json/nlohmann_json_parser.h"
#include "session/sign_in.h"
#include "tests/session/sample_content_suite.h"

namespace {

using session::SignInOutcome;

// Sends sign-ins and list fetches to a live content server and checks how the answers are judged.
// A test composes an address with the session functions, Fetch gets its text through the curl
// client, and JudgeSignInAnswer turns that text into an outcome, a message and, on acceptance, the
// member data. The suite shares one server, started before its first test and stopped after its
// last, while the client and the parser are made anew for each test.
class SignInServiceTest : public testsupport::SampleContentSuite {
protected:
    static void SetUpTestSuite() { StartServer("orbisnap-signin-"); }
    static void TearDownTestSuite() { StopServer(); }

    // Polls every 2 ms for up to 20 seconds. Running out of time is a non-fatal failure, so the
    // text is still returned and the caller's checks run on it.
    std::string Fetch(const std::string& url) {
        auto request = http_.Get(url);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!request->isDone() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(request->isDone());
        return request->text();
    }

    session::SignInAnswer SignIn(const std::string& email, const std::string& password) {
        return session::JudgeSignInAnswer(
                parser_, Fetch(session::ComposeSignInUrl(server_->BaseAddress(), email, password)));
    }

    engine::io::CurlHttpClient http_;
    engine::io::NlohmannJsonParser parser_;
};

TEST_F(SignInServiceTest, DemoAccountIsAcceptedWithItsAssets) {
    const session::SignInAnswer answer = SignIn(tools::DEMO_EMAIL, tools::DEMO_PASSWORD);
    // Has to be fatal, because memberData is dereferenced below; the size check guards assets[3]
    // in the same way.
    ASSERT_EQ(answer.outcome, SignInOutcome::ACCEPTED);
    EXPECT_EQ(answer.message, "");
    const auto& payload = answer.memberData->payload;
    EXPECT_EQ(payload.user.username, "Demo Explorer");
    ASSERT_EQ(payload.assets.size(), 4u);
    EXPECT_EQ(payload.assets[0].tokenArType, "1");
    EXPECT_EQ(payload.assets[3].tokenArType, "5");
    EXPECT_EQ(payload.assets[1].tokenArFile_Android,
            server_->BaseAddress() + "/packages/android/poster.glb");
    EXPECT_EQ(payload.user.userImage.src, server_->BaseAddress() + "/media/avatar_demo.png");
}

TEST_F(SignInServiceTest, WrongPasswordAndUnknownAccountAreRefused) {
    // The last address contains an ampersand and a second tbMember_UserPassword. Escaping keeps it
    // one odd e-mail value, so it is refused instead of adding a parameter to the query.
    for (const auto& [email, password] :
            {std::pair<std::string, std::string>{tools::DEMO_EMAIL, "wrong"},
                    {tools::DEMO_EMAIL, ""}, {"nobody@orbisnap.test", tools::DEMO_PASSWORD},
                    {"demo@orbisnap.test&tbMember_UserPassword=orbisnap-demo", "x"}}) {
        SCOPED_TRACE(email + " / " + password);
        const session::SignInAnswer answer = SignIn(email, password);
        EXPECT_EQ(answer.outcome, SignInOutcome::REFUSED);
        EXPECT_EQ(answer.message, "*Invalid E-mail, Password or URL.");
    }
}

TEST_F(SignInServiceTest, SuspendedAccountShowsTheSuspendedMessage) {
    const session::SignInAnswer answer = SignIn(tools::SUSPENDED_EMAIL, tools::SUSPENDED_PASSWORD);
    EXPECT_EQ(answer.outcome, SignInOutcome::SUSPENDED);
    EXPECT_EQ(answer.message, "*This Account Has Been Suspended.");
}

TEST_F(SignInServiceTest, NonJsonAndMissingAnswersAreUnreadable) {
    // An absent path, a PNG in place of JSON, and an address outside the content server. The
    // message equals that of a refusal; the outcome and the filled `failure` tell the two apart.
    for (const std::string& url : {server_->BaseAddress() + "/download/json/absent.json",
                 server_->BaseAddress() + "/media/avatar_demo.png",
                 std::string("http://127.0.0.1:1/x")}) {
        SCOPED_TRACE(url);
        const session::SignInAnswer answer = session::JudgeSignInAnswer(parser_, Fetch(url));
        EXPECT_EQ(answer.outcome, SignInOutcome::UNREADABLE);
        EXPECT_EQ(answer.message, "*Invalid E-mail, Password or URL.");
        EXPECT_FALSE(answer.failure.empty());
    }
}

TEST_F(SignInServiceTest, SampleListIsReadWithoutCredentials) {
    const session::SignInAnswer answer = session::JudgeSignInAnswer(
            parser_, Fetch(session::SampleListUrl(server_->BaseAddress())));
    ASSERT_EQ(answer.outcome, SignInOutcome::ACCEPTED);
    EXPECT_EQ(answer.memberData->payload.assets.size(), 4u);
}

TEST_F(SignInServiceTest, SignInAddressEscapesBothValues) {
    // A bare plus in a query is commonly read as a space, so it becomes %2B, while a real space
    // becomes %20. The é goes out as its two UTF-8 bytes, C3 A9.
    EXPECT_EQ(session::ComposeSignInUrl("https://h", "a+b@x.y", "p&q=r s/é"),
            "https://h/openapi/1/myassets?tbMember_Email=a%2Bb%40x.y"
            "&tbMember_UserPassword=p%26q%3Dr%20s%2F%C3%A9");
}

}  // namespace
