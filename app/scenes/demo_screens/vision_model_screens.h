// Scene builders of the style transfer, super resolution, video classification and GPU-bound
// segmentation demo screens.
#pragma once

#include <string>

#include "app/scenes/demo_screens/demo_screens.h"
#include "platform/gfx/graphics_types.h"

namespace app::demo_screens {

/// Model files the screens expect in the streaming-assets folder (none ships with the app: a
/// model put there under this name is used as it is).
inline constexpr const char* SUPER_RESOLUTION_MODEL_FILE = "esrgan.tflite";
inline constexpr const char* MOVENET_MULTIPOSE_MODEL_FILE = "movenet_multipose_lightning.tflite";
inline constexpr const char* VIDEO_CLASSIFICATION_MODEL_FILE = "movinet_a0_stream.tflite";
inline constexpr const char* VIDEO_CLASSIFICATION_LABEL_FILE = "kinetics600_label_map.txt";

/// The screens' fixed picture (scene data): a sky-to-ground gradient with a figure in the middle,
/// RGBA8 rows bottom to top.
platform::gfx::Image DemoPicture(int width, int height);

/// The camera with a stick figure and a box per person the multi-pose MoveNet finds.
void BuildMoveNetMultiPoseScene(platform::SceneManager& scenes, const DemoScreenServices& services);
/// A preview of the stylized camera (or the fixed picture) and a status label ("StatusText").
void BuildStyleTransferScene(platform::SceneManager& scenes, const DemoScreenServices& services);
/// The fixed 50 × 50 picture beside its enlargement, and a status label ("StatusText").
void BuildSuperResolutionScene(platform::SceneManager& scenes, const DemoScreenServices& services);
/// The top classes ("ResultText") and a reset button ("ResetBtn").
void BuildVideoClassificationScene(
        platform::SceneManager& scenes, const DemoScreenServices& services);
/// The result picture and the mode label ("InfoText": "Binding Off" on the desktop).
void BuildGpuBindScene(platform::SceneManager& scenes, const DemoScreenServices& services);

}  // namespace app::demo_screens
