// The process-wide session object.
#include "session/game_manager.h"

#include "platform/content_packages.h"

namespace session {

GameManager& GameManager::instance() {
    static GameManager* session = new GameManager();  // never destroyed: outlives every screen
    return *session;
}

void GameManager::ResetForTest() {
    loadURL.clear();
    loadModel = {};
    IsPressed = false;
    xRReferenceImage.reset();
    memberData.reset();
    baseObject = {};
    loginEmail.clear();
    loginPassword.clear();
    loadedAssets.reset();
}

}  // namespace session
