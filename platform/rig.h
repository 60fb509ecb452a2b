// Animation rigging: constraint rigs with two-bone IK constraints, rig layers and the rig builder.
#pragma once

#include <vector>

#include "platform/scene/component.h"
#include "platform/scene/game_object.h"
#include "platform/scene/math.h"
#include "platform/scene/transform.h"

namespace platform {

/// Bends a limb of three bones (root → mid → tip, e.g. upper arm, forearm, hand) so that the
/// tip reaches `target`, with the mid bone (elbow, knee) pointing towards `hint`. The solution
/// is analytic: the mid joint opens to the angle the law of cosines gives for the distance
/// root–target, the root turns the limb onto the target, then turns it about the root–target
/// line into the plane of the hint. A target out of reach straightens the limb towards it; a
/// bone of zero length leaves the joint it would bend alone (no NaN ever reaches a transform).
///
/// Only local rotations of root and mid change; their positions stay (bones are rigid). The
/// bone pointers are borrowed: they must stay valid while the constraint is enabled (bones
/// of the same character, destroyed with it). A constraint missing any of root, mid, tip or
/// target does nothing.
///
///     auto& ik = controller.AddComponent<platform::TwoBoneIKConstraint>();
///     ik.root = &upperArm;  ik.mid = &arm;  ik.tip = &armEnd;
///     ik.target = &handTarget.transform();  ik.hint = &handHint.transform();
class TwoBoneIKConstraint : public Cloneable<TwoBoneIKConstraint> {
public:
    Transform* root = nullptr;
    Transform* mid = nullptr;
    Transform* tip = nullptr;
    Transform* target = nullptr;
    /// Optional: without it (or with hintWeight 0) the limb keeps its current bend plane.
    Transform* hint = nullptr;
    /// 0 ... 1: how far the tip is pulled from where it is towards the target.
    float targetPositionWeight = 1.0f;
    /// 0 ... 1: how far the bend plane turns towards the hint.
    float hintWeight = 1.0f;
    /// 0 ... 1: blend of the solved rotations over the limb's animated (rest) pose.
    float weight = 1.0f;

    /// The local rotations of root, mid and tip that the animation step restores before the
    /// constraint solves (our characters carry no animation clips: their animated pose is the
    /// rest pose). Read by RigService::Build and RigService::Rebind.
    struct RestPose {
        Quaternion root = IdentityRotation();
        Quaternion mid = IdentityRotation();
        Quaternion tip = IdentityRotation();
        bool bound = false;
    } restPose;

    void OnCloned(const CloneMap& map) override {
        auto remap = [&](Transform* t) -> Transform* {
            return t ? &map.Remap(&t->gameObject())->transform() : nullptr;
        };
        root = remap(root);
        mid = remap(mid);
        tip = remap(tip);
        target = remap(target);
        hint = remap(hint);
    }
};

/// A constraint rig: the two-bone IK constraints on its object and the object's active
/// descendants, evaluated in hierarchy order with their weights times `weight`.
class Rig : public Cloneable<Rig> {
public:
    /// 0 ... 1, multiplies the weight of every constraint of the rig.
    float weight = 1.0f;
};

/// One layer of a rig builder: a rig (borrowed; it must live as long as the builder, e.g. on
/// the same character) and whether it is evaluated.
struct RigLayer {
    Rig* rig = nullptr;
    bool active = true;
};

/// Evaluates its layers in order, every frame after the animation step and before rendering,
/// once the rig service has built it. Placed on the character (the root of the bones).
///
///     auto& builder = character.AddComponent<platform::RigBuilder>();
///     builder.layers = {{&legs}, {&arms}};
///     platform::RigService& rigs = screen.rigs;  // given by the composition root
///     rigs.Build(builder);
///     rigs.Rebind(character);
class RigBuilder : public Cloneable<RigBuilder> {
public:
    std::vector<RigLayer> layers;
    /// Set by RigService::Build; a copy of the object starts unbuilt.
    bool built = false;

    RigBuilder() = default;
    RigBuilder(const RigBuilder& other) : Cloneable(other), layers(other.layers) {}

    void OnCloned(const CloneMap& map) override {
        for (RigLayer& layer : layers) layer.rig = map.Remap(layer.rig);
    }
};

/// Builds and evaluates constraint rigs. Main thread only. The composition root hands it to
/// the screens that rig characters.
///
/// Evaluation of a built builder (each frame, after LateUpdate and before the scene is drawn,
/// while the builder is active and enabled): for each active layer whose rig is active and
/// enabled, each enabled constraint first gets its bones' rest rotations back (the animation
/// step), then solves, and its result is blended over the rest pose by its weight.
class RigService {
public:
    virtual ~RigService() = default;

    /// Reads the rest pose of every constraint of the builder's layers and marks it built.
    /// Layers without a rig are skipped.
    virtual void Build(RigBuilder& builder) = 0;
    /// The animator rebinding: re-reads the rest poses of every constraint of the built rig
    /// builders on `character` and its descendants (after the bones were moved by hand).
    virtual void Rebind(GameObject& character) = 0;
    /// Evaluates one builder now (the frame does it by itself; tests and tools call this).
    virtual void Evaluate(RigBuilder& builder) = 0;

protected:
    RigService() = default;
};

}  // namespace platform
