// The sign-in screen, headless, over real HTTP against the sample content server.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "engine/io/secrets/secret_service_credential_store.h"
#include "platform/ui/text.h"
#include "platform/ui/toggle.h"
#include "session/hyper_link.h"
#include "session/login_page.h"
#include "tests/session/content_screen_harness.h"
#include "tests/support/capture_log.h"

namespace {

using testsupport::ContentScreenHarness;
namespace pui = platform::ui;

// Drives the sign-in screen through its own fields, toggles and buttons, and checks what comes
// out: the active scene, the status line, the shared session, the data folder, the credential
// store and the log. The fixture starts an app on "Scenes/Main" for its test and keeps a pointer
// to the page found there. Tests type and click, then step the app until the catalogue opens or
// the status line appears. Reloading the scene makes a new page, so the pointer has to be bound
// again before it is used. A small local HTTP server supplies the answers that must be refused.
class LoginPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<ContentScreenHarness>();
        app_->Start("Scenes/Main");
        Bind();
    }
    // Looks the page up in the scene that is loaded now. The assertion returns from this helper
    // alone, so a test whose page is missing records the failure but goes on running.
    void Bind() {
        page_ = app_->Find<session::LoginPage>("LoginPage");
        ASSERT_NE(page_, nullptr);
    }
    // Reloads the screen inside the same app, so the stored credentials, the data folder and
    // changed harness settings carry over. The steps let the new scene come up before the lookup,
    // and binding again replaces the pointer to the page that went with the old scene.
    void Restart() {
        app_->scene.LoadScene("Scenes/Main");
        app_->Step(2);
        Bind();
    }
    bool WrongInfoShown() const { return page_->WrongInfo->gameObject().activeSelf(); }
    std::string WrongInfoText() const { return page_->WrongInfo->text(); }
    /// Steps until the catalogue loads or the status line shows something.
    void WaitForAnswer() {
        // Success changes the scene and refusal shows the status line, so waiting for either ends
        // on both outcomes. A message still visible from before ends the wait at once, which is
        // why loops over several cases hide it first.
        ASSERT_TRUE(app_->StepUntil([this] {
            return app_->scene.activeScene() == "Scenes/Asset" || WrongInfoShown();
        }));
    }
    // Takes the same path as a user. The step between typing and clicking lets the page see the
    // new text and make the Enter button interactable.
    void SignIn(const std::string& email, const std::string& password) {
        ContentScreenHarness::Type(*page_->inputEmail, email);
        ContentScreenHarness::Type(*page_->inputPassword, password);
        app_->Step();
        ContentScreenHarness::Click(*page_->EnterBtn);
        WaitForAnswer();
    }
    // A file that cannot be opened reads as an empty string, so comparing the result with "" holds
    // for an emptied file and for an absent one alike.
    std::string ReadData(const std::string& name) const {
        std::ifstream in(app_->dataFolder() / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::unique_ptr<ContentScreenHarness> app_;
    // Borrowed from the scene of app_, which owns the page; valid until the next scene load or
    // until app_ is reset.
    session::LoginPage* page_ = nullptr;
};

TEST_F(LoginPageTest, EnterIsInteractableOnlyWithEmailAndPassword) {
    struct Case {
        const char* email;
        const char* password;
        bool interactable;
    };
    // Covers the four combinations of empty and filled fields. They run on one page, so the last
    // case also shows the button coming back after it was disabled.
    for (const Case c : {Case{"", "", false}, Case{"a@b.c", "", false}, Case{"", "pw", false},
                 Case{"a@b.c", "pw", true}}) {
        ContentScreenHarness::Type(*page_->inputEmail, c.email);
        ContentScreenHarness::Type(*page_->inputPassword, c.password);
        // The button's state follows the fields on a step, not at the moment of typing.
        app_->Step();
        EXPECT_EQ(page_->EnterBtn->interactable(), c.interactable) << c.email << "/" << c.password;
        // Opening a list by address needs no account, so this button stays usable whatever the two
        // fields hold.
        EXPECT_TRUE(page_->UseURLBtn->interactable());
    }
}

TEST_F(LoginPageTest, OffersTheDemoIndexOnlyWhenTheAppHasIt) {
    // The app started without the demo index scene, so the button is not there at all, rather than
    // merely disabled.
    EXPECT_EQ(app_->scene.FindObject("DemosBtn"), nullptr);
    app_->scene.RegisterScene(app::content::DEMO_INDEX_SCENE,
            [](platform::SceneManager& s) { s.CreateObject("Index"); });
    // Registering the scene does not change a page that is already up; the button appears when the
    // screen is built again.
    Restart();
    platform::GameObject* demos = app_->scene.FindObject("DemosBtn");
    ASSERT_NE(demos, nullptr);
    ContentScreenHarness::Click(*demos->GetComponent<pui::Button>());
    app_->Step(2);
    EXPECT_EQ(app_->scene.activeScene(), app::content::DEMO_INDEX_SCENE);
}

TEST_F(LoginPageTest, AcceptedSignInStoresTheSessionAndOpensTheCatalogue) {
    SignIn(tools::DEMO_EMAIL, tools::DEMO_PASSWORD);
    EXPECT_EQ(app_->scene.activeScene(), "Scenes/Asset");
    auto& session = session::GameManager::instance();
    EXPECT_EQ(session.loginEmail, tools::DEMO_EMAIL);
    EXPECT_EQ(session.loginPassword, tools::DEMO_PASSWORD);
    // Stops the test here when there is no member, because the next line dereferences it.
    ASSERT_NE(session.memberData, nullptr);
    EXPECT_EQ(session.memberData->payload.user.username, "Demo Explorer");
}

TEST_F(LoginPageTest, RefusedAndSuspendedAccountsStayWithAMessage) {
    struct Case {
        const char* email;
        const char* password;
        const char* message;
    };
    for (const Case c : {Case{tools::DEMO_EMAIL, "wrong", "*Invalid E-mail, Password or URL."},
                 Case{"nobody@orbisnap.test", "x", "*Invalid E-mail, Password or URL."},
                 Case{tools::SUSPENDED_EMAIL, tools::SUSPENDED_PASSWORD,
                         "*This Account Has Been Suspended."}}) {
        SCOPED_TRACE(c.email);
        // Hides the message of the previous case, so that the wait ends on this case's answer and
        // not on the old text.
        page_->WrongInfo->gameObject().SetActive(false);
        SignIn(c.email, c.password);
        EXPECT_EQ(app_->scene.activeScene(), "Scenes/Main");
        EXPECT_TRUE(WrongInfoShown());
        EXPECT_EQ(WrongInfoText(), c.message);
        EXPECT_EQ(page_->inputEmail->text(), c.email);  // fields keep their text
        // A refused sign-in must leave no member behind, or later screens could take the session
        // for a signed-in one.
        EXPECT_EQ(session::GameManager::instance().memberData, nullptr);
    }
}

TEST_F(LoginPageTest, NonJsonAnswersAndUnreachableServersAreInvalid) {
    // A body that arrived with success is read (and its reader's failure logged as an error);
    // an error status or a transport failure is refused with the transport's text as a warning.
    struct Case {
        std::string url;
        platform::LogLevel level;
        const char* logged;
    };
    const std::string base = testsupport::SampleServer::Get().base();
    for (const Case& c : {Case{base + "/media/avatar_demo.png", platform::LogLevel::ERROR, "JSON"},
                 Case{base + "/download/json/absent.json", platform::LogLevel::WARNING, "404"},
                 Case{"http://127.0.0.1:1/list.json", platform::LogLevel::WARNING, "127.0.0.1"},
                 Case{"not an address", platform::LogLevel::WARNING, "sign-in request failed: "}}) {
        SCOPED_TRACE(c.url);
        page_->WrongInfo->gameObject().SetActive(false);
        // A new capture for each address, in place before the click, so a line logged for one case
        // cannot satisfy the check of the next.
        testsupport::ScopedLogCapture capture;
        ContentScreenHarness::Type(*page_->inputURL, c.url);
        ContentScreenHarness::Click(*page_->UseURLBtn);
        WaitForAnswer();
        EXPECT_EQ(app_->scene.activeScene(), "Scenes/Main");
        EXPECT_EQ(WrongInfoText(), "*Invalid E-mail, Password or URL.");
        // Ties the refusal to its cause: the message on screen is the same for all four addresses,
        // and the log alone tells them apart.
        EXPECT_GE(capture.sink().Count(c.level, c.logged), 1);
    }
}

// Answers that a content service must not be able to sign anyone in with.
class HostileAnswers {
public:
    // Registers the routes, binds to a free port and starts listening on a thread of its own. It
    // returns once the server is running, so base() can be used straight away.
    HostileAnswers() {
        const std::string accepted =
                R"({"result": true, "payload": {"user": {"username": "Eve"}}})";
        // The body alone would be accepted; only the status says no. A client that parsed the body
        // without looking at the status would sign "Eve" in.
        server_.Get("/error", [accepted](const httplib::Request&, httplib::Response& r) {
            r.status = 500;
            r.set_content(accepted, "application/json");
        });
        // The path the sign-in request uses when the base address points at this server, so the
        // Enter button gets the same kind of contradictory answer.
        server_.Get(
                "/openapi/1/myassets", [accepted](const httplib::Request&, httplib::Response& r) {
                    r.status = 503;
                    r.set_content(accepted, "application/json");
                });
        // Valid JSON, accepted, but 2 MiB: more than any account's answer.
        server_.Get("/huge", [](const httplib::Request&, httplib::Response& r) {
            // A chunked answer announces no length in advance, so the reader has to notice the
            // excess while the body is arriving.
            r.set_chunked_content_provider(
                    "application/json", [](std::size_t offset, httplib::DataSink& sink) {
                        // 2 << 20 is 2,097,152 bytes. The head takes 25 bytes and each piece
                        // 65,536, so after 32 pieces the offset is 2,097,177, past the limit, and
                        // the two closing bytes complete the JSON.
                        const std::size_t size = 2u << 20;
                        const std::string head = R"({"result": true, "pad": ")";
                        const std::string tail = R"("})";
                        if (offset == 0) return sink.write(head.data(), head.size());
                        if (offset >= size) {
                            sink.write(tail.data(), tail.size());
                            sink.done();
                            return true;
                        }
                        // Plain letters inside the open "pad" string keep the document valid, so
                        // size is the only ground for refusing it.
                        const std::string piece(64 << 10, 'x');
                        // Handing back the result of the write lets the server give up on the
                        // answer when the client has stopped reading.
                        return sink.write(piece.data(), piece.size());
                    });
        });
        // Binding comes before the thread starts, so the port is known and stored before anything
        // can ask for the address.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HostileAnswers() {
        // Stopping makes the listen call return, which lets the join finish. Destroying a thread
        // that is still joinable would end the whole test program.
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(LoginPageTest, OnlyASuccessfulAnswerOfBoundedSizeSignsIn) {
    HostileAnswers hostile;
    for (const std::string path : {"/error", "/huge"}) {
        SCOPED_TRACE(path);
        page_->WrongInfo->gameObject().SetActive(false);
        testsupport::ScopedLogCapture capture;
        ContentScreenHarness::Type(*page_->inputURL, hostile.base() + path);
        ContentScreenHarness::Click(*page_->UseURLBtn);
        WaitForAnswer();
        EXPECT_EQ(app_->scene.activeScene(), "Scenes/Main");
        EXPECT_EQ(WrongInfoText(), "*Invalid E-mail, Password or URL.");
        EXPECT_EQ(session::GameManager::instance().memberData, nullptr);
        // The expected text differs by path: the status code for the first, the size limit for the
        // second. This shows that the large body was refused for its size and not for a parsing
        // error.
        EXPECT_GE(capture.sink().Count(platform::LogLevel::WARNING,
                          path == "/error" ? "500" : "response body too large"),
                1);
    }
    // The sign-in itself, answered 503 with an accepting body.
    app_->core().settings().Set(session::SETTING_BASE_ADDRESS, hostile.base());
    SignIn(tools::DEMO_EMAIL, tools::DEMO_PASSWORD);
    EXPECT_EQ(app_->scene.activeScene(), "Scenes/Main");
    EXPECT_EQ(WrongInfoText(), "*Invalid E-mail, Password or URL.");
}

TEST_F(LoginPageTest, TransportFailuresAreLoggedWithoutTheCredentials) {
    // Nothing listens on port 1; a plain HTTP server fails the TLS handshake.
    HostileAnswers plain;
    const std::string tls = "https" + plain.base().substr(4);
    for (const std::string& base : {std::string("http://127.0.0.1:1"), tls}) {
        SCOPED_TRACE(base);
        app_->core().settings().Set(session::SETTING_BASE_ADDRESS, base);
        page_->WrongInfo->gameObject().SetActive(false);
        testsupport::ScopedLogCapture capture;
        SignIn(tools::DEMO_EMAIL, "secret-in-the-query-7");
        EXPECT_EQ(WrongInfoText(), "*Invalid E-mail, Password or URL.");
        // Exactly one line per failure: it must be reported, but not repeated.
        EXPECT_EQ(capture.sink().Count(platform::LogLevel::WARNING, "sign-in request failed: "), 1);
        // Besides the password and the plain address, this looks for the start of the query's
        // field names and for "demo%40", the address as it appears percent-encoded in a URL, which
        // a search for the plain form would miss.
        for (const char* secret :
                {"secret-in-the-query-7", "tbMember", "demo%40", tools::DEMO_EMAIL}) {
            EXPECT_FALSE(capture.sink().Contains(secret)) << secret;
        }
    }
}

TEST_F(LoginPageTest, SampleToggleFillsTheListAddressAndTheListOpensWithoutCredentials) {
    // Switched on beforehand so that the checks below can see the sample toggle switch it off. The
    // typed address is likewise there to be overwritten.
    page_->RememberURL->SetIsOn(true);
    ContentScreenHarness::Type(*page_->inputURL, "https://typed.example/list.json");
    ContentScreenHarness::Click(*page_->SampleURL);
    EXPECT_TRUE(page_->SampleURL->isOn());
    EXPECT_FALSE(page_->RememberURL->isOn());
    EXPECT_FALSE(page_->DeleteURL->isOn());
    EXPECT_EQ(page_->inputURL->text(),
            testsupport::SampleServer::Get().base() + "/download/json/default.json");
    ContentScreenHarness::Click(*page_->SampleURL);  // off again: the field stays
    EXPECT_EQ(page_->inputURL->text(),
            testsupport::SampleServer::Get().base() + "/download/json/default.json");

    // Only the e-mail is filled in. The list still opens, and the session takes over the typed
    // e-mail with an empty password.
    ContentScreenHarness::Type(*page_->inputEmail, "typed@x.y");
    ContentScreenHarness::Click(*page_->UseURLBtn);
    WaitForAnswer();
    EXPECT_EQ(app_->scene.activeScene(), "Scenes/Asset");
    auto& session = session::GameManager::instance();
    EXPECT_EQ(session.memberData->payload.user.username, "Sample Gallery");
    EXPECT_EQ(session.loginEmail, "typed@x.y");
    EXPECT_EQ(session.loginPassword, "");
}

TEST_F(LoginPageTest, ChoosingTheSampleListClearsAnOldSignInErrorButNotAPermissionWarning) {
    SignIn(tools::DEMO_EMAIL, "wrong");
    ASSERT_TRUE(WrongInfoShown());
    ContentScreenHarness::Click(*page_->SampleURL);
    EXPECT_FALSE(WrongInfoShown());

    // Switches the toggle off, so that the click further down is again a switch to on, the change
    // that clears errors.
    ContentScreenHarness::Click(*page_->SampleURL);  // off
    // Permission warnings share the label with sign-in errors, so the page has to tell the two
    // apart before it hides anything.
    page_->WrongInfo->SetText(session::CAMERA_DENIED_MESSAGE);
    page_->WrongInfo->gameObject().SetActive(true);
    ContentScreenHarness::Click(*page_->SampleURL);
    EXPECT_TRUE(WrongInfoShown());
}

TEST_F(LoginPageTest, RememberedListAddressSurvivesARestartAndIsForgottenWhenNotWanted) {
    page_->RememberURL->SetIsOn(true);
    const std::string list =
            testsupport::SampleServer::Get().base() + "/download/json/default.json";
    ContentScreenHarness::Type(*page_->inputURL, list);
    ContentScreenHarness::Click(*page_->UseURLBtn);
    // No step lies between the click and this read: the address is saved while the click is
    // handled, whatever the server answers later.
    EXPECT_EQ(ReadData("urlSetting.txt"), list);

    // A new app run on the same data folder starts with the address.
    ContentScreenHarness second(app_->dataFolder());
    // A separate app with its own scene, so the address can only have come through the shared
    // folder.
    second.Start("Scenes/Main");
    auto* again = second.Find<session::LoginPage>("LoginPage");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->inputURL->text(), list);
    // With both toggles off, using the address is enough to clear the remembered one, even though
    // the field still holds it.
    again->RememberURL->SetIsOn(false);
    again->DeleteURL->SetIsOn(false);
    ContentScreenHarness::Click(*again->UseURLBtn);
    EXPECT_EQ(ReadData("urlSetting.txt"), "");
}

TEST_F(LoginPageTest, DeleteUrlEmptiesTheFileAndTheField) {
    page_->RememberURL->SetIsOn(true);
    ContentScreenHarness::Type(*page_->inputURL, "https://a.example/l.json");
    ContentScreenHarness::Click(*page_->UseURLBtn);
    ContentScreenHarness::Click(*page_->DeleteURL);
    EXPECT_FALSE(page_->RememberURL->isOn());
    EXPECT_EQ(page_->inputURL->text(), "");
    EXPECT_EQ(ReadData("urlSetting.txt"), "");
}

TEST_F(LoginPageTest, RememberedCredentialsComeBackOnTheNextStart) {
    page_->RememberInfo->SetIsOn(true);
    SignIn(tools::DEMO_EMAIL, tools::DEMO_PASSWORD);
    // The store belongs to the harness and not to the page, so it outlives the reload below.
    auto saved = app_->credentials.Load();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->email, tools::DEMO_EMAIL);
    // The accepted sign-in left the app in the catalogue; this goes back to the sign-in screen,
    // which fills its fields from the store.
    Restart();
    EXPECT_EQ(page_->inputEmail->text(), tools::DEMO_EMAIL);
    EXPECT_EQ(page_->inputPassword->text(), tools::DEMO_PASSWORD);

    // Not wanted: the entry goes at the next sign-in.
    page_->RememberInfo->SetIsOn(false);
    SignIn(tools::DEMO_EMAIL, tools::DEMO_PASSWORD);
    EXPECT_FALSE(app_->credentials.Load().has_value());
}

TEST_F(LoginPageTest, RememberedCredentialsLiveInTheDesktopKeyring) {
    // Runs only where the variable marks a scratch keyring, because the test removes and writes
    // entries.
    if (!std::getenv("ORBISNAP_KEYRING_SCRATCH")) {
        GTEST_SKIP() << "no private keyring (run the tests through scripts/with_keyring)";
    }
    engine::io::SecretServiceCredentialStore keyring("org.orbisnap.Test.LoginPage");
    if (!keyring.IsAvailable()) GTEST_SKIP() << "the Secret Service does not answer";
    // Clears an entry that an interrupted earlier run may have left, which would otherwise fill
    // the fields by itself.
    keyring.Remove();
    app_->credentialStore = &keyring;
    Restart();  // a sign-in screen that keeps its sign-in in the keyring
    page_->RememberInfo->SetIsOn(true);
    SignIn(tools::DEMO_EMAIL, tools::DEMO_PASSWORD);
    Restart();
    EXPECT_EQ(page_->inputEmail->text(), tools::DEMO_EMAIL);
    EXPECT_EQ(page_->inputPassword->text(), tools::DEMO_PASSWORD);
    // Nothing of the sign-in was written to a file of the data folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app_->dataFolder())) {
        // The walk also yields directories, which cannot be read as text.
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find(tools::DEMO_PASSWORD), std::string::npos) << entry.path();
    }
    ContentScreenHarness::Click(*page_->DeleteInfo);
    EXPECT_FALSE(keyring.Load().has_value());
    // The store is local to this test, while app_ is a member that would live on until the fixture
    // is destroyed, so it has to be released here by hand.
    app_.reset();  // the screens go before the keyring they borrow
}

TEST_F(LoginPageTest, DeleteInfoForgetsAtOnce) {
    // Stored before the reload, since the fields are filled when the screen starts.
    app_->credentials.Store({"a@b.c", "pw"});
    Restart();
    EXPECT_EQ(page_->inputEmail->text(), "a@b.c");
    ContentScreenHarness::Click(*page_->DeleteInfo);
    EXPECT_FALSE(page_->RememberInfo->isOn());
    EXPECT_EQ(page_->inputEmail->text(), "");
    EXPECT_EQ(page_->inputPassword->text(), "");
    EXPECT_FALSE(app_->credentials.Load().has_value());
}

TEST_F(LoginPageTest, OlderUserSettingFileFillsTheFieldsAndIsEmptiedAtSignIn) {
    // The older format: e-mail on the first line, password on the second. The Windows line ending
    // checks that no carriage return stays attached to the e-mail.
    std::ofstream(app_->dataFolder() / "userSetting.txt") << tools::DEMO_EMAIL << "\r\n"
                                                          << tools::DEMO_PASSWORD;
    Restart();
    EXPECT_EQ(page_->inputEmail->text(), tools::DEMO_EMAIL);
    EXPECT_EQ(page_->inputPassword->text(), tools::DEMO_PASSWORD);
    page_->RememberInfo->SetIsOn(false);
    // SignIn is not used here because it would type over the fields; the values read from the file
    // are themselves what gets sent. The step lets the button become interactable.
    app_->Step();
    ContentScreenHarness::Click(*page_->EnterBtn);
    WaitForAnswer();
    EXPECT_EQ(ReadData("userSetting.txt"), "");
    EXPECT_FALSE(app_->credentials.Load().has_value());
}

TEST_F(LoginPageTest, OneLineUserSettingFillsOnlyTheEmail) {
    // The file has no line end and no second line, and the e-mail must still be read.
    std::ofstream(app_->dataFolder() / "userSetting.txt") << "only@x.y";
    ContentScreenHarness::Type(*page_->inputPassword, "kept");
    app_->scene.LoadScene("Scenes/Main");
    app_->Step(2);
    Bind();
    EXPECT_EQ(page_->inputEmail->text(), "only@x.y");
}

TEST_F(LoginPageTest, ThePasswordNeverReachesTheLog) {
    // Covers an accepted sign-in, a reload with remembered credentials and a refused sign-in.
    testsupport::ScopedLogCapture capture;
    page_->RememberInfo->SetIsOn(true);
    SignIn(tools::DEMO_EMAIL, tools::DEMO_PASSWORD);
    Restart();
    SignIn(tools::DEMO_EMAIL, "wrong-secret-42");
    // Without any captured line the searches below would pass without proving anything.
    ASSERT_FALSE(capture.sink().Lines().empty());
    EXPECT_FALSE(capture.sink().Contains(tools::DEMO_PASSWORD));
    EXPECT_FALSE(capture.sink().Contains("wrong-secret-42"));
    // The field's name would give away a logged request even if the password in it were encoded
    // beyond recognition.
    EXPECT_FALSE(capture.sink().Contains("tbMember_UserPassword"));
}

TEST_F(LoginPageTest, AndroidAsksForCameraThenMicrophoneOnce) {
    // Set before the reload, so that the new page starts out on Android.
    app_->identity.current = platform::RuntimePlatform::ANDROID;
    Restart();
    app_->Step();
    EXPECT_EQ(app_->permissions.requested, std::vector<std::string>{"android.permission.CAMERA"});
    EXPECT_EQ(WrongInfoText(), session::CAMERA_DENIED_MESSAGE);
    // 130 steps of 1/60 s are about 2.2 seconds. The camera is still refused, so the warning
    // stays, but the request is not repeated.
    app_->Step(130, 1.0f / 60.0f);  // two more passes: asked only once
    EXPECT_EQ(app_->permissions.requested.size(), 1u);
    app_->permissions.granted.insert("android.permission.CAMERA");
    // Once the camera is granted, a later pass moves on to the microphone; the two are never
    // requested together.
    app_->Step(70);
    EXPECT_EQ(app_->permissions.requested.back(), "android.permission.RECORD_AUDIO");
    EXPECT_EQ(WrongInfoText(), session::MICROPHONE_DENIED_MESSAGE);
    app_->permissions.granted.insert("android.permission.RECORD_AUDIO");
    app_->Step(70);
    EXPECT_FALSE(WrongInfoShown());
    // Granting both hides the message and leaves the count at two, one request for each
    // permission.
    EXPECT_EQ(app_->permissions.requested.size(), 2u);
}

TEST_F(LoginPageTest, OtherPlatformsDoNotAskForPermissions) {
    // More steps than the 70 in which the Android test sees a pass take place, so a request would
    // have had time to show up.
    app_->Step(90);
    EXPECT_TRUE(app_->permissions.requested.empty());
}

TEST_F(LoginPageTest, PageButtonsOpenTheConfiguredPages) {
    ContentScreenHarness::Click(*page_->AccountRegister);
    ContentScreenHarness::Click(*page_->SubmitURLBtn);
    ContentScreenHarness::Click(*page_->CopyRightBtn);
    // The browser records addresses in click order. Registering and submitting an address lead to
    // the same page, hence the repeated entry.
    EXPECT_EQ(app_->browser.opened,
            (std::vector<std::string>{"https://service.orbisnap.test/register",
                    "https://service.orbisnap.test/register",
                    "https://service.orbisnap.test/copyright"}));
}

TEST_F(LoginPageTest, StartupRoutinesWriteTheirLines) {
    testsupport::ScopedLogCapture capture;
    // The fixture's own app started before the capture existed, so a second one is started to have
    // its startup lines recorded.
    ContentScreenHarness other;
    other.Start("Scenes/Main");
    EXPECT_TRUE(capture.sink().Contains("After Scene is loaded and game is running"));
    EXPECT_TRUE(capture.sink().Contains("SecondMethod After Scene is loaded and game is running."));
}

TEST(HyperLinkTest, FindsEveryLinkUpToAnUnclosedOne) {
    using session::HyperLink;
    EXPECT_EQ(
            HyperLink::FindLinks(
                    "See <a href=\"https://a.x/1\">one</a> and <a href=\"https://b.x/2\">two</a>."),
            (std::vector<std::string>{"https://a.x/1", "https://b.x/2"}));
    // The second link lacks its closing tag and is left out, while the complete one before it is
    // still returned.
    EXPECT_EQ(HyperLink::FindLinks(
                      "<a href=\"https://a.x\">a</a> <a href=\"https://b.x\">never closed"),
            std::vector<std::string>{"https://a.x"});
    EXPECT_TRUE(HyperLink::FindLinks("no links").empty());
    // An address without quotes does not count as a link.
    EXPECT_TRUE(HyperLink::FindLinks("<a href=nope></a>").empty());
}

TEST_F(LoginPageTest, TappingALabelOpensBothOfItsLinks) {
    auto* links = app_->Find<session::HyperLink>("Links");
    ASSERT_NE(links, nullptr);
    platform::ui::PointerEventData data;
    // Calls the click handler directly with default event data, so no particular link is pointed
    // at; both open, in the order of the text.
    links->OnPointerClick(data);
    EXPECT_EQ(app_->browser.opened,
            (std::vector<std::string>{"https://service.orbisnap.test/terms",
                    "https://service.orbisnap.test/privacy"}));
}

}  // namespace
