// The engine's rig service: builds rig builders and evaluates them once per frame.
#include "engine/rig/constraint_rig_service.h"

#include <algorithm>
#include <vector>

#include "engine/rig/two_bone_ik.h"

namespace engine::rig {

namespace {

// The hint is optional and therefore not checked here; without it the solver picks the bend
// direction itself.
bool HasBones(const platform::TwoBoneIKConstraint& c) {
    return c.root && c.mid && c.tip && c.target;
}

// Stores the local rotations the bones have at this moment. A constraint with a missing bone is
// marked unbound, which makes EvaluateConstraint leave it alone.
void ReadRestPose(platform::TwoBoneIKConstraint& c) {
    if (!HasBones(c)) {
        c.restPose.bound = false;
        return;
    }
    c.restPose.root = c.root->localRotation();
    c.restPose.mid = c.mid->localRotation();
    c.restPose.tip = c.tip->localRotation();
    c.restPose.bound = true;
}

// With activeOnly false, inactive layers, rigs and constraints are visited too, so Build also
// captures the rest pose of those switched on later. The callback gets the rig's weight clamped to
// 0 ... 1; the constraint's own weight is left to the callback.
template <typename F>
void ForEachConstraint(platform::RigBuilder& builder, bool activeOnly, F&& f) {
    for (const platform::RigLayer& layer : builder.layers) {
        if (!layer.rig || (activeOnly && (!layer.active || !layer.rig->isActiveAndEnabled()))) {
            continue;
        }
        const float rigWeight = std::clamp(layer.rig->weight, 0.0f, 1.0f);
        for (auto* constraint :
                layer.rig->gameObject().GetComponentsInChildren<platform::TwoBoneIKConstraint>(
                        !activeOnly)) {
            if (activeOnly && !constraint->isActiveAndEnabled()) continue;
            f(*constraint, rigWeight);
        }
    }
}

void EvaluateConstraint(platform::TwoBoneIKConstraint& c, float rigWeight) {
    if (!HasBones(c) || !c.restPose.bound) return;
    // The animation step: our characters have no clips, so their animated pose is the rest pose.
    c.root->SetLocalRotation(c.restPose.root);
    c.mid->SetLocalRotation(c.restPose.mid);
    c.tip->SetLocalRotation(c.restPose.tip);
    // The two weights multiply: a constraint at 0.5 in a rig at 0.5 moves a quarter of the way to
    // the solution.
    const float weight = std::clamp(c.weight, 0.0f, 1.0f) * rigWeight;
    // Written as a negation so that a NaN weight stops here as well. The limb is then already back
    // in its rest pose.
    if (!(weight > 0.0f)) return;
    TwoBoneIKGoal goal;
    goal.targetPosition = c.target->position();
    goal.hasHint = c.hint != nullptr;
    if (c.hint) goal.hintPosition = c.hint->position();
    goal.targetPositionWeight = c.targetPositionWeight;
    goal.hintWeight = c.hintWeight;
    SolveTwoBoneIK({c.root, c.mid, c.tip}, goal);
    // The solver sets the full solution, so a partial weight is blended in afterwards from the
    // rest pose. The tip needs no blend because the solver does not write its rotation.
    if (weight < 1.0f) {
        c.root->SetLocalRotation(glm::slerp(c.restPose.root, c.root->localRotation(), weight));
        c.mid->SetLocalRotation(glm::slerp(c.restPose.mid, c.mid->localRotation(), weight));
    }
}

void CollectBuilders(platform::GameObject& object, std::vector<platform::RigBuilder*>& found) {
    for (auto* builder : object.GetComponentsInChildren<platform::RigBuilder>()) {
        found.push_back(builder);
    }
}

}  // namespace

ConstraintRigService::ConstraintRigService(platform::SceneManager& scenes) : scenes_(scenes) {}

// The registered callback captures this, so it must be gone before the service is.
ConstraintRigService::~ConstraintRigService() {
    Detach();
}

// Detaching first keeps a second Attach from leaving two callbacks that evaluate the scene twice a
// frame.
void ConstraintRigService::Attach(platform::FrameLoop& loop) {
    Detach();
    loop_ = &loop;
    callback_ = loop.AddPhaseCallback(
            platform::FramePhase::LATE_UPDATE, [this] { EvaluateScene(); }, EVALUATE_ORDER);
}

void ConstraintRigService::Detach() {
    if (loop_) loop_->RemovePhaseCallback(callback_);
    loop_ = nullptr;
    callback_ = 0;
}

// The current pose becomes the rest pose, so building while a solved pose is on the bones would
// make that pose the new starting point.
void ConstraintRigService::Build(platform::RigBuilder& builder) {
    ForEachConstraint(
            builder, false, [](platform::TwoBoneIKConstraint& c, float) { ReadRestPose(c); });
    builder.built = true;
}

// Captures the rest pose anew for builders that were built before, inactive ones included; the
// others wait for their own Build.
void ConstraintRigService::Rebind(platform::GameObject& character) {
    for (auto* builder : character.GetComponentsInChildren<platform::RigBuilder>(true)) {
        if (builder->built) Build(*builder);
    }
}

void ConstraintRigService::Evaluate(platform::RigBuilder& builder) {
    if (!builder.built) return;
    ForEachConstraint(builder, true, EvaluateConstraint);
}

void ConstraintRigService::EvaluateScene() {
    std::vector<platform::RigBuilder*> builders;
    // The builders are gathered from the whole scene before the first one is evaluated, so the
    // search sees no half-solved state.
    for (platform::GameObject* root : scenes_.rootObjects()) CollectBuilders(*root, builders);
    for (platform::RigBuilder* builder : builders) {
        if (builder->isActiveAndEnabled() && !builder->isDestroyed()) Evaluate(*builder);
    }
}

}  // namespace engine::rig
