// Creating, copying and destroying scene objects, and loading scenes by path or name.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scene/event.h"
#include "platform/scene/game_object.h"
#include "platform/scene/math.h"
#include "platform/scene/scene_context.h"

namespace platform {

/// How LoadScene treats the objects already there.
enum class LoadSceneMode {
    SINGLE,    ///< destroys every object of the previous screens except the survivors
    ADDITIVE,  ///< adds the scene's objects to those already there
};

/// The scene runtime: owns every object, runs the components' lifecycle in the frame loop's
/// phases, and builds scenes from registered builders. Main thread only.
///
/// Scenes are registered by path ("Scenes/Asset"); the short name is the last path element
/// ("Asset"), and LoadScene accepts either. A builder creates the scene's objects and wires
/// the references between them; it runs inside the load, so components added to active
/// objects get Awake and OnEnable while it runs and Start before their first Update.
///
/// Loading and destruction are deferred to the end of the frame (AFTER_RENDER), so that the
/// handler that asked for them finishes on live objects: first the objects destroyed during
/// the frame go (OnDisable, then cancellation of their token, then OnDestroy), then a
/// requested single-mode load destroys the previous screen's objects the same way and runs
/// the builder. Objects destroyed in the same pass are freed only after every OnDestroy of
/// that pass has run, so they may still read each other there.
///
///     scenes.RegisterScene("Scenes/Asset", [](platform::SceneManager& s) {
///         auto& root = s.CreateObject("AssetManager");
///         root.AddComponent<AssetManager>();
///     });
///     scenes.LoadScene("Asset");
class SceneManager {
public:
    using SceneBuilder = std::function<void(SceneManager&)>;

    /// Registers (or replaces) the builder of a scene path. An empty path throws
    /// std::invalid_argument.
    virtual void RegisterScene(std::string path, SceneBuilder builder) = 0;
    /// True when a scene with this path or short name is registered.
    virtual bool HasScene(std::string_view pathOrName) const = 0;
    /// Requests a scene load at the end of this frame. An unknown scene throws
    /// std::invalid_argument and changes nothing. Several requests in one frame run in order.
    virtual void LoadScene(
            std::string_view pathOrName, LoadSceneMode mode = LoadSceneMode::SINGLE) = 0;
    /// Path of the scene last loaded in single mode (empty before the first load).
    virtual const std::string& activeScene() const = 0;
    /// Raised with the scene path after a load has built its objects.
    virtual Event<const std::string&>& sceneLoaded() = 0;

    /// Creates an empty active object (under `parent`, or at the root) with an identity pose.
    virtual GameObject& CreateObject(std::string name, Transform* parent = nullptr) = 0;
    /// Creates a UI object, whose transform is a RectTransform (centred anchors and pivot,
    /// zero size).
    virtual GameObject& CreateUIObject(std::string name, Transform* parent = nullptr) = 0;
    /// Creates the root of an object template: a tree that is never active and never updated,
    /// kept only to be copied by Instantiate. Children created under it belong to it.
    /// A template belongs to the scene that created it unless marked with DontDestroyOnLoad.
    virtual GameObject& CreateTemplate(std::string name, bool uiObject = false) = 0;

    /// Copies `original` with its children and components (through Component::Clone). The
    /// copy is placed under `parent` (null: the root) keeping the original's local pose, is
    /// active when the original is active itself, and its components get Awake/OnEnable
    /// before Instantiate returns. Components without a clone hook are left out, with an
    /// error in the log. The copy's name is the original's.
    virtual GameObject& Instantiate(const GameObject& original, Transform* parent = nullptr) = 0;
    /// As above, then gives the copy the world position and rotation.
    GameObject& Instantiate(const GameObject& original, Vector3 position, Quaternion rotation,
            Transform* parent = nullptr) {
        GameObject& copy = Instantiate(original, parent);
        copy.transform().SetPositionAndRotation(position, rotation);
        return copy;
    }

    /// Marks the object and its descendants for destruction at the end of the frame.
    /// Destroying an object twice is harmless.
    virtual void Destroy(GameObject& object) = 0;
    /// Removes one component at the end of the frame (OnDisable, OnDestroy).
    virtual void Destroy(Component& component) = 0;
    /// Keeps the object's whole tree (from its root) alive across single-mode scene loads.
    virtual void DontDestroyOnLoad(GameObject& object) = 0;

    /// The first active object with this name, at any depth, searching roots in creation
    /// order; a name with '/' is a path from a root object. Null when there is none.
    virtual GameObject* FindObject(std::string_view name) const = 0;
    /// The root objects of the scene (templates excluded), in creation order.
    virtual std::vector<GameObject*> rootObjects() const = 0;

    /// What the components may use beyond the scene (see SceneContext).
    virtual const SceneContext& context() const = 0;

protected:
    ~SceneManager() = default;
};

}  // namespace platform
