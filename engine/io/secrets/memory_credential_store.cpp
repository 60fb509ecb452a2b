// A credential store that keeps its entry in memory only.
#include "engine/io/secrets/memory_credential_store.h"

#include <algorithm>

namespace engine::io {
namespace {

// Keeps at most one entry in memory and overwrites its password with zeros before letting go of
// it.
void Wipe(std::string& secret) {
    // Volatile writes cannot be optimised away as dead stores.
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
}

}  // namespace

MemoryCredentialStore::~MemoryCredentialStore() {
    Remove();
}

std::optional<platform::Credentials> MemoryCredentialStore::Load() {
    return entry_;
}

void MemoryCredentialStore::Store(const platform::Credentials& credentials) {
    // Wipes the old password first; plain assignment would not.
    Remove();
    entry_ = credentials;
}

void MemoryCredentialStore::Remove() {
    if (entry_) Wipe(entry_->password);
    entry_.reset();
}

}  // namespace engine::io
