// The remembered sign-in in the desktop's Secret Service via libsecret.
#include "engine/io/secrets/secret_service_credential_store.h"

#include <cstring>
#include <string>

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

namespace engine::io {
namespace {

// Keeps the sign-in as one JSON secret, which Store writes, Load parses back and Remove clears.
// The three address it by the same schema and attribute pair, so a change to either would make
// entries stored earlier unfindable. Service errors pass through Fail and become CredentialError,
// while an absent entry is a normal, empty result.
constexpr const char* ENTRY = "sign-in";

// Static, so the pointer stays valid for every call. The null name ends the attribute list, and
// with no flags set the schema name takes part in matching.
const SecretSchema* Schema() {
    static const SecretSchema schema = {"org.orbisnap.Credentials", SECRET_SCHEMA_NONE,
            {
                    {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                    {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
            },
            0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Takes ownership of `error`, which may be null, and copies its message before freeing it.
[[noreturn]] void Fail(const char* verb, GError* error) {
    std::string message = std::string("failed to ") + verb + " the remembered sign-in: ";
    message += (error && error->message) ? error->message : "unknown Secret Service error";
    if (error) g_error_free(error);
    throw platform::CredentialError(message);
}

void WipeAndFree(gchar* secret) {
    if (!secret) return;
    secret_password_free(secret);  // libsecret wipes the buffer before freeing it
}

}  // namespace

SecretServiceCredentialStore::SecretServiceCredentialStore(std::string application)
        : application_(std::move(application)) {}

// A missing entry still counts as available, because Load then returns nullopt instead of
// throwing.
bool SecretServiceCredentialStore::IsAvailable() {
    try {
        (void)Load();
        return true;
    } catch (const platform::CredentialError&) {
        return false;
    }
}

std::optional<platform::Credentials> SecretServiceCredentialStore::Load() {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &error, "application",
            application_.c_str(), "entry", ENTRY, nullptr);
    // A null secret means "no entry" only when no error was set, so the error is tested first.
    if (error) Fail("read", error);
    if (!secret) return std::nullopt;
    // With exceptions off, malformed text yields a discarded value that fails is_object() below.
    // The secret buffer is thus freed on that path too.
    nlohmann::json entry =
            nlohmann::json::parse(secret, secret + std::strlen(secret), nullptr, false);
    WipeAndFree(secret);
    // The order matters: contains() has to pass before operator[], which would insert a null for a
    // missing key.
    if (!entry.is_object() || !entry.contains("email") || !entry.contains("password") ||
            !entry["email"].is_string() || !entry["password"].is_string()) {
        throw platform::CredentialError(
                "failed to read the remembered sign-in: the stored entry is not in the expected "
                "form");
    }
    platform::Credentials credentials;
    credentials.email = entry["email"].get<std::string>();
    credentials.password = entry["password"].get<std::string>();
    return credentials;
}

void SecretServiceCredentialStore::Store(const platform::Credentials& credentials) {
    nlohmann::json entry = {{"email", credentials.email}, {"password", credentials.password}};
    std::string secret = entry.dump();
    GError* error = nullptr;
    // An item with the same attributes is replaced, so storing again leaves one entry.
    const gboolean stored = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT,
            "Orbisnap sign-in", secret.c_str(), nullptr, &error, "application",
            application_.c_str(), "entry", ENTRY, nullptr);
    std::fill(secret.begin(), secret.end(), '\0');
    // Fail copes with a refusal that set no error.
    if (error || !stored) Fail("store", error);
}

void SecretServiceCredentialStore::Remove() {
    GError* error = nullptr;
    // The result is ignored because removing an absent entry is not a failure.
    secret_password_clear_sync(Schema(), nullptr, &error, "application", application_.c_str(),
            "entry", ENTRY, nullptr);
    if (error) Fail("remove", error);
}

}  // namespace engine::io
