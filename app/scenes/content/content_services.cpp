// The platform services of the content screens, made from the engine's parts.
#include "app/scenes/content/content_services.h"

#include <ostream>

#include "engine/io/secrets/memory_credential_store.h"
#include "engine/io/secrets/secret_service_credential_store.h"

namespace app::content {

ContentServices::ContentServices(platform::SceneManager& scenes, std::ostream& out) : packages_(scenes) {
    auto keyring = std::make_unique<engine::io::SecretServiceCredentialStore>();
    if (keyring->IsAvailable()) {
        credentials_ = std::move(keyring);
    } else {
        out << "no Secret Service running: remembered sign-in kept in memory only" << std::endl;
        credentials_ = std::make_unique<engine::io::MemoryCredentialStore>();
    }
}

ContentServices::~ContentServices() = default;

ContentScreenServices ContentServices::ScreenServices(engine::core::CoreRuntime& core,
        platform::Files& files, platform::gfx::GraphicsDevice* device) {
    return ContentScreenServices{
            .settings = core.settings(),
            .files = files,
            .tasks = core.tasks(),
            .loop = core.loop(),
            .http = http_,
            .json = parser_,
            .credentials = *credentials_,
            .browser = browser_,
            .permissions = permissions_,
            .identity = identity_,
            .packages = packages_,
            .reader = reader_,
            .pictures = pictures_,
            .game = session::GameManager::instance(),
            .device = device,
            .microphone = nullptr};
}

engine::Expected<std::unique_ptr<engine::core::LocalFiles>> FilesIn(engine::core::CoreRuntime& core,
        const std::filesystem::path& folder) {
    // The folder settings are read when the files service is made: make a new one.
    core.settings().Set(engine::core::SETTING_PERSISTENT_DATA_PATH, folder.string());
    return engine::core::LocalFiles::Create(engine::core::ResolveAppFolders(core.settings()));
}

}  // namespace app::content
