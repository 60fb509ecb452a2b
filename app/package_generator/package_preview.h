// Preview pictures of the sample packages, rendered by the app's own renderer.
#pragma once

#include "app/package_generator/sample_content.h"

namespace tools {

/// A preview renderer for WriteSampleContent that draws each package's model with the app's
/// scene renderer on a headless OpenGL device (EGL): the model at a three-quarter turn, framed
/// by the camera the way the preview screen frames it, before a pale sky. The device is made
/// at the first call and kept; where none can be made (no EGL display), every call renders
/// nothing (a warning names the reason once) and the painted stand-ins are written. Main
/// thread; the renderer (and copies of it) must not outlive the process's log sink.
PackagePreviewRenderer MakePackagePreviewRenderer();

}  // namespace tools
