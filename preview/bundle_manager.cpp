// The preview screen ("Scenes/Glue").
#include "preview/bundle_manager.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

#include "platform/content_packages.h"
#include "platform/frame_loop.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "session/content_records.h"
#include "session/game_manager.h"

namespace preview {

namespace {

// Shows a downloaded model on a slowly turning stand and offers the AR scenes that suit its type.
// Start wires the buttons, reads the AR type and launches GetAssetBundle, which downloads and
// decodes the package, adjusts its materials, leaves the model and reference picture in the shared
// session and hangs a copy under subObj_. Update turns subObj_ unless stopRotate_ is set. The
// rotate, reset and mode buttons stay disabled until AssetisLoaded runs at the end of a successful
// load.
constexpr platform::Color TURNING_COLOUR{1.0f, 128.0f / 255.0f, 0.0f, 1.0f};
constexpr platform::Color PAUSED_COLOUR{1.0f, 1.0f, 1.0f, 1.0f};

void Show(platform::ui::Button* button, bool shown) {
    button->gameObject().SetActive(shown);
}

// Throws instead of returning null, so the try block around each child or part can log the problem
// and move on to the next one.
platform::PackageRenderer& RendererOf(platform::GameObject& object) {
    auto* renderer = object.GetComponent<platform::PackageRenderer>();
    if (!renderer) throw std::runtime_error("\"" + object.name() + "\" has no renderer");
    return *renderer;
}

}  // namespace

// The comparison is false for NaN as well as for negative values, so both show 0%. Rounding down
// keeps 100% for a progress of 1 or more: 0.999 shows 99%.
std::string LoadingText(float progress) {
    const float clamped = progress >= 0.0f ? std::min(progress, 1.0f) : 0.0f;
    const int percent = static_cast<int>(std::floor(clamped * 100.0f));
    return std::to_string(percent) + "% Loading...";
}

// Gathers the user's picture and each asset's files and preview image, skipping empty strings and
// keeping duplicates. A null answer gives an empty list. GetAssetBundle hands the result to the
// request as its redirect targets.
std::vector<std::string> ListedAddresses(const session::MemberData* answer) {
    std::vector<std::string> addresses;
    if (!answer) return addresses;
    auto add = [&addresses](const std::string& address) {
        if (!address.empty()) addresses.push_back(address);
    };
    add(answer->payload.user.userImage.src);
    for (const session::Assets& asset : answer->payload.assets) {
        add(asset.tokenArFile_Android);
        add(asset.tokenArFile_iOS);
        add(asset.tokenPreviewImg);
    }
    return addresses;
}

void BundleManager::Start() {
    stopRotate_ = false;
    // subObj_ carries the automatic turn while its parent BaseObject keeps its own rotation and
    // scale; GoDefault therefore resets the two separately.
    subObj_ = &gameObject().sceneManager().CreateObject("subObj", &BaseObject->transform());

    Btn_Rotate->onClick.AddListener([this] { SwitchStopRotate(); });
    Btn_ARFP->onClick.AddListener([this] { GoARFP(); });
    Btn_ARIT->onClick.AddListener([this] { GoARIT(); });
    Btn_ARBT->onClick.AddListener([this] { GoARBT(); });
    Btn_Default->onClick.AddListener([this] { GoDefault(); });
    Btn_Cancel->onClick.AddListener([this] { GoCancel(); });

    // Cancel is left out of this list, so the user can still leave during the download or after it
    // fails.
    for (platform::ui::Button* button : {Btn_Rotate, Btn_ARFP, Btn_ARIT, Btn_ARBT, Btn_Default}) {
        button->SetInteractable(false);
    }
    // Hidden first, so that an asset without a valid type offers no AR mode; the lines after the
    // type check bring back those that ArModesFor allows.
    for (platform::ui::Button* button : {Btn_AR, Btn_ARFP, Btn_ARIT, Btn_ARBT}) Show(button, false);

    const auto& session = context_.game;
    const std::optional<std::int32_t> type = session.loadedAssets
            ? session::ParseArType(session.loadedAssets->tokenArType)
            : std::nullopt;
    // A missing asset record and unreadable type text both end here, and no download starts. The
    // listeners are already attached, so Cancel still works.
    if (!type) {
        platform::LogError("the asset's AR type is not an integer: \"" +
                (session.loadedAssets ? session.loadedAssets->tokenArType : std::string()) + "\"");
        return;
    }
    arType_ = *type;
    const session::ArModes modes = session::ArModesFor(arType_);
    Show(Btn_ARBT, modes.bodyTracking);
    Show(Btn_ARFP, modes.planePlacement);
    Show(Btn_ARIT, modes.imageTracking);

    // Started last because the load reads arType_ when it places the copy. It uses this object's
    // members across many frames, hence the destroy token.
    context_.tasks.Start(GetAssetBundle(), destroyCancellationToken());
}

void BundleManager::Update() {
    // subObj_ is null until Start has created it.
    if (stopRotate_ || !subObj_) return;
    const float dt = context_.loop.DeltaTime();
    // Scaling by the frame time makes the speed independent of the frame rate: 20 degrees per
    // second, or a full turn in 18 seconds.
    subObj_->transform().Rotate({0.0f, dt * 20.0f, 0.0f});
}

platform::Task<> BundleManager::GetAssetBundle() {
    session::GameManager& session = context_.game;
    const platform::PackageReader& reader = context_.reader;
    const std::string url = session.loadURL;
    platform::HttpGetOptions options;
    options.decoder = [&reader](const std::vector<std::uint8_t>& body) {
        // The type stored in the std::any must match Package below exactly, including the const,
        // for Decoded to find it.
        return std::any(std::make_shared<const platform::PackageData>(reader.Read(body, "")));
    };
    options.maxBodyBytes = MAX_PACKAGE_BYTES;
    options.redirectTargets = ListedAddresses(session.memberData.get());
    auto request = context_.http.Get(url, std::move(options));
    // Checks the request once per frame. The co_await gives control back to the frame loop;
    // without it this loop would hold up the screen until the download ended.
    while (!request->isDone()) {
        DebugText->SetText(LoadingText(request->downloadProgress()));
        co_await platform::NextFrame();
    }
    using Package = std::shared_ptr<const platform::PackageData>;
    const Package* package = request->Decoded<Package>();
    // A request that succeeded but has no decoded package also counts as failed. The early return
    // leaves the buttons disabled.
    if (request->result() != platform::HttpResult::SUCCESS || !package) {
        platform::LogError(request->error());
        DebugText->SetText(request->error());
        co_return;
    }

    // An exception that reaches this outer block abandons the load before AssetisLoaded. The inner
    // blocks confine smaller failures to one object, child or part.
    try {
        auto& packages = context_.packages;
        const std::vector<platform::PackageObject> objects = packages.LoadAllObjects(*package);
        DebugText->SetText("");

        // Ends up as the index of the last game object: for texture, model, texture it is 1. It
        // stays 0 when there is none, which is why the kind is tested again after the loop.
        std::size_t modelAt = 0;
        std::map<std::string, std::shared_ptr<platform::TextureObject>> textures;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const platform::PackageObject& object = objects[i];
            try {
                platform::LogInfo(object.typeName);
                if (object.kind == platform::PackageObjectKind::GAME_OBJECT) {
                    modelAt = i;
                    NameTxet->SetText(
                            session.loadedAssets ? session.loadedAssets->tokenName : std::string());
                } else if (object.kind == platform::PackageObjectKind::TEXTURE_2D) {
                    // Keyed by name for the material step below; a later texture of the same name
                    // replaces the earlier one.
                    textures[object.name] = object.texture;
                    platform::LogInfo(object.name);
                }
            } catch (const std::exception& e) {
                platform::LogError(e.what());
            }
        }
        // The empty test must come first, since index 0 does not exist in an empty list.
        if (objects.empty() || objects[modelAt].kind != platform::PackageObjectKind::GAME_OBJECT) {
            throw std::runtime_error("the content package holds no model object");
        }
        platform::GameObject& model = *objects[modelAt].gameObject;

        platform::Transform& modelTransform = model.transform();
        for (std::size_t c = 0; c < modelTransform.childCount(); ++c) {
            platform::GameObject& child = modelTransform.GetChild(c).gameObject();
            try {
                if (child.name() == "Reference") {
                    auto* container = child.GetComponent<platform::ReferenceContainer>();
                    if (!container || !container->xRReferenceImage) {
                        throw std::runtime_error("\"Reference\" carries no reference picture");
                    }
                    // Stored in the session, so it outlasts this coroutine's local objects.
                    session.xRReferenceImage = duplicateTexture(*container->xRReferenceImage);
                }
                if (child.name() == "Character") {
                    platform::Transform& character = child.transform();
                    platform::LogInfo(std::to_string(character.childCount()));
                    for (std::size_t p = 0; p < character.childCount(); ++p) {
                        platform::GameObject& part = character.GetChild(p).gameObject();
                        try {
                            platform::LogInfo(part.name());
                            platform::PackageRenderer& renderer = RendererOf(part);
                            std::shared_ptr<platform::MaterialObject> material =
                                    renderer.sharedMaterial;
                            if (!material)
                                throw std::runtime_error("\"" + part.name() + "\" has no material");
                            // Set before the textures are looked up, so a part with a missing
                            // texture still gets this shader.
                            material->shader = STANDARD_SHADER;
                            auto slot = [&](const char* name) {
                                auto it = material->textures.find(name);
                                if (it == material->textures.end() || !it->second) {
                                    throw std::runtime_error("material \"" + material->name +
                                            "\" has no texture in " + name);
                                }
                                return it->second->name;
                            };
                            // Both names are read before either slot is changed, so a material
                            // lacking one of them keeps its textures as they were.
                            const std::string mainName = slot("_MainTex");
                            const std::string bumpName = slot("_BumpMap");
                            auto take = [&](const std::string& name) {
                                auto it = textures.find(name);
                                if (it == textures.end())
                                    throw std::runtime_error("no texture named \"" + name + "\"");
                                return it->second;
                            };
                            // Swaps each slot's texture for the one of the same name loaded from
                            // this package. If only the bump map is missing from the package, the
                            // main texture has already been replaced when the exception is thrown.
                            material->textures["_MainTex"] = take(mainName);
                            material->textures["_BumpMap"] = take(bumpName);
                            renderer.sharedMaterial = material;
                        } catch (const std::exception& e) {
                            platform::LogError(e.what());
                        }
                    }
                }
                // A missing renderer or material is passed over silently here, unlike the child's
                // own renderer just below.
                if (auto* first = model.GetComponentInChildren<platform::PackageRenderer>()) {
                    if (first->sharedMaterial) first->sharedMaterial->shader = STANDARD_SHADER;
                }
                // Reached by \"Reference\" and \"Character\" children too. If one has no renderer,
                // the error is logged, but the work of its branch above stands.
                platform::PackageRenderer& own = RendererOf(child);
                if (!own.sharedMaterial)
                    throw std::runtime_error("\"" + child.name() + "\" has no material");
                own.sharedMaterial->shader = STANDARD_SHADER;
            } catch (const std::exception& e) {
                platform::LogError(e.what());
            }
        }

        // The session gets the package's own model, while this screen shows a separate instance
        // made after the material changes.
        session.loadModel = &model;
        platform::GameObject& copy = gameObject().sceneManager().Instantiate(
                model, platform::Vector3(0.0f), modelTransform.rotation());
        copy.transform().SetParent(&subObj_->transform(), true);
        // Adds to the angle Update has already reached, because subObj_ turns during the download
        // too: after 4.5 seconds, 90 + 180 = 270 degrees. Type 5 gets no half turn.
        if (arType_ != 5) subObj_->transform().Rotate({0.0f, 180.0f, 0.0f});
        AssetisLoaded();
        // Reached only when everything above succeeded; an exception skips it.
        packages.ClearDownloadCache();
    } catch (const std::exception& e) {
        platform::LogError(e.what());
    }
}

// Builds a new object for the session instead of sharing the source's. The name is set last
// because copying the pixels' object would overwrite it. A source without pixels gives a texture
// with only a name, not null.
std::shared_ptr<const platform::PackageTexture> BundleManager::duplicateTexture(
        const platform::TextureObject& source) {
    auto copy = std::make_shared<platform::PackageTexture>();
    if (source.pixels) *copy = *source.pixels;
    copy->name = source.name;
    return copy;
}

// Undoes the disabling done in Start. Being interactable is separate from being shown, so modes
// hidden there stay hidden.
void BundleManager::AssetisLoaded() {
    for (platform::ui::Button* button :
            {Btn_Rotate, Btn_AR, Btn_ARFP, Btn_ARIT, Btn_ARBT, Btn_Default}) {
        button->SetInteractable(true);
    }
    SetRotateColour();
}

// Orange while the model turns, white while it is paused. A button without an Image is left alone.
void BundleManager::SetRotateColour() {
    if (auto* image = Btn_Rotate->gameObject().GetComponent<platform::ui::Image>()) {
        image->SetColor(stopRotate_ ? PAUSED_COLOUR : TURNING_COLOUR);
    }
}

// Only the flag changes, so the model keeps its angle and later carries on from there.
void BundleManager::SwitchStopRotate() {
    stopRotate_ = !stopRotate_;
    SetRotateColour();
}

// Faces the model at 180 degrees and clears the rotation and scale of BaseObject. stopRotate_ is
// untouched, so an unpaused model goes on turning from the new angle.
void BundleManager::GoDefault() {
    subObj_->transform().SetLocalRotation(platform::EulerDegrees(0.0f, 180.0f, 0.0f));
    BaseObject->transform().SetLocalRotation(platform::IdentityRotation());
    BaseObject->transform().SetLocalScale({1.0f, 1.0f, 1.0f});
}

// Logs a failed scene load, so the exception does not escape into the button's click handler and
// this screen stays.
void BundleManager::Load(const char* scene) {
    try {
        gameObject().sceneManager().LoadScene(scene);
    } catch (const std::exception& e) {
        platform::LogError(e.what());
    }
}

void BundleManager::GoARFP() {
    Load("Scenes/AR");
}

void BundleManager::GoARIT() {
    Load("Scenes/ImageTracking");
}

void BundleManager::GoARBT() {
    // Set before Load, since afterwards the text would not change until the load call had
    // returned.
    DebugText->SetText(BODY_TRACKING_LOADING);
    Load("Scenes/BodyTracking");
}

void BundleManager::GoCancel() {
    platform::LogInfo("Go Cancel");
    // Only cancelling unloads the packages. The AR paths leave them loaded, as session.loadModel
    // refers to a model that came from one.
    context_.packages.UnloadAllPackages();
    Load("Scenes/Asset");
}

}  // namespace preview
