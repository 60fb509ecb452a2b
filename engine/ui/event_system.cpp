// Raycasting against canvases and pointer event routing.
#include "engine/ui/event_system.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <type_traits>

#include "platform/log.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/input_field.h"
#include "platform/ui/layout.h"

namespace engine::ui {

using platform::GameObject;
using platform::Vector2;
namespace pui = platform::ui;

namespace {

// Roles of a component, found with run-time type checks once and cached in the component.
enum : std::uint32_t {
    // Each role is its own bit, so one component can carry several and a search tests them with a
    // single AND. A new handler type needs a bit here, a cast in Roles and a branch in RoleOf.
    ROLE_GRAPHIC = 1u << 0,
    ROLE_MASK = 1u << 1,
    ROLE_CANVAS = 1u << 2,
    ROLE_POINTER_DOWN = 1u << 3,
    ROLE_POINTER_UP = 1u << 4,
    ROLE_POINTER_CLICK = 1u << 5,
    ROLE_BEGIN_DRAG = 1u << 6,
    ROLE_DRAG = 1u << 7,
    ROLE_END_DRAG = 1u << 8,
    ROLE_SCROLL = 1u << 9,
};

// Answers from the value cached in the component; the first call runs the casts and stores the
// result. An object's dynamic type is fixed once it is built, so the cache is never cleared here.
std::uint32_t Roles(const platform::Component& c) {
    using Lifecycle = platform::detail::ComponentLifecycle;
    std::uint32_t& roles = Lifecycle::UiRoles(c);
    if (roles != Lifecycle::UI_ROLES_UNKNOWN) return roles;
    std::uint32_t found = 0;
    if (dynamic_cast<const pui::Graphic*>(&c)) found |= ROLE_GRAPHIC;
    if (dynamic_cast<const pui::Mask*>(&c)) found |= ROLE_MASK;
    if (dynamic_cast<const pui::Canvas*>(&c)) found |= ROLE_CANVAS;
    if (dynamic_cast<const pui::PointerDownHandler*>(&c)) found |= ROLE_POINTER_DOWN;
    if (dynamic_cast<const pui::PointerUpHandler*>(&c)) found |= ROLE_POINTER_UP;
    if (dynamic_cast<const pui::PointerClickHandler*>(&c)) found |= ROLE_POINTER_CLICK;
    if (dynamic_cast<const pui::BeginDragHandler*>(&c)) found |= ROLE_BEGIN_DRAG;
    if (dynamic_cast<const pui::DragHandler*>(&c)) found |= ROLE_DRAG;
    if (dynamic_cast<const pui::EndDragHandler*>(&c)) found |= ROLE_END_DRAG;
    if (dynamic_cast<const pui::ScrollHandler*>(&c)) found |= ROLE_SCROLL;
    roles = found;
    return roles;
}

template <typename H>
constexpr std::uint32_t RoleOf() {
    if constexpr (std::is_same_v<H, pui::PointerDownHandler>) return ROLE_POINTER_DOWN;
    if constexpr (std::is_same_v<H, pui::PointerUpHandler>) return ROLE_POINTER_UP;
    if constexpr (std::is_same_v<H, pui::PointerClickHandler>) return ROLE_POINTER_CLICK;
    if constexpr (std::is_same_v<H, pui::BeginDragHandler>) return ROLE_BEGIN_DRAG;
    if constexpr (std::is_same_v<H, pui::DragHandler>) return ROLE_DRAG;
    if constexpr (std::is_same_v<H, pui::EndDragHandler>) return ROLE_END_DRAG;
    if constexpr (std::is_same_v<H, pui::ScrollHandler>) return ROLE_SCROLL;
    // A handler type without a branch above gets no bit, so FindHandler and Execute would match
    // nothing for it.
    return 0;
}

// The nearest object from `start` up whose active components include a handler of type H.
template <typename H>
GameObject* FindHandler(GameObject* start) {
    for (platform::Transform* t = start ? &start->transform() : nullptr; t; t = t->parent()) {
        GameObject& object = t->gameObject();
        for (std::size_t i = 0; i < object.componentCount(); ++i) {
            platform::Component& c = object.componentAt(i);
            if ((Roles(c) & RoleOf<H>()) && c.isActiveAndEnabled() && !c.isDestroyed()) {
                return &object;
            }
        }
    }
    return nullptr;
}

// Calls `call` on every active handler of type H on `object`.
template <typename H, typename Call>
void Execute(GameObject* object, const char* what, Call call) {
    if (!object) return;
    for (std::size_t i = 0; i < object->componentCount(); ++i) {
        platform::Component& c = object->componentAt(i);
        if (!(Roles(c) & RoleOf<H>()) || !c.isActiveAndEnabled() || c.isDestroyed()) continue;
        H* handler = dynamic_cast<H*>(&c);
        if (!handler) continue;
        try {
            call(*handler);
        } catch (const std::exception& e) {
            platform::LogError(
                    std::string(what) + " handler on '" + object->name() + "' failed: " + e.what());
        }
    }
}

struct CanvasEntry {
    pui::Canvas* canvas;
    std::size_t order;
};

// Depth-first walk collecting raycast targets in draw order.
void CollectHits(GameObject& object, Vector2 point, std::vector<GameObject*>& hits) {
    if (!object.activeInHierarchy()) return;
    const platform::RectTransform* rect = object.rectTransform();
    bool inside = rect && rect->ContainsScreenPoint(point);
    bool hit = false;
    bool clips = false;
    for (std::size_t i = 0; i < object.componentCount(); ++i) {
        platform::Component& c = object.componentAt(i);
        std::uint32_t roles = Roles(c);
        if (roles == 0 || c.isDestroyed()) continue;
        if (roles & ROLE_GRAPHIC) {
            // Several graphics on one object still make one hit, because only a flag is set here
            // and the object is pushed once after the loop.
            hit = hit ||
                    (inside && c.isActiveAndEnabled() &&
                            static_cast<pui::Graphic&>(c).raycastTarget());
        }
        if (roles & ROLE_MASK) clips = clips || c.isActiveAndEnabled();
        // Leaves before the push below, so a hit already found on this object is dropped together
        // with its whole subtree.
        if ((roles & ROLE_CANVAS) && !c.enabled()) return;  // a nested canvas switched off
    }
    // Pushed before the children, which are drawn over their parent; RaycastAll relies on this
    // order when it reverses the list.
    if (hit) hits.push_back(&object);
    if (clips && !inside) return;
    const platform::Transform& t = object.transform();
    for (std::size_t i = 0; i < t.childCount(); ++i) {
        CollectHits(t.GetChild(i).gameObject(), point, hits);
    }
}

// Root canvases of the tree under `object` (a canvas below a canvas belongs to the outer one).
void CollectCanvases(GameObject& object, std::vector<CanvasEntry>& canvases) {
    if (!object.activeInHierarchy()) return;
    for (std::size_t i = 0; i < object.componentCount(); ++i) {
        platform::Component& c = object.componentAt(i);
        if (!(Roles(c) & ROLE_CANVAS) || c.isDestroyed()) continue;
        auto& canvas = static_cast<pui::Canvas&>(c);
        if (canvas.isActiveAndEnabled() &&
                canvas.renderMode == pui::RenderMode::SCREEN_SPACE_OVERLAY) {
            canvases.push_back({&canvas, canvases.size()});
        }
        // Stops at the first canvas that is not destroyed, whether or not it was collected.
        // Canvases below it are left to CollectHits, and a root canvas that is off or in another
        // render mode hides everything under it.
        return;
    }
    const platform::Transform& t = object.transform();
    for (std::size_t i = 0; i < t.childCount(); ++i) {
        CollectCanvases(t.GetChild(i).gameObject(), canvases);
    }
}

}  // namespace

EventSystem::EventSystem(platform::SceneManager& scenes, const platform::Input& input)
        : scenes_(scenes), input_(input) {}

// Stores the object's cancellation token next to the pointer. ObjectRef::get() asks the token
// first and returns null once it is cancelled, so a pointer kept across frames is not handed out
// after that.
EventSystem::ObjectRef EventSystem::Ref(GameObject* object) {
    ObjectRef ref;
    ref.object = object;
    if (object) ref.token = object->cancellationToken();
    return ref;
}

// Gathers hits in draw order, bottom to top, and reverses them at the end. If a canvas with
// sortingOrder 0 gives a panel and its button and a canvas with order 1 gives a popup, the hits
// are panel, button, popup and the result is popup, button, panel.
std::vector<GameObject*> EventSystem::RaycastAll(Vector2 screenPoint) const {
    std::vector<CanvasEntry> canvases;
    for (GameObject* root : scenes_.rootObjects()) CollectCanvases(*root, canvases);
    // Stability matters: canvases with equal sortingOrder keep the order in which the tree walk
    // met them.
    std::stable_sort(
            canvases.begin(), canvases.end(), [](const CanvasEntry& a, const CanvasEntry& b) {
                return a.canvas->sortingOrder < b.canvas->sortingOrder;
            });
    std::vector<GameObject*> hits;
    for (const CanvasEntry& entry : canvases) {
        CollectHits(entry.canvas->gameObject(), screenPoint, hits);
    }
    std::reverse(hits.begin(), hits.end());
    return hits;
}

GameObject* EventSystem::Raycast(Vector2 screenPoint) const {
    std::vector<GameObject*> hits = RaycastAll(screenPoint);
    return hits.empty() ? nullptr : hits.front();
}

// Called when a finger goes down, with the new press holder. A press on nothing passes null and so
// also takes the focus away; a press on the focused field itself leaves its editing state alone.
void EventSystem::FocusFrom(GameObject* pressed) {
    GameObject* focused = focused_.get();
    if (!focused || focused == pressed) return;
    if (auto* field = focused->GetComponent<pui::InputField>()) field->DeactivateInputField();
    focused_ = {};
}

// Touches run first, so a field clicked in this frame can already take this frame's keys and
// typing. Keys run before typed characters, so characters that arrive together with Tab go to the
// field that Tab reached.
void EventSystem::Process() {
    for (int i = 0; i < input_.touchCount(); ++i) HandleTouch(input_.GetTouch(i));
    if (const Vector2 wheel = input_.mouseScrollDelta(); wheel != Vector2(0.0f)) {
        pui::PointerEventData data;
        data.pointerId = -1;  // the mouse
        data.position = input_.mousePosition();
        data.scrollDelta = wheel;
        data.hitObject = Raycast(data.position);
        Execute<pui::ScrollHandler>(FindHandler<pui::ScrollHandler>(data.hitObject), "scroll",
                [&](pui::ScrollHandler& h) { h.OnScroll(data); });
    }
    for (const platform::KeyPress& key : input_.keysPressed()) {
        if (key.key == platform::Key::TAB) {
            MoveFocus(key.shift);
            continue;
        }
        GameObject* focused = focused_.get();
        auto* field = focused ? focused->GetComponent<pui::InputField>() : nullptr;
        if (field && field->isFocused()) field->ProcessKey(key, clipboard_);
    }
    GameObject* focused = focused_.get();
    auto* field = focused ? focused->GetComponent<pui::InputField>() : nullptr;
    // Also reached when the focused object was destroyed or its field gave up the focus by itself;
    // the stale reference is dropped and this frame's characters are discarded.
    if (!field || !field->isFocused()) {
        focused_ = {};
        return;
    }
    std::string_view typed = input_.inputString();
    if (!typed.empty()) field->ProcessTyping(typed);
}

void EventSystem::MoveFocus(bool backwards) {
    struct Candidate {
        pui::InputField* field;
        Vector2 topLeft;
    };
    std::vector<Candidate> fields;
    for (GameObject* root : scenes_.rootObjects()) {
        if (!root->activeInHierarchy()) continue;
        for (pui::InputField* field : root->GetComponentsInChildren<pui::InputField>()) {
            const platform::RectTransform* rect = field->gameObject().rectTransform();
            if (!field->IsInteractable() || !rect) continue;
            const auto corners = rect->GetWorldCorners();
            fields.push_back({field, {corners[1].x, corners[1].y}});
        }
    }
    if (fields.empty()) return;
    // Reading order: rows from the top (y grows upwards), then from the left.
    std::stable_sort(fields.begin(), fields.end(), [](const Candidate& a, const Candidate& b) {
        if (std::abs(a.topLeft.y - b.topLeft.y) > 1.0f) return a.topLeft.y > b.topLeft.y;
        return a.topLeft.x < b.topLeft.x;
    });
    GameObject* current = focused_.get();
    // Used as it stands when the focused object is not in the list, either because nothing has
    // focus or because its field is no longer interactable: Tab then goes to the first field,
    // Shift+Tab to the last.
    std::size_t next = backwards ? fields.size() - 1 : 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (&fields[i].field->gameObject() != current) continue;
        // The index is unsigned, so the size is added before 1 is taken away. With 3 fields, going
        // back from 0 gives (0 + 3 - 1) % 3 = 2, and going on from 2 gives 3 % 3 = 0.
        next = backwards ? (i + fields.size() - 1) % fields.size() : (i + 1) % fields.size();
        break;
    }
    pui::InputField* target = fields[next].field;
    // Must come before the activation: with a single field the target is the current one, and the
    // reverse order would leave it inactive.
    if (current) {
        if (auto* field = current->GetComponent<pui::InputField>()) field->DeactivateInputField();
    }
    target->ActivateInputField();
    target->SelectAll();  // tabbing into a field selects what it holds
    focused_ = Ref(&target->gameObject());
}

void EventSystem::HandleTouch(const platform::Touch& touch) {
    // The first event of a finger creates its entry. References into an unordered_map stay valid
    // when other entries are added, so `pointer` and `data` hold until the erase at the end.
    Pointer& pointer = pointers_[touch.fingerId];
    pui::PointerEventData& data = pointer.data;
    data.pointerId = touch.fingerId;
    data.position = touch.position;
    data.delta = touch.deltaPosition;
    data.used = false;
    data.hitObject = Raycast(touch.position);

    switch (touch.phase) {
        case platform::TouchPhase::BEGAN: {
            data.pressPosition = touch.position;
            data.delta = Vector2(0.0f);
            data.dragging = false;
            GameObject* down = FindHandler<pui::PointerDownHandler>(data.hitObject);
            GameObject* press = down ? down : FindHandler<pui::PointerClickHandler>(data.hitObject);
            FocusFrom(press);
            data.pointerPress = press;
            data.pointerDrag = FindHandler<pui::DragHandler>(data.hitObject);
            pointer.press = Ref(press);
            pointer.drag = Ref(data.pointerDrag);
            pointer.eligibleForClick = true;
            Execute<pui::PointerDownHandler>(down, "pointer-down",
                    [&](pui::PointerDownHandler& h) { h.OnPointerDown(data); });
            return;
        }
        case platform::TouchPhase::MOVED: {
            GameObject* drag = pointer.drag.get();
            data.pointerPress = pointer.press.get();
            data.pointerDrag = drag;
            if (!drag) return;
            // Measured from the press position and not from the last step, so slow movement adds
            // up. With a threshold of 10, going from (100, 100) to (106, 108) gives a length of 10
            // and starts the drag; (106, 107) gives about 9.2 and does not.
            if (!data.dragging &&
                    glm::length(touch.position - data.pressPosition) >= dragThreshold) {
                data.dragging = true;
                Execute<pui::BeginDragHandler>(
                        drag, "begin-drag", [&](pui::BeginDragHandler& h) { h.OnBeginDrag(data); });
                GameObject* press = pointer.press.get();
                // The other object loses the press for good: it gets its pointer-up now, and
                // clearing the reference keeps ENDED from sending a second one. An object that
                // holds both press and drag keeps the press and can still be clicked afterwards.
                if (press && press != drag) {
                    Execute<pui::PointerUpHandler>(press, "pointer-up",
                            [&](pui::PointerUpHandler& h) { h.OnPointerUp(data); });
                    pointer.eligibleForClick = false;
                    pointer.press = {};
                    data.pointerPress = nullptr;
                }
            }
            if (data.dragging) {
                Execute<pui::DragHandler>(
                        drag, "drag", [&](pui::DragHandler& h) { h.OnDrag(data); });
            }
            return;
        }
        case platform::TouchPhase::STATIONARY:
            return;
        case platform::TouchPhase::ENDED:
        case platform::TouchPhase::CANCELED: {
            GameObject* press = pointer.press.get();
            data.pointerPress = press;
            data.pointerDrag = pointer.drag.get();
            if (press) {
                Execute<pui::PointerUpHandler>(press, "pointer-up",
                        [&](pui::PointerUpHandler& h) { h.OnPointerUp(data); });
                // Searched from the object under the finger now, so lifting it elsewhere gives
                // another handler or null and no click.
                GameObject* click = FindHandler<pui::PointerClickHandler>(data.hitObject);
                // The up handler may have destroyed the object; check again.
                if (touch.phase == platform::TouchPhase::ENDED && pointer.eligibleForClick &&
                        click == press && pointer.press.get()) {
                    Execute<pui::PointerClickHandler>(press, "click",
                            [&](pui::PointerClickHandler& h) { h.OnPointerClick(data); });
                    if (auto* field = press->GetComponent<pui::InputField>();
                            field && field->isFocused()) {
                        focused_ = Ref(press);
                    }
                }
            }
            // Runs after the click, and for CANCELED too, so a drag that began is also ended
            // unless its object is gone.
            if (data.dragging && pointer.drag.get()) {
                Execute<pui::EndDragHandler>(pointer.drag.get(), "end-drag",
                        [&](pui::EndDragHandler& h) { h.OnEndDrag(data); });
            }
            // Must stay last, since `data` lives in this entry. Erasing it lets a later touch with
            // the same finger id start without old press or drag state.
            pointers_.erase(touch.fingerId);
            return;
        }
    }
}

}  // namespace engine::ui
