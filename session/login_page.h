// The sign-in screen ("Scenes/Main"): sign in or open a list address, remembered settings.
#pragma once

#include <filesystem>
#include <string>

#include "platform/browser.h"
#include "platform/content_packages.h"
#include "platform/credentials.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/permissions.h"
#include "platform/platform_identity.h"
#include "platform/scene/component.h"
#include "platform/settings.h"
#include "platform/tasks.h"
#include "session/game_manager.h"

namespace platform::ui {
class Button;
class InputField;
class Text;
class Toggle;
}  // namespace platform::ui

namespace session {

inline constexpr const char* URL_SETTING_FILE = "urlSetting.txt";
inline constexpr const char* USER_SETTING_FILE = "userSetting.txt";
inline constexpr const char* CAMERA_PERMISSION = "android.permission.CAMERA";
inline constexpr const char* MICROPHONE_PERMISSION = "android.permission.RECORD_AUDIO";
inline constexpr const char* CAMERA_DENIED_MESSAGE =
        "You have denied camera permission, which will cause some program errors.";
inline constexpr const char* MICROPHONE_DENIED_MESSAGE =
        "You have denied microphone permission, which will cause some program errors.";

/// What the sign-in screen uses; every service must outlive the screen.
struct LoginPageContext {
    platform::Settings& settings;
    platform::Files& files;
    platform::HttpClient& http;
    platform::JsonParser& json;
    platform::CredentialStore& credentials;
    platform::Browser& browser;
    platform::Permissions& permissions;
    platform::PlatformIdentity& identity;
    platform::ContentPackages& packages;
    platform::TaskScheduler& tasks;
    /// the session object the screen reads and fills
    session::GameManager& game;
};

/// Controller of the sign-in screen. The scene sets the control references before the
/// screen starts (they are borrowed scene objects that live as long as the screen).
///
/// It uses what its LoginPageContext hands it, nothing else.
class LoginPage : public platform::Component {
public:
    explicit LoginPage(LoginPageContext context) : context_(context) {}

    platform::ui::Button* UseURLBtn = nullptr;
    platform::ui::Button* EnterBtn = nullptr;
    platform::ui::InputField* inputURL = nullptr;
    platform::ui::InputField* inputEmail = nullptr;
    platform::ui::InputField* inputPassword = nullptr;
    platform::ui::Text* WrongInfo = nullptr;
    platform::ui::Toggle* RememberURL = nullptr;
    platform::ui::Toggle* DeleteURL = nullptr;
    platform::ui::Toggle* SampleURL = nullptr;
    platform::ui::Toggle* RememberInfo = nullptr;
    platform::ui::Toggle* DeleteInfo = nullptr;
    platform::ui::Button* AccountRegister = nullptr;
    platform::ui::Button* SubmitURLBtn = nullptr;
    platform::ui::Button* CopyRightBtn = nullptr;

    /// List-address mode: fetch the typed address without credentials.
    void UseURL();
    /// Sign in with the e-mail and password fields.
    void EnterAssets();
    /// Toggle handlers; act only when the toggle named by `index` has just been switched on.
    /// URL group: 0 SampleURL, 1 RememberURL, 2 DeleteURL. Credentials: 0 RememberInfo,
    /// 1 DeleteInfo.
    void OnURLToggleChange(int index);
    void OnUserToggleChange(int index);
    /// Restores the remembered address and credentials into the fields.
    void FindLogin();
    void DoRememberURL();
    void DoRememberInfo();
    /// The persistent data folder joined with `fileName` (the path is written to the log).
    std::filesystem::path GetFilePath(const std::string& fileName) const;

    /// Fetches `url` and judges the answer (frame task).
    platform::Task<> GetJsonResult(std::string url);
    /// Watches the camera and microphone permissions (frame task, Android only).
    platform::Task<> DetectDevices();

    /// The last composed sign-in address (carries the password; never logged).
    const std::string& submitURL() const { return submitURL_; }

protected:
    void Start() override;
    void Update() override;

private:
    void ShowWrongInfo(const std::string& text);
    void HideWrongInfo();
    void OpenPage(const char* settingKey);

    LoginPageContext context_;
    bool askedCamera_ = false;
    bool askedMicrophone_ = false;
    std::string submitURL_;
};

}  // namespace session
