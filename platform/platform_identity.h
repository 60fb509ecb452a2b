// Which kind of platform the app runs on (the screens choose package variants by it).
#pragma once

namespace platform {

enum class RuntimePlatform { ANDROID, IOS, OTHER };

/// The running platform. Any thread.
class PlatformIdentity {
public:
    virtual ~PlatformIdentity() = default;
    virtual RuntimePlatform Current() const = 0;
};

}  // namespace platform
