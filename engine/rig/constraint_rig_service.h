// The engine's rig service: builds rig builders and evaluates them once per frame.
#pragma once

#include <cstdint>

#include "platform/frame_loop.h"
#include "platform/rig.h"
#include "platform/scene/scene_manager.h"

namespace engine::rig {

/// `platform::RigService` on the scene's transforms. Attached to a frame loop, it evaluates
/// every built, active and enabled rig builder of the scene in LATE_UPDATE after the
/// components' LateUpdate (order EVALUATE_ORDER), so that the scene renderer draws the solved
/// pose. Main thread; `scenes` and the frame loop must outlive the service (or Detach first).
class ConstraintRigService final : public platform::RigService {
public:
    /// After the scene runtime's LateUpdate step (order 0).
    static constexpr int EVALUATE_ORDER = 500;

    explicit ConstraintRigService(platform::SceneManager& scenes);
    ~ConstraintRigService() override;
    ConstraintRigService(const ConstraintRigService&) = delete;
    ConstraintRigService& operator=(const ConstraintRigService&) = delete;

    void Attach(platform::FrameLoop& loop);
    void Detach();

    void Build(platform::RigBuilder& builder) override;
    void Rebind(platform::GameObject& character) override;
    void Evaluate(platform::RigBuilder& builder) override;

    /// Evaluates every built builder of the scene (what the frame does).
    void EvaluateScene();

private:
    platform::SceneManager& scenes_;
    platform::FrameLoop* loop_ = nullptr;
    platform::PhaseCallbackId callback_ = 0;
};

}  // namespace engine::rig
