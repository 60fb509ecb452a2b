// Lifecycle bookkeeping, deferred destruction, object copies and scene loads.
#include "engine/scene/scene_runtime.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <typeinfo>
#include <unordered_map>

#include "platform/log.h"
#include "platform/tasks.h"

namespace engine::scene {

using platform::Component;
using Lifecycle = platform::detail::ComponentLifecycle;

namespace {

// Bounds the destroy/load passes of one AFTER_RENDER: OnDestroy handlers that keep destroying
// or scenes that load each other would otherwise spin forever.
constexpr int MAX_END_OF_FRAME_PASSES = 64;

// The demangler returns a malloc'ed buffer, or null on failure, in which case the mangled name is
// used. Freeing null is harmless.
std::string TypeName(const Component& component) {
    const char* mangled = typeid(component).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    return name;
}

// Runs one lifecycle step; a throwing step is logged and the frame carries on.
template <typename Step>
void RunStep(Component& component, const char* stepName, Step step) {
    try {
        step(component);
    } catch (const std::exception& e) {
        platform::LogError(std::string(stepName) + " of " + TypeName(component) + " on '" +
                component.gameObject().name() + "' failed: " + e.what());
    } catch (...) {
        platform::LogError(std::string(stepName) + " of " + TypeName(component) + " on '" +
                component.gameObject().name() + "' failed with an unknown exception");
    }
}

// Gives the part after the last slash: "levels/Harbour" becomes "Harbour", and a path without a
// slash is returned whole. The result views the caller's characters and must not outlive them.
std::string_view ShortName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The downcast holds because Attach and CopyTree, which set the owner, both pass a SceneObject.
SceneObject& OwnerOf(const Component& component) {
    return static_cast<SceneObject&>(component.gameObject());
}

}  // namespace

// Links originals to their copies during one Instantiate, so that OnCloned can look up the
// counterpart of a reference. A lookup gives null for whatever lies outside the copied tree.
class SceneRuntime::CopyMap final : public platform::CloneMap {
public:
    platform::GameObject* FindCopy(const platform::GameObject* original) const override {
        auto it = objects.find(original);
        return it == objects.end() ? nullptr : it->second;
    }
    Component* FindCopy(const Component* original) const override {
        auto it = components.find(original);
        return it == components.end() ? nullptr : it->second;
    }

    std::unordered_map<const platform::GameObject*, platform::GameObject*> objects;
    std::unordered_map<const Component*, Component*> components;
    // Keeps creation order, parents before children, which the unordered maps lose; OnCloned runs
    // in this order.
    std::vector<Component*> copies;
};

SceneRuntime::SceneRuntime(platform::SceneContext context) : context_(context) {}

SceneRuntime::~SceneRuntime() {
    // Iterates over a copy because TearDown erases from roots_. The objects themselves stay
    // allocated until objects_ is cleared, so the copied pointers remain valid.
    for (TransformNode* root : std::vector<TransformNode*>(roots_)) {
        if (!root->owner().dead_) TearDown(root->owner());
    }
    EndTasksOfDestroyedObjects();
    components_.clear();
    roots_.clear();
    objects_.clear();
}

// Scenes ----------------------------------------------------------------------------------

void SceneRuntime::RegisterScene(std::string path, SceneBuilder builder) {
    if (path.empty()) throw std::invalid_argument("failed to register a scene: empty path");
    // Registering the same path again replaces the earlier builder.
    scenes_[std::move(path)] = std::move(builder);
}

// An exact path wins over a short name; among several paths with the same short name the first in
// iteration order is taken. The result points at the key inside scenes_, so callers that keep it
// copy the string.
const std::string* SceneRuntime::ResolveScene(std::string_view pathOrName) const {
    if (pathOrName.empty()) return nullptr;
    auto exact = scenes_.find(pathOrName);
    if (exact != scenes_.end()) return &exact->first;
    for (const auto& [path, builder] : scenes_) {
        if (ShortName(path) == pathOrName) return &path;
    }
    return nullptr;
}

bool SceneRuntime::HasScene(std::string_view pathOrName) const {
    return ResolveScene(pathOrName) != nullptr;
}

// Only queues the load. It runs in AFTER_RENDER, or at the end of a LoadSceneNow that comes first.
// An unknown name throws here, at the caller, instead of failing later.
void SceneRuntime::LoadScene(std::string_view pathOrName, platform::LoadSceneMode mode) {
    const std::string* path = ResolveScene(pathOrName);
    if (!path) {
        throw std::invalid_argument("failed to load scene '" + std::string(pathOrName) +
                "': no such scene is registered");
    }
    pendingLoads_.push_back({*path, mode});
}

Status SceneRuntime::LoadSceneNow(std::string_view pathOrName, platform::LoadSceneMode mode) {
    // A load destroys and frees objects, while a running phase still walks raw component pointers
    // in scratch_.
    if (inPhase_) {
        return {StatusCode::FAILED_PRECONDITION,
                "failed to load scene '" + std::string(pathOrName) +
                        "' at once: a frame phase is running"};
    }
    const std::string* path = ResolveScene(pathOrName);
    if (!path) {
        return NotFound("failed to load scene '" + std::string(pathOrName) +
                "': no such scene is registered");
    }
    RunLoad({*path, mode});
    // The builder may itself have destroyed objects or asked for further loads; both are finished
    // before returning, along with loads queued earlier.
    ProcessDestruction();
    RunPendingLoads();
    return Status::Ok();
}

// A SINGLE load first destroys the roots not marked as surviving, templates included, and
// completes their teardown before the builder runs, so the old scene's OnDestroy precedes the new
// scene's first Awake. Other modes add to what is there and leave activeScene_ as it is.
void SceneRuntime::RunLoad(const PendingLoad& load) {
    if (load.mode == platform::LoadSceneMode::SINGLE) {
        for (TransformNode* root : std::vector<TransformNode*>(roots_)) {
            SceneObject& object = root->owner();
            if (!object.survivesLoads_ && !object.dead_) Destroy(object);
        }
        ProcessDestruction();
        activeScene_ = load.path;
    }
    auto it = scenes_.find(load.path);
    if (it == scenes_.end()) return;  // unregistered since the request; nothing to build
    // Running a copy keeps the function alive if the builder registers its own path again.
    SceneBuilder builder = it->second;
    try {
        builder(*this);
    } catch (const std::exception& e) {
        platform::LogError("failed to build scene '" + load.path + "': " + e.what());
    }
    platform::LogInfo(
            "scene loaded: " + load.path + " (" + std::to_string(objects_.size()) + " objects)");
    sceneLoaded_.Invoke(load.path);
}

void SceneRuntime::RunPendingLoads() {
    for (int pass = 0; pass < MAX_END_OF_FRAME_PASSES && !pendingLoads_.empty(); ++pass) {
        std::vector<PendingLoad> loads;
        // Taking the queue out first lets RunLoad append new requests without disturbing this
        // loop; they are handled in the next pass.
        loads.swap(pendingLoads_);
        for (const PendingLoad& load : loads) {
            RunLoad(load);
            ProcessDestruction();
        }
    }
    if (!pendingLoads_.empty()) {
        platform::LogError("scene loads keep requesting further loads; " +
                std::to_string(pendingLoads_.size()) + " left for the next frame");
    }
}

// Objects ---------------------------------------------------------------------------------

SceneObject& SceneRuntime::NewObject(std::string name, bool isRect, TransformNode* parent) {
    // TearDown has already listed the tree it will destroy, so a child added now would be missed
    // and left under a dead parent. A parent merely waiting for destruction is accepted, since its
    // children are listed later.
    if (parent && (parent->owner().destroying_ || parent->owner().dead_)) {
        throw std::invalid_argument("failed to create '" + name + "': its parent '" +
                parent->owner().name() + "' is being destroyed");
    }
    objects_.push_back(
            std::make_unique<SceneObject>(*this, std::move(name), isRect, nextSerial_++));
    // The reference survives later growth of objects_, which moves the owning pointers and not the
    // objects. The object starts inactive until RefreshActivation is called for it.
    SceneObject& object = *objects_.back();
    if (parent) {
        object.node().LinkParent(parent, parent->childCount());
    } else {
        object.node().LinkParent(nullptr, 0);
        roots_.push_back(&object.node());
    }
    return object;
}

platform::GameObject& SceneRuntime::CreateObject(std::string name, platform::Transform* parent) {
    SceneObject& object = NewObject(std::move(name), false, static_cast<TransformNode*>(parent));
    RefreshActivation(object);
    return object;
}

platform::GameObject& SceneRuntime::CreateUIObject(std::string name, platform::Transform* parent) {
    SceneObject& object = NewObject(std::move(name), true, static_cast<TransformNode*>(parent));
    RefreshActivation(object);
    return object;
}

// No activation follows: templateRoot_ holds the whole tree inactive, so components attached to it
// get no Awake until a copy of it is instantiated.
platform::GameObject& SceneRuntime::CreateTemplate(std::string name, bool uiObject) {
    SceneObject& object = NewObject(std::move(name), uiObject, nullptr);
    object.templateRoot_ = true;
    return object;
}

// Copies depth first, registering each object and component in the map. Nothing wakes up on the
// way, because the copy's root is held inactive by constructing_ and its descendants follow their
// parent. The template flag is not copied, which is what lets a copy of a template become active.
SceneObject& SceneRuntime::CopyTree(
        const SceneObject& original, TransformNode* parent, CopyMap& map) {
    SceneObject& copy = NewObject(original.name(), original.node().isRect(), parent);
    copy.constructing_ = parent == nullptr;
    copy.layer_ = original.layer_;
    copy.activeSelf_ = original.activeSelf_;
    copy.node().CopyLocalFrom(original.node());
    map.objects[&original] = &copy;
    for (const auto& component : original.components_) {
        // A component already marked for destruction would otherwise come back to life in the
        // copy.
        if (Lifecycle::Has(*component, Lifecycle::DESTROY_PENDING)) continue;
        std::unique_ptr<Component> clone = component->Clone();
        if (!clone) {
            platform::LogError("failed to copy component " + TypeName(*component) + " of '" +
                    original.name() + "': the component has no clone hook");
            continue;
        }
        Lifecycle::SetOwner(*clone, &copy);
        map.components[component.get()] = clone.get();
        map.copies.push_back(clone.get());
        // The raw pointers must be taken before the move below, which empties clone.
        components_.push_back(clone.get());
        copy.components_.push_back(std::move(clone));
    }
    for (const TransformNode* child : original.node().children()) {
        if (child->owner().dead_) continue;
        CopyTree(child->owner(), &copy.node(), map);
    }
    return copy;
}

platform::GameObject& SceneRuntime::Instantiate(
        const platform::GameObject& original, platform::Transform* parent) {
    const auto& source = static_cast<const SceneObject&>(original);
    if (source.dead_) {
        throw std::invalid_argument("failed to copy '" + source.name() + "': it was destroyed");
    }
    CopyMap map;
    // The tree is built without a parent even if one was given. If that parent lies inside the
    // original, linking the copy at once would make CopyTree meet its own output among the
    // children it is copying.
    SceneObject& copy = CopyTree(source, nullptr, map);
    copy.constructing_ = true;
    // Runs after the whole tree exists, so a component can also find copies that were made later
    // than itself.
    for (Component* component : map.copies) {
        RunStep(*component, "OnCloned", [&](Component& c) { c.OnCloned(map); });
    }
    // The copy gets its final parent while still held inactive. Activation below then takes that
    // parent's state into account, and Awake sees the object in its place.
    if (parent) Reparent(copy.node(), static_cast<TransformNode*>(parent));
    copy.constructing_ = false;
    RefreshActivation(copy);
    return copy;
}

// Keeps the rule that roots_ lists the nodes without a parent. The node goes to the end of its new
// siblings. Activation is not refreshed here; Instantiate does that afterwards.
void SceneRuntime::Reparent(TransformNode& node, TransformNode* parent) {
    if (!node.parentNode()) std::erase(roots_, &node);
    node.UnlinkParent();
    if (parent) {
        node.LinkParent(parent, parent->childCount());
    } else {
        node.LinkParent(nullptr, 0);
        roots_.push_back(&node);
    }
}

// The index counts positions after the node has been taken out: in A, B, C, moving A to 2 gives B,
// C, A. For roots a larger index is clamped to the end.
void SceneRuntime::MoveSibling(TransformNode& node, std::size_t index) {
    TransformNode* parent = node.parentNode();
    if (parent) {
        node.UnlinkParent();
        node.LinkParent(parent, index);
        return;
    }
    std::erase(roots_, &node);
    index = std::min(index, roots_.size());
    roots_.insert(roots_.begin() + static_cast<std::ptrdiff_t>(index), &node);
}

// The mark goes on the root because RunLoad looks at roots alone. If the object is later moved to
// another tree, that tree's root decides.
void SceneRuntime::DontDestroyOnLoad(platform::GameObject& object) {
    TransformNode* node = &static_cast<SceneObject&>(object).node();
    while (node->parentNode()) node = node->parentNode();
    node->owner().survivesLoads_ = true;
}

platform::GameObject* SceneRuntime::FindObject(std::string_view name) const {
    if (name.empty()) return nullptr;
    std::size_t slash = name.find('/');
    if (slash != std::string_view::npos) {
        std::string_view rootName = name.substr(0, slash);
        // For "A/B/C" the root must be called A and "B/C" is searched below it. When the match is
        // missing or inactive, the next root with the same name is tried.
        for (TransformNode* root : roots_) {
            SceneObject& object = root->owner();
            if (object.templateRoot_ || object.dead_ || object.name() != rootName) continue;
            platform::Transform* found = root->Find(name.substr(slash + 1));
            if (found && found->gameObject().activeInHierarchy()) return &found->gameObject();
        }
        return nullptr;
    }
    std::vector<const TransformNode*> stack;
    // Pushing in reverse makes the stack yield roots and children in sibling order, parents first,
    // so the first match in hierarchy order is returned.
    for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) stack.push_back(*it);
    while (!stack.empty()) {
        const TransformNode* node = stack.back();
        stack.pop_back();
        SceneObject& object = node->owner();
        // An inactive object has no active descendants, so its whole subtree is skipped; this also
        // leaves out templates.
        if (!object.activeInHierarchy_) continue;
        if (object.name() == name) return &object;
        const auto& children = node->children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return nullptr;
}

std::vector<platform::GameObject*> SceneRuntime::rootObjects() const {
    std::vector<platform::GameObject*> roots;
    for (TransformNode* root : roots_) {
        SceneObject& object = root->owner();
        if (!object.templateRoot_ && !object.dead_) roots.push_back(&object);
    }
    return roots;
}

// Lifecycle -------------------------------------------------------------------------------

void SceneRuntime::Attach(SceneObject& object, std::unique_ptr<Component> component) {
    Component& ref = *component;
    Lifecycle::SetOwner(ref, &object);
    object.components_.push_back(std::move(component));
    components_.push_back(&ref);
    // On an inactive object the component just waits: RefreshActivation wakes it when the object
    // becomes active.
    if (object.activeInHierarchy_) ActivateComponent(object, ref);
}

// Brings a component as far as its state allows: Awake once in its life, even when it is disabled,
// then OnEnable if it is enabled. The flags are set before the steps run, so a step that throws or
// re-enters this method is not run twice.
void SceneRuntime::ActivateComponent(SceneObject& object, Component& component) {
    if (Lifecycle::Has(component, Lifecycle::DESTROY_PENDING)) return;
    if (!Lifecycle::Has(component, Lifecycle::AWOKEN)) {
        Lifecycle::Set(component, Lifecycle::AWOKEN);
        RunStep(component, "Awake", Lifecycle::Awake);
        // Awake may have switched the object off; OnEnable must then wait for the next activation.
        if (!object.activeInHierarchy_) return;
    }
    if (component.enabled() && !Lifecycle::Has(component, Lifecycle::ENABLED_CALLED)) {
        Lifecycle::Set(component, Lifecycle::ENABLED_CALLED);
        RunStep(component, "OnEnable", Lifecycle::OnEnable);
    }
}

// ENABLED_CALLED pairs the two steps: OnDisable runs only after an OnEnable, and a second call
// does nothing.
void SceneRuntime::DeactivateComponent(Component& component) {
    if (!Lifecycle::Has(component, Lifecycle::ENABLED_CALLED)) return;
    Lifecycle::Clear(component, Lifecycle::ENABLED_CALLED);
    RunStep(component, "OnDisable", Lifecycle::OnDisable);
}

void SceneRuntime::RefreshActivation(SceneObject& object) {
    TransformNode* parent = object.node().parentNode();
    bool parentActive = parent ? parent->owner().activeInHierarchy_ : true;
    // Active means that the object and its parents want it and nothing holds it back: not a
    // template, not a copy being assembled, not in teardown.
    bool active = object.activeSelf_ && parentActive && !object.templateRoot_ &&
            !object.constructing_ && !object.destroying_;
    // Descendants depend on this object only through activeInHierarchy_, so with no change here
    // there is nothing to do below.
    if (active == object.activeInHierarchy_) return;
    object.activeInHierarchy_ = active;
    // Index loops: steps may add components; they may also flip the object's state, in
    // which case the nested refresh has done the work and this pass stops.
    for (std::size_t i = 0; i < object.components_.size(); ++i) {
        if (object.activeInHierarchy_ != active) break;
        Component& component = *object.components_[i];
        if (active) {
            ActivateComponent(object, component);
        } else {
            DeactivateComponent(component);
        }
    }
    // Steps run for one child can add, move or reorder others, so the loop uses a copy and skips
    // children that have left this parent meanwhile.
    std::vector<TransformNode*> children = object.node().children();
    for (TransformNode* child : children) {
        if (child->parentNode() == &object.node()) RefreshActivation(child->owner());
    }
}

void SceneRuntime::OnComponentEnabledChanged(SceneObject& object, Component& component) {
    if (!object.activeInHierarchy_ || Lifecycle::Has(component, Lifecycle::DESTROY_PENDING)) {
        return;
    }
    if (component.enabled()) {
        // A component not yet awake is left to the activation pass under way. For example, if the
        // first component's Awake enables the second, the pass wakes the second when it gets
        // there.
        if (Lifecycle::Has(component, Lifecycle::AWOKEN)) {
            ActivateComponent(object, component);
        }
    } else {
        DeactivateComponent(component);
    }
}

void SceneRuntime::RunPhase(platform::FramePhase phase) {
    // A nested phase would overwrite scratch_ under the loop that is walking it.
    if (inPhase_) {
        platform::LogError("scene phase run from inside a scene phase; ignored");
        return;
    }
    inPhase_ = true;
    RunPhaseSteps(phase);
    inPhase_ = false;
}

void SceneRuntime::RunPhaseSteps(platform::FramePhase phase) {
    switch (phase) {
        case platform::FramePhase::FIXED_UPDATE:
        case platform::FramePhase::RENDER:
        case platform::FramePhase::END_OF_FRAME:
            return;
        case platform::FramePhase::UPDATE: {
            // Steps may attach components, which could reallocate components_, so the loops walk a
            // snapshot. Newcomers get their Start in the next frame. The pointers stay valid
            // because destroyed components are not freed before AFTER_RENDER.
            scratch_ = components_;
            for (Component* c : scratch_) {
                // A component that is disabled or inactive now is not marked, so its Start comes
                // in the first UPDATE that finds it active.
                if (Lifecycle::Has(*c, Lifecycle::STARTED) || !c->isActiveAndEnabled() ||
                        c->isDestroyed() || OwnerOf(*c).destroyPending_) {
                    continue;
                }
                Lifecycle::Set(*c, Lifecycle::STARTED);
                RunStep(*c, "Start", Lifecycle::Start);
            }
            // A separate loop, so that every Start of this frame comes before the first Update.
            // The state is checked again because any earlier step may have disabled or destroyed
            // the component.
            for (Component* c : scratch_) {
                if (!Lifecycle::Has(*c, Lifecycle::STARTED) || !c->isActiveAndEnabled() ||
                        c->isDestroyed() || OwnerOf(*c).destroyPending_) {
                    continue;
                }
                RunStep(*c, "Update", Lifecycle::Update);
            }
            return;
        }
        case platform::FramePhase::LATE_UPDATE: {
            // This new snapshot includes components attached during UPDATE, but the STARTED check
            // holds them back until they have had their Start.
            scratch_ = components_;
            for (Component* c : scratch_) {
                if (!Lifecycle::Has(*c, Lifecycle::STARTED) || !c->isActiveAndEnabled() ||
                        c->isDestroyed() || OwnerOf(*c).destroyPending_) {
                    continue;
                }
                RunStep(*c, "LateUpdate", Lifecycle::LateUpdate);
            }
            return;
        }
        case platform::FramePhase::AFTER_RENDER:
            // Destruction requested during the frame is completed before the queued loads begin to
            // build.
            ProcessDestruction();
            RunPendingLoads();
            return;
    }
    Unreachable();
}

// Destruction -----------------------------------------------------------------------------

void SceneRuntime::Destroy(platform::GameObject& object) {
    auto& target = static_cast<SceneObject&>(object);
    if (target.destroyPending_) return;
    // The whole subtree is marked at once, so its components get no further Start, Update or
    // LateUpdate this frame. OnDisable and OnDestroy wait for ProcessDestruction, and only the top
    // object is queued because TearDown walks the rest.
    std::vector<SceneObject*> stack{&target};
    while (!stack.empty()) {
        SceneObject* current = stack.back();
        stack.pop_back();
        current->destroyPending_ = true;
        for (TransformNode* child : current->node().children()) stack.push_back(&child->owner());
    }
    destroyQueue_.push_back(&target);
}

void SceneRuntime::Destroy(Component& component) {
    if (Lifecycle::Has(component, Lifecycle::DESTROY_PENDING)) return;
    Lifecycle::Set(component, Lifecycle::DESTROY_PENDING);
    componentDestroyQueue_.push_back(&component);
}

// Works in stages over the subtree, parents first: mark everything, run OnDisable, then for each
// object cancel its token and run OnDestroy. Memory is not released here; Sweep does that, so
// handlers can still reach the other objects of the tree.
void SceneRuntime::TearDown(SceneObject& root) {
    std::vector<SceneObject*> tree;
    std::vector<SceneObject*> stack{&root};
    while (!stack.empty()) {
        SceneObject* current = stack.back();
        stack.pop_back();
        if (current->dead_) continue;
        tree.push_back(current);
        current->destroyPending_ = true;
        current->destroying_ = true;
        const auto& children = current->node().children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            stack.push_back(&(*it)->owner());
        }
    }
    // OnDisable for everything that was active (the refresh walks the whole subtree).
    RefreshActivation(root);
    for (SceneObject* object : tree) {
        object->cancel_.Cancel();
        // Indexed because OnDestroy may attach components to this object; the loop reaches those
        // too.
        for (std::size_t i = 0; i < object->components_.size(); ++i) {
            Component& component = *object->components_[i];
            if (Lifecycle::Has(component, Lifecycle::DESTROYED)) continue;
            // Has no effect where the refresh above already ran OnDisable, and catches components
            // it did not reach.
            DeactivateComponent(component);
            Lifecycle::Set(component, Lifecycle::DESTROYED | Lifecycle::DESTROY_PENDING);
            // A component that never had Awake, such as one in a template, gets no OnDestroy
            // either.
            if (Lifecycle::Has(component, Lifecycle::AWOKEN)) {
                RunStep(component, "OnDestroy", Lifecycle::OnDestroy);
            }
        }
        object->dead_ = true;
    }
    if (!root.node().parentNode()) std::erase(roots_, &root.node());
    // Only the top node leaves its parent; the dead nodes below stay linked to each other until
    // they are freed together.
    root.node().UnlinkParent();
    sweepNeeded_ = true;
}

// Handlers can request more destruction while this runs. Both queues are swapped out first, so
// such requests land in the next pass, and what remains after the last pass stays queued for a
// later call.
void SceneRuntime::ProcessDestruction() {
    for (int pass = 0; pass < MAX_END_OF_FRAME_PASSES; ++pass) {
        if (componentDestroyQueue_.empty() && destroyQueue_.empty()) break;
        std::vector<Component*> components;
        components.swap(componentDestroyQueue_);
        for (Component* component : components) {
            if (Lifecycle::Has(*component, Lifecycle::DESTROYED)) continue;
            DeactivateComponent(*component);
            Lifecycle::Set(*component, Lifecycle::DESTROYED);
            if (Lifecycle::Has(*component, Lifecycle::AWOKEN)) {
                RunStep(*component, "OnDestroy", Lifecycle::OnDestroy);
            }
            sweepNeeded_ = true;
        }
        std::vector<SceneObject*> objects;
        objects.swap(destroyQueue_);
        for (SceneObject* object : objects) {
            // An object queued on its own may already have gone with a parent that was destroyed
            // after it was queued but torn down earlier in this pass.
            if (!object->dead_) TearDown(*object);
        }
    }
    Sweep();
}

void SceneRuntime::EndTasksOfDestroyedObjects() {
    // Tasks started with a destroyed object's token must end while its components still exist,
    // so that their locals never outlive what they point at.
    if (context_.tasks) context_.tasks->EndCancelledTasks();
}

void SceneRuntime::Sweep() {
    if (!sweepNeeded_) return;
    sweepNeeded_ = false;
    EndTasksOfDestroyedObjects();
    // The order matters: the predicate reads each component, so the raw pointers must leave
    // components_ before the owners free what they point at.
    std::erase_if(
            components_, [](Component* c) { return Lifecycle::Has(*c, Lifecycle::DESTROYED); });
    for (auto& object : objects_) {
        // Dead objects take their components with them in the last step, so only living ones need
        // single components removed.
        if (object->dead_) continue;
        std::erase_if(object->components_, [](const std::unique_ptr<Component>& c) {
            return Lifecycle::Has(*c, Lifecycle::DESTROYED);
        });
    }
    std::erase_if(objects_, [](const std::unique_ptr<SceneObject>& o) { return o->dead_; });
}

}  // namespace engine::scene
