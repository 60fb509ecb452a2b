// The scene runtime: owns every object, runs the lifecycle in the frame phases, loads scenes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/status.h"
#include "engine/scene/scene_object.h"
#include "platform/frame_phase.h"
#include "platform/scene/scene_manager.h"

namespace engine::scene {

/// The engine's platform::SceneManager. The frame loop calls RunPhase once per phase:
/// UPDATE starts the components that are due (Start) and then updates them, LATE_UPDATE runs
/// LateUpdate, AFTER_RENDER destroys what was marked during the frame and performs the scene
/// loads that were requested. Components run in the order they were added. Main thread only.
///
/// Destroying the runtime tears every object down with OnDisable and OnDestroy.
class SceneRuntime final : public platform::SceneManager {
public:
    /// `context` is what the components get (see platform::SceneContext); it may be completed
    /// later with SetContext.
    explicit SceneRuntime(platform::SceneContext context = {});
    ~SceneRuntime();
    SceneRuntime(const SceneRuntime&) = delete;
    SceneRuntime& operator=(const SceneRuntime&) = delete;

    void RegisterScene(std::string path, SceneBuilder builder) override;
    bool HasScene(std::string_view pathOrName) const override;
    void LoadScene(std::string_view pathOrName,
            platform::LoadSceneMode mode = platform::LoadSceneMode::SINGLE) override;
    const std::string& activeScene() const override { return activeScene_; }
    platform::Event<const std::string&>& sceneLoaded() override { return sceneLoaded_; }

    platform::GameObject& CreateObject(
            std::string name, platform::Transform* parent = nullptr) override;
    platform::GameObject& CreateUIObject(
            std::string name, platform::Transform* parent = nullptr) override;
    platform::GameObject& CreateTemplate(std::string name, bool uiObject = false) override;
    platform::GameObject& Instantiate(
            const platform::GameObject& original, platform::Transform* parent = nullptr) override;
    using platform::SceneManager::Instantiate;
    void Destroy(platform::GameObject& object) override;
    void Destroy(platform::Component& component) override;
    void DontDestroyOnLoad(platform::GameObject& object) override;
    platform::GameObject* FindObject(std::string_view name) const override;
    std::vector<platform::GameObject*> rootObjects() const override;
    const platform::SceneContext& context() const override { return context_; }
    /// Replaces the context (a composition root that makes the graphics device after the
    /// runtime). Main thread, outside a phase.
    void SetContext(const platform::SceneContext& context) { context_ = context; }

    /// Runs the runtime's share of one frame phase.
    void RunPhase(platform::FramePhase phase);

    /// Loads a scene now, outside the frame (the composition root's first scene). Fails with
    /// NOT_FOUND for an unknown scene and FAILED_PRECONDITION while a phase runs (the objects
    /// being stepped must not go away under it; use LoadScene there).
    Status LoadSceneNow(std::string_view pathOrName,
            platform::LoadSceneMode mode = platform::LoadSceneMode::SINGLE);

    /// Objects alive (templates included, destroyed ones until their sweep).
    std::size_t objectCount() const { return objects_.size(); }
    /// Roots of objects and templates, in creation order (the UI reads canvases from here).
    const std::vector<TransformNode*>& rootNodes() const { return roots_; }

    // Called by SceneObject and TransformNode.
    void Attach(SceneObject& object, std::unique_ptr<platform::Component> component);
    void RefreshActivation(SceneObject& object);
    void OnComponentEnabledChanged(SceneObject& object, platform::Component& component);
    void Reparent(TransformNode& node, TransformNode* parent);
    void MoveSibling(TransformNode& node, std::size_t index);

private:
    struct PendingLoad {
        std::string path;
        platform::LoadSceneMode mode;
    };
    class CopyMap;

    SceneObject& NewObject(std::string name, bool isRect, TransformNode* parent);
    const std::string* ResolveScene(std::string_view pathOrName) const;
    void ActivateComponent(SceneObject& object, platform::Component& component);
    void DeactivateComponent(platform::Component& component);
    SceneObject& CopyTree(const SceneObject& original, TransformNode* parent, CopyMap& map);
    void ProcessDestruction();
    void TearDown(SceneObject& root);
    void Sweep();
    void EndTasksOfDestroyedObjects();
    void RunPhaseSteps(platform::FramePhase phase);
    void RunLoad(const PendingLoad& load);
    void RunPendingLoads();

    std::vector<std::unique_ptr<SceneObject>> objects_;
    std::vector<TransformNode*> roots_;
    std::vector<platform::Component*> components_;  // update order
    std::vector<platform::Component*> scratch_;
    std::vector<SceneObject*> destroyQueue_;
    std::vector<platform::Component*> componentDestroyQueue_;
    std::vector<PendingLoad> pendingLoads_;
    std::map<std::string, SceneBuilder, std::less<>> scenes_;
    platform::SceneContext context_;
    std::string activeScene_;
    platform::Event<const std::string&> sceneLoaded_;
    std::uint64_t nextSerial_ = 1;
    bool sweepNeeded_ = false;
    bool inPhase_ = false;
};

}  // namespace engine::scene
