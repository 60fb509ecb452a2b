// The layout pass: preferred sizes of children, their placement along the group's axis, fitting.
#include "engine/ui/layout_group.h"

#include <algorithm>

#include "platform/scene/game_object.h"
#include "platform/ui/text.h"

namespace engine::ui {

using platform::GameObject;
using platform::Rect;
using platform::RectTransform;
using platform::Transform;
using platform::Vector2;
using platform::ui::Text;

// Measures and places children for rows and columns, and resizes rectangles to fit their content.
// Both preferredSize and Apply take their participants from Children and each size from ChildSize,
// which turns to PreferredSizeOf on controlled axes. PreferredSizeOf calls preferredSize on a
// nested group, so measuring recurses down the hierarchy. Axes are used as vector indices, 0 for x
// and 1 for y, which lets the same arithmetic serve both directions. ContentSizeFitter reads the
// same measurements but changes its own rectangle instead of its children.
Vector2 LayoutGroup::preferredSize() const {
    Vector2 total(0.0f);
    int count = 0;
    int main = axis == Axis::VERTICAL ? 1 : 0;
    int cross = 1 - main;
    for (RectTransform* child : Children()) {
        Vector2 size = ChildSize(*child);
        total[main] += size[main];
        total[cross] = std::max(total[cross], size[cross]);
        ++count;
    }
    // Gaps lie only between children: three children with spacing 10 add 20. A group without
    // children still returns its padding.
    if (count > 1) total[main] += spacing * static_cast<float>(count - 1);
    total.x += padding.left + padding.right;
    total.y += padding.top + padding.bottom;
    return total;
}

void LayoutGroup::Apply() {
    RectTransform* self = gameObject().rectTransform();
    if (!self || !isActiveAndEnabled()) return;
    std::vector<RectTransform*> children = Children();
    // The early return also keeps children.size() - 1 below from wrapping around, as the size is
    // unsigned.
    if (children.empty()) return;
    Rect box = self->rect();
    Vector2 inner{
            box.width - padding.left - padding.right, box.height - padding.top - padding.bottom};
    int main = axis == Axis::VERTICAL ? 1 : 0;
    int cross = 1 - main;
    bool control[2] = {controlChildWidth, controlChildHeight};
    bool expand[2] = {childForceExpandWidth, childForceExpandHeight};

    std::vector<Vector2> sizes;
    float used = 0.0f;
    for (RectTransform* child : children) {
        Vector2 size = ChildSize(*child);
        // The cross axis can be stretched at once, while the main axis has to wait until all sizes
        // are summed.
        if (control[cross] && expand[cross]) size[cross] = inner[cross];
        sizes.push_back(size);
        used += size[main];
    }
    float gaps = spacing * static_cast<float>(children.size() - 1);
    float free = inner[main] - used - gaps;
    if (control[main] && expand[main] && free > 0.0f) {
        // With an inner length of 300, children of 50 and 70 and spacing 10, 170 is free; each
        // child gets 85 more, and 135 + 10 + 155 fills the length.
        float share = free / static_cast<float>(children.size());
        for (Vector2& size : sizes) size[main] += share;
        free = 0.0f;
    }
    // Alignment: column 0/1/2 = left/centre/right, row 0/1/2 = upper/middle/lower.
    int column = static_cast<int>(childAlignment) % 3;
    // Counts on the enum running row by row with three values in each: value 5 gives column 2 and
    // row 1, right and middle.
    int row = static_cast<int>(childAlignment) / 3;
    float mainAlign = main == 1 ? row * 0.5f : column * 0.5f;
    float crossAlign = main == 1 ? column * 0.5f : row * 0.5f;
    // Children that overflow start at the leading edge, because negative free space is clamped.
    // With 40 free and centre alignment the first child starts at 20.
    float cursor = std::max(free, 0.0f) * mainAlign;
    for (std::size_t i = 0; i < children.size(); ++i) {
        RectTransform& child = *children[i];
        Vector2 size = sizes[i];
        // Not clamped, unlike the main axis: a child of 120 centred in 100 gets -10 and sticks out
        // equally on both sides.
        float crossOffset = (inner[cross] - size[cross]) * crossAlign;
        // Offsets of the child's top-left corner from the inner top-left corner (y down).
        Vector2 offset;
        offset[main] = cursor;
        offset[cross] = crossOffset;
        child.SetAnchors({0.0f, 1.0f});
        child.SetSizeDelta(size);
        Vector2 pivot = child.pivot();
        // The anchored position locates the pivot with y up, hence the negation. For top padding
        // 5, offset 10, height 40 and pivot y 0.5, y becomes -(5 + 10 + 20) = -35.
        child.SetAnchoredPosition({padding.left + offset.x + pivot.x * size.x,
                -(padding.top + offset.y + (1.0f - pivot.y) * size.y)});
        cursor += size[main] + spacing;
    }
}

Vector2 LayoutGroup::PreferredSizeOf(RectTransform& element) {
    Vector2 size(0.0f);
    GameObject& object = element.gameObject();
    if (auto* group = object.GetComponent<LayoutGroup>(); group && group->isActiveAndEnabled()) {
        size = group->preferredSize();
    } else if (auto* text = object.GetComponent<Text>(); text && text->isActiveAndEnabled()) {
        size = {text->preferredWidth(), text->preferredHeight()};
    }
    if (auto* hints = object.GetComponent<LayoutElement>()) {
        // Zero is a valid hint, and each axis is overridden separately, so a hint for the width
        // alone keeps the measured height.
        if (hints->preferredWidth >= 0.0f) size.x = hints->preferredWidth;
        if (hints->preferredHeight >= 0.0f) size.y = hints->preferredHeight;
    }
    return size;
}

Vector2 LayoutGroup::ChildSize(RectTransform& child) const {
    Vector2 size = child.rect().size();
    if (!controlChildWidth && !controlChildHeight) return size;
    Vector2 preferred = PreferredSizeOf(child);
    if (controlChildWidth) size.x = preferred.x;
    if (controlChildHeight) size.y = preferred.y;
    return size;
}

std::vector<RectTransform*> LayoutGroup::Children() const {
    std::vector<RectTransform*> out;
    const Transform& t = transform();
    for (std::size_t i = 0; i < t.childCount(); ++i) {
        GameObject& child = t.GetChild(i).gameObject();
        if (!child.activeSelf() || !child.rectTransform()) continue;
        if (auto* element = child.GetComponent<LayoutElement>(); element && element->ignoreLayout) {
            continue;
        }
        out.push_back(child.rectTransform());
    }
    return out;
}

void ContentSizeFitter::Apply() {
    RectTransform* rect = gameObject().rectTransform();
    if (!rect || !isActiveAndEnabled()) return;
    // Starting from the current size means an axis that nothing below measures is written back
    // unchanged.
    Vector2 preferred = rect->rect().size();
    if (auto* group = gameObject().GetComponent<LayoutGroup>();
            group && group->isActiveAndEnabled()) {
        preferred = group->preferredSize();
    } else if (auto* text = gameObject().GetComponent<Text>()) {
        if (horizontalFit == FitMode::PREFERRED_SIZE) preferred.x = text->preferredWidth();
        if (verticalFit == FitMode::PREFERRED_SIZE) {
            // Height for the width the label ends up with.
            if (horizontalFit == FitMode::PREFERRED_SIZE)
                rect->SetSizeWithCurrentAnchors(0, preferred.x);
            preferred.y = text->preferredHeight();
        }
    }
    if (horizontalFit == FitMode::PREFERRED_SIZE) rect->SetSizeWithCurrentAnchors(0, preferred.x);
    if (verticalFit == FitMode::PREFERRED_SIZE) rect->SetSizeWithCurrentAnchors(1, preferred.y);
}

}  // namespace engine::ui
