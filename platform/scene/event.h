// Events with a list of listeners that handlers may change while the event is being raised.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

/// Identifies one listener of an Event, for RemoveListener. Zero is never a valid id.
using ListenerId = std::uint64_t;

/// A list of callbacks raised with `Args`. Main thread only, like the objects that own events.
///
/// Listeners run in the order they were added. A listener may add or remove listeners (also
/// itself) and may raise the same event again while it runs: listeners added during a raise
/// are not called by that raise, removed ones that have not run yet are skipped.
/// Copying an event copies no listeners (they capture the original's objects); an object
/// template's copy binds its own handlers.
///
///     platform::Event<int> changed;
///     auto id = changed.AddListener([](int v) { ... });
///     changed.Invoke(3);
///     changed.RemoveListener(id);
template <typename... Args>
class Event {
public:
    using Callback = std::function<void(Args...)>;

    Event() = default;
    Event(const Event&) {}
    Event& operator=(const Event&) {
        listeners_.clear();
        return *this;
    }
    Event(Event&&) noexcept = default;
    Event& operator=(Event&&) noexcept = default;

    /// Adds a listener and returns its id.
    ListenerId AddListener(Callback callback) {
        ListenerId id = ++lastId_;
        listeners_.push_back({id, std::make_shared<const Callback>(std::move(callback))});
        return id;
    }

    /// Removes one listener; an unknown id is ignored.
    void RemoveListener(ListenerId id) {
        for (auto& listener : listeners_) {
            if (listener.id == id) listener.id = 0;
        }
        Compact();
    }

    void RemoveAllListeners() {
        for (auto& listener : listeners_) listener.id = 0;
        Compact();
    }

    std::size_t listenerCount() const {
        std::size_t count = 0;
        for (const auto& listener : listeners_) count += listener.id != 0;
        return count;
    }

    /// Calls every listener present at the start of the call, in order.
    void Invoke(Args... args) {
        ListenerId last = lastId_;
        ++raising_;
        // Index loop: listeners may be appended (ids above `last`) while we walk the list.
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (listeners_[i].id == 0 || listeners_[i].id > last) continue;
            auto callback = listeners_[i].callback;  // survives removal of its own slot
            (*callback)(args...);
        }
        --raising_;
        Compact();
    }

private:
    struct Listener {
        ListenerId id;
        std::shared_ptr<const Callback> callback;
    };

    void Compact() {
        if (raising_ > 0) return;
        std::erase_if(listeners_, [](const Listener& l) { return l.id == 0; });
    }

    std::vector<Listener> listeners_;
    ListenerId lastId_ = 0;
    int raising_ = 0;
};

}  // namespace platform
