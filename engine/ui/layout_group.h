// Automatic layout: rows and columns of children, layout hints, and size fitting.
#pragma once

#include <vector>

#include "platform/scene/component.h"
#include "platform/scene/transform.h"
#include "platform/ui/ui_types.h"

namespace engine::ui {

/// Per-child layout hints. Negative values mean "not set" (the child's current size counts).
class LayoutElement : public platform::Cloneable<LayoutElement> {
public:
    bool ignoreLayout = false;
    float preferredWidth = -1.0f;
    float preferredHeight = -1.0f;
};

/// Space left free inside a layout group's rectangle, in canvas units.
struct Padding {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
};

/// Places its active children one after another, top to bottom (VERTICAL) or left to right
/// (HORIZONTAL), `spacing` apart inside the padding, in sibling order. Children are anchored
/// at the group's top-left corner; the group's `childAlignment` places the block and each
/// child across the other axis. With `controlChildWidth`/`controlChildHeight` the group also
/// sets the children's sizes: their preferred size (LayoutElement, else their current size),
/// or for the cross axis with force-expand the full inner size; along the main axis,
/// force-expand shares the free space among the children. Layout runs when enabled, after
/// the updates of every frame (LATE_UPDATE) and on SetLayoutDirty/Apply.
class LayoutGroup : public platform::Cloneable<LayoutGroup> {
public:
    enum class Axis { HORIZONTAL, VERTICAL };

    Axis axis = Axis::VERTICAL;
    Padding padding;
    float spacing = 0.0f;
    platform::ui::TextAnchor childAlignment = platform::ui::TextAnchor::UPPER_LEFT;
    bool controlChildWidth = false;
    bool controlChildHeight = false;
    bool childForceExpandWidth = false;
    bool childForceExpandHeight = false;

    /// Width and height the children need with padding and spacing (canvas units).
    platform::Vector2 preferredSize() const;

    void Apply();

    /// The preferred size of an element: its LayoutElement hints, else the preferred size of
    /// its own layout group or label, else zero.
    static platform::Vector2 PreferredSizeOf(platform::RectTransform& element);

protected:
    void OnEnable() override { Apply(); }
    void LateUpdate() override { Apply(); }

private:
    // The size a child takes: preferred along the axes the group controls, current elsewhere.
    platform::Vector2 ChildSize(platform::RectTransform& child) const;

    std::vector<platform::RectTransform*> Children() const;
};

/// Sizes its own rectangle to its content: with PREFERRED_SIZE on an axis, to the preferred
/// size of the layout group or the label on the same object. Runs after the layout groups
/// that come before it on the object, every LATE_UPDATE, and on Apply.
class ContentSizeFitter : public platform::Cloneable<ContentSizeFitter> {
public:
    enum class FitMode { UNCONSTRAINED, PREFERRED_SIZE };

    FitMode horizontalFit = FitMode::UNCONSTRAINED;
    FitMode verticalFit = FitMode::UNCONSTRAINED;

    void Apply();

protected:
    void OnEnable() override { Apply(); }
    void LateUpdate() override { Apply(); }
};

}  // namespace engine::ui
