// Protected storage of the remembered sign-in (one entry: e-mail address and password).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

/// A failure of the protected storage (no keyring running, access refused). The text never
/// contains the stored secret.
class CredentialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Credentials {
    std::string email;
    std::string password;
};

/// The platform's protected credential storage, holding at most one entry for the app.
/// Main thread; calls may block briefly on the storage service.
///
///     store.Store({email, password});
///     if (auto saved = store.Load()) inputEmail.SetText(saved->email);
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    /// The stored entry, or nothing when there is none. Throws `CredentialError`.
    virtual std::optional<Credentials> Load() = 0;
    /// Stores the entry, replacing any earlier one. Throws `CredentialError`.
    virtual void Store(const Credentials& credentials) = 0;
    /// Removes the entry (no entry is not an error). Throws `CredentialError`.
    virtual void Remove() = 0;
};

}  // namespace platform
