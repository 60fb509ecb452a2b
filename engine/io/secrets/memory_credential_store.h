// A credential store that keeps its entry in memory only (no keyring available, tests).
#pragma once

#include <optional>

#include "platform/credentials.h"

namespace engine::io {

/// Holds the entry for the life of the object; nothing reaches a file. The password buffer
/// is wiped when it is replaced or removed.
class MemoryCredentialStore final : public platform::CredentialStore {
public:
    MemoryCredentialStore() = default;
    ~MemoryCredentialStore() override;

    std::optional<platform::Credentials> Load() override;
    void Store(const platform::Credentials& credentials) override;
    void Remove() override;

private:
    std::optional<platform::Credentials> entry_;
};

}  // namespace engine::io
