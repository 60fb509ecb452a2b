// Where the subsystems find the platform services that the composition root installed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace platform {

/// A registry of service interfaces by type. The composition root (app/, or a test with fakes)
/// installs one implementation per interface at start-up; screens look them up when they start.
/// The registry does not own the services: each must outlive every lookup of it (the app owns
/// them for the whole process; a test for the test's scope).
///
///     platform::Services::Install<platform::HttpClient>(&curlClient);
///     auto& http = platform::Services::Get<platform::HttpClient>();
class Services {
public:
    /// Installs (or replaces, or with null removes) the implementation of `Interface`.
    template <typename Interface>
    static void Install(Interface* service) {
        std::lock_guard lock(Mutex());
        if (service) {
            Map()[std::type_index(typeid(Interface))] = service;
        } else {
            Map().erase(std::type_index(typeid(Interface)));
        }
    }

    /// The installed implementation, or null when none is installed.
    template <typename Interface>
    static Interface* Find() {
        std::lock_guard lock(Mutex());
        auto it = Map().find(std::type_index(typeid(Interface)));
        return it == Map().end() ? nullptr : static_cast<Interface*>(it->second);
    }

    /// The installed implementation; a missing one is a wiring bug and aborts with its name.
    template <typename Interface>
    static Interface& Get() {
        Interface* service = Find<Interface>();
        if (!service) MissingService(typeid(Interface).name());
        return *service;
    }

private:
    [[noreturn]] static void MissingService(const char* name) {
        std::fprintf(stderr, "no service installed for interface %s\n", name);
        std::abort();
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::unordered_map<std::type_index, void*>& Map() {
        static std::unordered_map<std::type_index, void*> map;
        return map;
    }
};

/// Installs a service for the life of a scope (tests with fakes); restores the previous one.
template <typename Interface>
class ScopedService {
public:
    explicit ScopedService(Interface* service) : previous_(Services::Find<Interface>()) {
        Services::Install<Interface>(service);
    }
    ~ScopedService() { Services::Install<Interface>(previous_); }
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;

private:
    Interface* previous_;
};

}  // namespace platform
