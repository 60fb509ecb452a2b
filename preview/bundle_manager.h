// The preview screen ("Scenes/Glue"): downloads the asset's package, repairs its materials,
// takes out its reference picture and shows the model turning.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/content_packages.h"
#include "platform/frame_loop.h"
#include "platform/http.h"
#include "platform/scene/component.h"
#include "platform/tasks.h"
#include "session/game_manager.h"

namespace platform {
class GameObject;
struct PackageTexture;
struct TextureObject;
}  // namespace platform
namespace platform::ui {
class Button;
class Text;
}  // namespace platform::ui
namespace session {
struct MemberData;
}  // namespace session

namespace preview {

inline constexpr const char* STANDARD_SHADER = "Standard";
inline constexpr const char* LOADING_FORMAT = "{0}% Loading...";
inline constexpr const char* BODY_TRACKING_LOADING = "Pose detection program\nis loading...";

/// Largest content package downloaded: a larger body (announced or counted while it arrives)
/// fails the download with "response body too large" in the status line.
inline constexpr std::size_t MAX_PACKAGE_BYTES = std::size_t{128} << 20;

/// "{0}% Loading..." with {0} = floor(progress × 100), progress clamped to 0 ... 1.
std::string LoadingText(float progress);

/// Where the package download's redirects may lead besides the package address's own scheme,
/// host and port: every address that the accepted answer lists (packages, preview pictures,
/// the avatar). Empty without an answer.
std::vector<std::string> ListedAddresses(const session::MemberData* answer);

/// What the preview screen uses; every service must outlive the screen.
struct BundleManagerContext {
    platform::HttpClient& http;
    platform::PackageReader& reader;
    platform::ContentPackages& packages;
    platform::TaskScheduler& tasks;
    platform::FrameLoop& loop;
    /// the session object the screen reads and fills
    session::GameManager& game;
};

/// Controller of the preview screen. The scene sets the references before the screen starts.
/// It uses what its BundleManagerContext hands it.
class BundleManager : public platform::Component {
public:
    explicit BundleManager(BundleManagerContext context) : context_(context) {}

    platform::ui::Button* Btn_Rotate = nullptr;
    platform::ui::Button* Btn_AR = nullptr;
    platform::ui::Button* Btn_ARFP = nullptr;
    platform::ui::Button* Btn_ARIT = nullptr;
    platform::ui::Button* Btn_ARBT = nullptr;
    platform::ui::Button* Btn_Default = nullptr;
    platform::ui::Button* Btn_Cancel = nullptr;
    platform::ui::Text* DebugText = nullptr;
    platform::ui::Text* NameTxet = nullptr;
    platform::GameObject* BaseObject = nullptr;

    void SwitchStopRotate();
    void GoARFP();
    void GoARIT();
    void GoARBT();
    void GoDefault();
    void GoCancel();
    /// Downloads and prepares the package (frame task).
    platform::Task<> GetAssetBundle();
    /// A readable RGBA copy of a texture, with the source's name.
    static std::shared_ptr<const platform::PackageTexture> duplicateTexture(
            const platform::TextureObject& source);
    /// Enables the controls once the model is shown.
    void AssetisLoaded();

    platform::GameObject* subObj() const { return subObj_; }
    bool stopRotate() const { return stopRotate_; }

protected:
    void Start() override;
    void Update() override;

private:
    void Load(const char* scene);
    void SetRotateColour();

    BundleManagerContext context_;
    platform::GameObject* subObj_ = nullptr;
    bool stopRotate_ = false;
    int arType_ = 0;
};

}  // namespace preview
