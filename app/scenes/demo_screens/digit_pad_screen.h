// Scene builder of the digit demo's drawing pad.
#pragma once

#include <string>

#include "app/scenes/demo_screens/demo_screens.h"

namespace app::demo_screens {

inline constexpr const char* DIGIT_MODEL_FILE = "mnist.tflite";
/// Used when DIGIT_MODEL_FILE is absent: the recurrent digit model of the shared models.
inline constexpr const char* DIGIT_MODEL_FALLBACK_FILE = "mnist_lstm_float.tflite";

/// The digit model's file name in the streaming-assets folder, or "" when neither is there.
std::string DigitModelFile(const platform::Files& files);

/// The drawing pad ("LineDrawer", a 28 × 28 R8 target) with a clear button and a label. The
/// digit recognizer listens to the pad's OnDraw and shows its scores in the label ("OutputText");
/// without a model file the label says which file the screen expects. Without a renderer the
/// pad cannot draw, and says so.
void BuildDigitPadScene(platform::SceneManager& scenes, const DemoScreenServices& services);

}  // namespace app::demo_screens
