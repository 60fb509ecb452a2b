// The sign-in screen ("Scenes/Main").
#include "session/login_page.h"

#include <exception>
#include <vector>

#include "platform/browser.h"
#include "platform/content_packages.h"
#include "platform/credentials.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/permissions.h"
#include "platform/platform_identity.h"
#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"
#include "platform/settings.h"
#include "platform/ui/input_field.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "platform/ui/toggle.h"
#include "session/content_settings.h"
#include "session/game_manager.h"
#include "session/sign_in.h"

namespace session {
namespace {

/// Lines of a text file (LF or CR LF); a final line break does not start another line.
std::vector<std::string> SplitLines(const std::string& text) {
    // "a\r\n\nb\n" gives "a", "" and "b": inner empty lines are kept, so line positions hold.
    // Empty text gives no lines at all, which is how callers recognise a file that has been
    // cleared.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // When the last line has no break, end is the text's size, so start moves past it and the
        // loop stops.
        start = end + 1;
    }
    return lines;
}

std::string BaseAddress(const platform::Settings& settings) {
    return settings.GetString(SETTING_BASE_ADDRESS);
}

}  // namespace

std::filesystem::path LoginPage::GetFilePath(const std::string& fileName) const {
    std::filesystem::path path = context_.files.PersistentDataPath() / fileName;
    platform::LogInfo(path.string());
    return path;
}

void LoginPage::Start() {
    UseURLBtn->onClick.AddListener([this] { UseURL(); });
    EnterBtn->onClick.AddListener([this] { EnterAssets(); });
    AccountRegister->onClick.AddListener([this] { OpenPage(SETTING_REGISTER_PAGE); });
    SubmitURLBtn->onClick.AddListener([this] { OpenPage(SETTING_REGISTER_PAGE); });
    CopyRightBtn->onClick.AddListener([this] { OpenPage(SETTING_COPYRIGHT_PAGE); });

    FindLogin();
    // Unloading destroys a model left from an earlier preview, and the session's loadModel becomes
    // empty with it.
    context_.packages.UnloadAllPackages();

    if (context_.identity.Current() == platform::RuntimePlatform::ANDROID) {
        context_.tasks.Start(DetectDevices(), destroyCancellationToken());
    }

    // The handlers ignore the new state passed to them and read isOn() themselves; the number is
    // the toggle's position in the handler's own array, so the two must stay in step.
    SampleURL->onValueChanged.AddListener([this](bool) { OnURLToggleChange(0); });
    RememberURL->onValueChanged.AddListener([this](bool) { OnURLToggleChange(1); });
    DeleteURL->onValueChanged.AddListener([this](bool) { OnURLToggleChange(2); });
    RememberInfo->onValueChanged.AddListener([this](bool) { OnUserToggleChange(0); });
    DeleteInfo->onValueChanged.AddListener([this](bool) { OnUserToggleChange(1); });
}

// Checked at each update instead of on edits, so text that FindLogin or a toggle puts into the
// fields counts just as typed text does.
void LoginPage::Update() {
    EnterBtn->SetInteractable(!inputEmail->text().empty() && !inputPassword->text().empty());
}

void LoginPage::OpenPage(const char* settingKey) {
    try {
        context_.browser.OpenUrl(context_.settings.GetString(settingKey));
    } catch (const std::exception& e) {
        platform::LogError(e.what());
    }
}

// Fills the input fields from what earlier sessions stored. Each source has its own try block, so
// an unreadable address file doesn't keep the sign-in from being restored, and a failure is only
// logged.
void LoginPage::FindLogin() {
    auto& files = context_.files;
    try {
        const auto path = GetFilePath(URL_SETTING_FILE);
        if (files.Exists(path)) {
            const std::vector<std::string> lines = SplitLines(files.ReadText(path));
            if (!lines.empty()) inputURL->SetText(lines[0]);
        }
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("remembered list address not read: ") + e.what());
    }

    // Stays false both when the credential store is empty and when reading it throws; either way
    // the older two-line file (e-mail, then password) is tried next.
    bool restored = false;
    try {
        if (auto saved = context_.credentials.Load()) {
            inputEmail->SetText(saved->email);
            inputPassword->SetText(saved->password);
            restored = true;
        }
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("remembered sign-in not read: ") + e.what());
    }
    if (!restored) {
        try {
            const auto path = GetFilePath(USER_SETTING_FILE);
            if (files.Exists(path)) {
                const std::vector<std::string> lines = SplitLines(files.ReadText(path));
                if (!lines.empty()) inputEmail->SetText(lines[0]);
                if (lines.size() > 1) inputPassword->SetText(lines[1]);
            }
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("older remembered sign-in not read: ") + e.what());
        }
    }
    platform::LogInfo(files.PersistentDataPath().string());
}

// Keeps at most one of the three toggles on and applies the chosen one. A toggle that has just
// gone off returns at once, so switching the others off below can't set off a further round of
// changes. Choosing index 1 does no more than that here, since the address is saved by
// DoRememberURL when it is used.
void LoginPage::OnURLToggleChange(int index) {
    platform::ui::Toggle* toggles[] = {SampleURL, RememberURL, DeleteURL};
    if (index < 0 || index > 2 || !toggles[index]->isOn()) return;
    for (int other = 0; other < 3; ++other) {
        if (other != index) toggles[other]->SetIsOn(false);
    }
    if (index == 0) {
        inputURL->SetText(SampleListUrl(BaseAddress(context_.settings)));
    } else if (index == 2) {
        try {
            // The file is emptied, not deleted; FindLogin then finds no lines in it and leaves the
            // field alone.
            context_.files.WriteText(GetFilePath(URL_SETTING_FILE), "");
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("remembered list address not cleared: ") + e.what());
        }
        inputURL->SetText("");
    }
}

void LoginPage::OnUserToggleChange(int index) {
    platform::ui::Toggle* toggles[] = {RememberInfo, DeleteInfo};
    if (index < 0 || index > 1 || !toggles[index]->isOn()) return;
    // With two toggles, 1 - index is the other one: 0 gives 1 and 1 gives 0.
    toggles[1 - index]->SetIsOn(false);
    if (index == 1) {
        // The store and the older file are cleared in separate try blocks, so a failure in one
        // doesn't skip the other. Both have to go, because FindLogin falls back on the file when
        // the store has nothing.
        try {
            context_.credentials.Remove();
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("remembered sign-in not removed: ") + e.what());
        }
        try {
            context_.files.WriteText(GetFilePath(USER_SETTING_FILE), "");
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("older remembered sign-in not cleared: ") + e.what());
        }
        inputEmail->SetText("");
        inputPassword->SetText("");
    }
}

// With the toggle off this writes an empty text, so using an address without remembering it also
// forgets the one saved before.
void LoginPage::DoRememberURL() {
    try {
        context_.files.WriteText(
                GetFilePath(URL_SETTING_FILE), RememberURL->isOn() ? inputURL->text() : "");
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("list address not remembered: ") + e.what());
    }
}

void LoginPage::DoRememberInfo() {
    try {
        auto& store = context_.credentials;
        if (RememberInfo->isOn()) {
            store.Store({inputEmail->text(), inputPassword->text()});
        } else {
            store.Remove();
        }
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("sign-in not remembered: ") + e.what());
    }
    // The older file is emptied whether or not the sign-in is remembered. If its lines stayed,
    // FindLogin would bring the old sign-in back once the store is empty.
    try {
        auto& files = context_.files;
        const auto path = GetFilePath(USER_SETTING_FILE);
        if (files.Exists(path)) files.WriteText(path, "");
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("older remembered sign-in not cleared: ") + e.what());
    }
}

// Loads a list straight from the typed address. It shares GetJsonResult with EnterAssets but
// leaves the remembered sign-in untouched.
void LoginPage::UseURL() {
    context_.http.ClearCookieCache();
    DoRememberURL();
    context_.tasks.Start(GetJsonResult(inputURL->text()), destroyCancellationToken());
}

void LoginPage::EnterAssets() {
    context_.http.ClearCookieCache();
    submitURL_ = ComposeSignInUrl(
            BaseAddress(context_.settings), inputEmail->text(), inputPassword->text());
    DoRememberInfo();
    context_.tasks.Start(GetJsonResult(submitURL_), destroyCancellationToken());
}

// Fetches the answer, judges it and either shows a message or moves on to the asset screen. The
// address is taken by value so that the coroutine owns it across the co_await, when the caller's
// string may be gone.
platform::Task<> LoginPage::GetJsonResult(std::string url) {
    platform::HttpGetOptions options;
    options.maxBodyBytes = MAX_ANSWER_BYTES;
    std::unique_ptr<platform::HttpRequest> request = context_.http.Get(url, std::move(options));
    co_await request->completion();

    // A failed transfer or an error status is refused whatever its body says.
    if (const std::string reason = FailedAnswerReason(*request, url); !reason.empty()) {
        platform::LogWarning("sign-in request failed: " + reason);
        ShowWrongInfo(INVALID_MESSAGE);
        co_return;
    }

    const SignInAnswer answer = JudgeSignInAnswer(context_.json, request->text());
    // Has to come before the log line below, which dereferences memberData; the code relies on a
    // record being there for the other outcomes, refused ones included.
    if (answer.outcome == SignInOutcome::UNREADABLE) {
        platform::LogError(answer.failure);
        ShowWrongInfo(answer.message);
        co_return;
    }
    platform::LogInfo(answer.memberData->payload.user.intro);
    if (answer.outcome != SignInOutcome::ACCEPTED) {
        ShowWrongInfo(answer.message);
        co_return;
    }
    HideWrongInfo();
    GameManager& session = context_.game;
    session.loginEmail = inputEmail->text();
    session.loginPassword = inputPassword->text();
    // Shares ownership, so the record outlives this coroutine. The session is filled before the
    // scene load is requested, so that the next screen can find the answer there.
    session.memberData = answer.memberData;
    gameObject().sceneManager().LoadScene("Scenes/Asset");
}

// Checks the permissions about once a second until both are granted. The camera comes first, and
// the microphone is asked for only once the camera is granted. The asked flags limit each request
// to one, while the message is shown again on each failed check. With neither granted, the first
// pass asks for the camera; after that grant, a later pass asks for the microphone, and the pass
// that finds both hides the message and ends.
platform::Task<> LoginPage::DetectDevices() {
    auto& permissions = context_.permissions;
    for (;;) {
        if (!permissions.HasUserAuthorizedPermission(CAMERA_PERMISSION)) {
            if (!askedCamera_) {
                permissions.RequestUserPermission(CAMERA_PERMISSION);
                askedCamera_ = true;
            }
            ShowWrongInfo(CAMERA_DENIED_MESSAGE);
        } else if (permissions.HasUserAuthorizedPermission(MICROPHONE_PERMISSION)) {
            HideWrongInfo();
            co_return;
        } else {
            if (!askedMicrophone_) {
                permissions.RequestUserPermission(MICROPHONE_PERMISSION);
                askedMicrophone_ = true;
            }
            ShowWrongInfo(MICROPHONE_DENIED_MESSAGE);
        }
        // Gives control back to the scheduler; without this wait the loop would spin and block the
        // frame while a permission is missing.
        co_await platform::WaitSeconds(1.0);
    }
}

// Sign-in failures and permission messages share this one label, so the latest text replaces
// whatever was there.
void LoginPage::ShowWrongInfo(const std::string& text) {
    WrongInfo->SetText(text);
    WrongInfo->gameObject().SetActive(true);
}

void LoginPage::HideWrongInfo() {
    WrongInfo->gameObject().SetActive(false);
}

}  // namespace session
