// Scene builder of the digit demo's drawing pad.
#pragma once

#include "app/scenes/demo_screens/demo_screens.h"

namespace app::demo_screens {

inline constexpr const char* DIGIT_MODEL_FILE = "mnist.tflite";

/// The drawing pad ("LineDrawer", a 28 × 28 R8 target) with a clear button and a label. The
/// digit recognizer connects to the pad's OnDraw; until one is there the label says which
/// model file the screen expects. Without a renderer the pad cannot draw, and says so.
void BuildDigitPadScene(platform::SceneManager& scenes, const DemoScreenServices& services);

}  // namespace app::demo_screens
