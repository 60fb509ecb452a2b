// The camera source: a stream of pictures (device camera, video clip or still picture) as a
// texture, with a texture-updated event once per new frame.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/gfx/graphics_types.h"
#include "platform/scene/event.h"

namespace platform {

/// A source that cannot be opened or decoded (missing file, unknown format, no video stream,
/// a device that refuses). what() names the source and the reason.
class CameraError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Pictures of a camera, a clip or a still, delivered as one texture that is rewritten per
/// frame (RGBA8, rows bottom to top like every texture).
///
/// Decoding runs on a thread of the source; frames reach the texture only in `Update`, on the
/// main thread, which then raises `textureUpdated` with the texture. Screens subscribe to the
/// event and hand the texture to their model wrappers; the texture is valid until the next
/// `Update` changes its size (a new texture is made then) or the source is destroyed.
///
/// Threading: main thread for every method and for the event. Failures while opening throw
/// CameraError from `Play`; a failure while decoding later stops the stream, `IsFinished()`
/// turns true and `LastError()` holds the reason.
///
///     auto camera = engine::io::FfmpegCameraSource::Create({.path = "clip.mp4"});
///     camera->textureUpdated.AddListener([&](platform::gfx::TextureHandle frame) {
///         pipeline.Invoke(frame);
///     });
///     camera->Play();
///     loop.AddPhaseCallback(platform::FramePhase::UPDATE, [&] { camera->Update(); });
class CameraSource {
public:
    virtual ~CameraSource() = default;

    /// Opens the source (once) and starts decoding; throws CameraError when it cannot.
    virtual void Play() = 0;
    /// Stops decoding; the texture keeps the last frame. Play again resumes.
    virtual void Stop() = 0;
    virtual bool IsPlaying() const = 0;
    /// Uploads the frame that is due (if one is) and raises `textureUpdated`; true when it
    /// did. Main thread, once per frame.
    virtual bool Update() = 0;
    /// True once no frame will come any more (end of a clip that does not loop, a still shown
    /// once, a decoding failure).
    virtual bool IsFinished() const = 0;
    /// Why decoding stopped early; empty while all is well.
    virtual std::string LastError() const = 0;

    /// The texture of the last uploaded frame (invalid before the first).
    virtual gfx::TextureHandle texture() const = 0;
    /// Size of the pictures in pixels (0 before the source is opened).
    virtual int width() const = 0;
    virtual int height() const = 0;
    /// Frames per second the source states (0 when unknown, 1 for a still).
    virtual double frameRate() const = 0;
    /// Presentation time of the frame in the texture, s.
    virtual double frameTime() const = 0;
    /// Frames uploaded so far.
    virtual long frameCount() const = 0;

    /// Raised in `Update` with the texture after each new frame was uploaded.
    Event<gfx::TextureHandle> textureUpdated;
};

}  // namespace platform
