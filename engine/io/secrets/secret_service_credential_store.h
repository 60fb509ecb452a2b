// The remembered sign-in in the desktop's Secret Service (GNOME Keyring, KWallet) via libsecret.
#pragma once

#include <optional>
#include <string>

#include "platform/credentials.h"

namespace engine::io {

/// `platform::CredentialStore` on the freedesktop Secret Service. The entry is one secret in
/// the default collection, found by the attributes application = `application` and
/// entry = "sign-in"; the secret holds e-mail address and password together (as JSON), so
/// neither is stored as a clear-text attribute. Calls block on D-Bus. Errors carry the
/// service's message, never the secret.
class SecretServiceCredentialStore final : public platform::CredentialStore {
public:
    explicit SecretServiceCredentialStore(std::string application = "org.orbisnap.Orbisnap");

    /// True when a Secret Service answers on the session bus (a quick lookup succeeds).
    bool IsAvailable();

    std::optional<platform::Credentials> Load() override;
    void Store(const platform::Credentials& credentials) override;
    void Remove() override;

private:
    std::string application_;
};

}  // namespace engine::io
