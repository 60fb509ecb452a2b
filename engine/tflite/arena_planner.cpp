// Greedy-by-size arena placement.

#include "engine/tflite/arena_planner.h"

#include <algorithm>
#include <numeric>

namespace engine::tflite {

namespace {

// Adds alignment - 1 and clears the low bits, which rounds correctly only for a power of two: 70
// at alignment 64 becomes 133, then 128, while 64 stays 64.
size_t AlignUp(size_t v, size_t alignment) {
    return (v + alignment - 1) & ~(alignment - 1);
}

}  // namespace

ArenaPlan PlanArena(const std::vector<ArenaRequest>& requests, size_t alignment) {
    ArenaPlan plan;
    plan.offsets.assign(requests.size(), 0);
    std::vector<size_t> order(requests.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // The stable sort keeps requests of equal size in their given order, so the same input gives
    // the same plan.
    std::stable_sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return requests[a].bytes > requests[b].bytes; });

    struct Placed {
        size_t offset;
        size_t end;
        int first;
        int last;
    };
    std::vector<Placed> placed;  // kept sorted by offset
    placed.reserve(requests.size());
    for (size_t index : order) {
        const ArenaRequest& r = requests[index];
        // A request of zero bytes still takes one aligned unit.
        const size_t bytes = AlignUp(std::max<size_t>(r.bytes, 1), alignment);
        // Candidates in offset order; take the first gap that fits.
        size_t offset = 0;
        for (const Placed& p : placed) {
            if (p.last < r.first || p.first > r.last) continue;  // lifetimes disjoint
            if (p.offset >= offset + bytes) break;               // the gap before p fits
            // Placed entries may share bytes when their own lifetimes are disjoint, so a later
            // entry can end before an earlier one; the max keeps the candidate offset from moving
            // back into a buffer already passed.
            offset = std::max(offset, AlignUp(p.end, alignment));
        }
        plan.offsets[index] = offset;
        const Placed entry{offset, offset + bytes, r.first, r.last};
        placed.insert(std::upper_bound(placed.begin(), placed.end(), entry,
                              [](const Placed& a, const Placed& b) { return a.offset < b.offset; }),
                entry);
        plan.totalBytes = std::max(plan.totalBytes, offset + bytes);
    }
    return plan;
}

}  // namespace engine::tflite
