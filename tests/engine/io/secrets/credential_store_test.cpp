// The credential stores: in memory, and the desktop's Secret Service in a private keyring
// (scripts/with_keyring starts one; without it the Secret Service cases skip).
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/io/secrets/memory_credential_store.h"
#include "engine/io/secrets/secret_service_credential_store.h"
#include "tests/support/capture_log.h"

namespace {

void ExpectRoundTrip(platform::CredentialStore& store) {
    store.Remove();
    EXPECT_FALSE(store.Load().has_value());
    store.Store({"ann@example.org", "p\"a ss\\w0rd\xC3\xA9"});
    auto loaded = store.Load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->email, "ann@example.org");
    EXPECT_EQ(loaded->password, "p\"a ss\\w0rd\xC3\xA9");
    store.Store({"bob@example.org", "second"});
    loaded = store.Load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->email, "bob@example.org");
    EXPECT_EQ(loaded->password, "second");
    store.Remove();
    EXPECT_FALSE(store.Load().has_value());
    store.Remove();  // removing nothing is fine
}

TEST(MemoryCredentialStoreTest, StoresReplacesAndRemovesTheEntry) {
    engine::io::MemoryCredentialStore store;
    ExpectRoundTrip(store);
}

class SecretServiceCredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORBISNAP_KEYRING_SCRATCH")) {
            GTEST_SKIP() << "no private keyring (run the tests through scripts/with_keyring)";
        }
        // ctest runs the cases in parallel against one keyring: each case has its own entry.
        application_ = std::string("org.orbisnap.Test.") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        store_ = std::make_unique<engine::io::SecretServiceCredentialStore>(application_);
        if (!store_->IsAvailable()) GTEST_SKIP() << "the Secret Service does not answer";
    }
    std::string application_;
    std::unique_ptr<engine::io::SecretServiceCredentialStore> store_;
};

TEST_F(SecretServiceCredentialStoreTest, StoresReplacesAndRemovesTheEntry) {
    testsupport::ScopedLogCapture capture;
    ExpectRoundTrip(*store_);
    EXPECT_FALSE(capture.sink().Contains("ss\\w0rd"));
}

TEST_F(SecretServiceCredentialStoreTest, EntriesOfOtherApplicationsAreSeparate) {
    engine::io::SecretServiceCredentialStore other(application_ + ".Other");
    store_->Store({"a@example.org", "one"});
    other.Remove();
    EXPECT_FALSE(other.Load().has_value());
    ASSERT_TRUE(store_->Load().has_value());
    store_->Remove();
}

TEST_F(SecretServiceCredentialStoreTest, ThePasswordIsNotAClearTextAttribute) {
    store_->Store({"attr@example.org", "never-an-attribute"});
    // secret-tool prints the attributes of matching items; the secret must not be among them.
    const std::string command = "secret-tool search --all application " + application_ +
            " 2>/dev/null | grep -v '^secret' | grep -q never-an-attribute";
    const int found = std::system(command.c_str());
    EXPECT_NE(found, 0);
    store_->Remove();
}

}  // namespace
