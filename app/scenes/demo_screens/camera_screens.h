// Scene builders of the camera demo screens: face detection, face mesh, hand tracking,
// semantic and selfie segmentation, object detection, PoseNet and MoveNet.
#pragma once

#include "app/scenes/demo_screens/demo_screens.h"

namespace app::demo_screens {

/// Model files the camera screens open from the streaming-assets folder.
inline constexpr const char* FACE_DETECTION_MODEL = "face_detection_short_range.tflite";
inline constexpr const char* FACE_MESH_MODEL = "face_landmark.tflite";
/// Taken instead of FACE_MESH_MODEL when it is there: the mesh with refined lips and eyes.
inline constexpr const char* FACE_MESH_ATTENTION_MODEL = "face_landmark_with_attention.tflite";
inline constexpr const char* PALM_MODEL = "palm_detection_lite.tflite";
inline constexpr const char* HAND_LANDMARK_MODEL = "hand_landmark_lite.tflite";
inline constexpr const char* DEEPLAB_MODEL = "deeplabv3.tflite";
inline constexpr const char* SELFIE_MODEL = "selfie_segmentation.tflite";
inline constexpr const char* SSD_MODEL = "coco_ssd_mobilenet_v1_1.0_quant_2018_06_29.tflite";
inline constexpr const char* POSENET_MODEL = "posenet_mobilenet_v1_075_353_481_quant.tflite";
inline constexpr const char* MOVENET_MODEL = "movenet_singlepose_lightning_int8.tflite";

void BuildFaceDetectionScene(platform::SceneManager& scenes, const DemoScreenServices& services);
void BuildFaceMeshScene(platform::SceneManager& scenes, const DemoScreenServices& services);
void BuildHandTrackingScene(platform::SceneManager& scenes, const DemoScreenServices& services);
void BuildDeepLabScene(platform::SceneManager& scenes, const DemoScreenServices& services);
void BuildSelfieScene(platform::SceneManager& scenes, const DemoScreenServices& services);
void BuildSsdScene(platform::SceneManager& scenes, const DemoScreenServices& services);
void BuildPoseNetScene(platform::SceneManager& scenes, const DemoScreenServices& services);
void BuildMoveNetScene(platform::SceneManager& scenes, const DemoScreenServices& services);

}  // namespace app::demo_screens
