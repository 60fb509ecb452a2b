// How the kernel pools hand out a parallel loop: contiguous claims that shrink towards the end.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace engine::tflite {

/// One loop over [0, count) in steps of `unit` (the caller's minChunk) shared by `team` threads.
/// Each claim takes 1/team of the steps left (at least one): a thread's first range is a fair
/// share, and the claims shrink as the loop drains, so threads that start late or run slowly
/// are made up for in small pieces and everyone finishes within about one step of the others,
/// where equal static parts would leave the early ones idle at the barrier. A few claims per
/// thread (about team * log(count / unit)), each one compare-exchange. Ranges start on
/// multiples of `unit` and are `unit` long or more, except the loop's last.
class RangeClaims {
public:
    /// Starts a loop; not while threads still claim from the previous one.
    void Reset(int64_t count, int64_t unit, int team) {
        count_ = count;
        unit_ = std::max<int64_t>(unit, 1);
        steps_ = (count + unit_ - 1) / unit_;
        team_ = std::max(team, 1);
        next_.store(0, std::memory_order_relaxed);
    }

    /// Claims the next range into [begin, end); false when the loop is done. Any thread.
    bool Next(int64_t& begin, int64_t& end) {
        int64_t first = next_.load(std::memory_order_relaxed);
        int64_t take = 0;
        do {
            const int64_t left = steps_ - first;
            if (left <= 0) return false;
            take = std::max<int64_t>(1, left / team_);
        } while (!next_.compare_exchange_weak(first, first + take, std::memory_order_relaxed));
        begin = first * unit_;
        end = std::min(count_, (first + take) * unit_);
        return true;
    }

private:
    std::atomic<int64_t> next_{0};
    int64_t count_ = 0;
    int64_t unit_ = 1;
    int64_t steps_ = 0;
    int team_ = 1;
};

}  // namespace engine::tflite
