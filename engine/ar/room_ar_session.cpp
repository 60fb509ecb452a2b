// The room session: camera path, delayed plane detection, image tracking on a drawn picture.
#include "engine/ar/room_ar_session.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/io/codecs/image_codecs.h"

namespace engine::ar {
namespace {

// Camera-frame pose of a world pose seen from `camera`.
platform::ar::Pose ToCamera(const platform::ar::Pose& camera, const platform::ar::Pose& world) {
    // The conjugate equals the inverse only for a unit quaternion, so the camera's rotation must
    // be normalised. The position is shifted first and then turned, the reverse of placing a
    // camera-frame pose in the world.
    const glm::quat inverse = glm::conjugate(camera.rotation);
    return {inverse * (world.position - camera.position), inverse * world.rotation};
}

}  // namespace

Expected<std::unique_ptr<RoomArSession>> RoomArSession::Create(Room room, const Options& options) {
    if (options.screenWidth <= 0 || options.screenHeight <= 0 || options.trackingWidth < 16) {
        return InvalidArgument("failed to start the room session: bad screen or tracking size");
    }
    std::vector<PictureImage> pictures;
    // One picture that cannot be opened or decoded fails the whole session. Images are pushed in
    // the room's order, and DrawTrackingPicture relies on that to pair them with room_.pictures()
    // by index.
    for (const RoomPicture& picture : room.pictures()) {
        std::ifstream in(picture.file, std::ios::binary);
        if (!in)
            return IoError("failed to read the room picture \"" + picture.file.string() + "\"");
        const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        auto image = engine::io::DecodeImage(bytes);
        if (!image.ok()) {
            return DataLoss("failed to read the room picture \"" + picture.file.string() +
                    "\": " + image.status().message());
        }
        PictureImage gray{image->width, image->height, {}};
        gray.gray.resize(static_cast<size_t>(image->width) * static_cast<size_t>(image->height));
        // The decoded rows run bottom up; the helper turns them top to bottom as it converts, the
        // order the drawing and the tracker expect.
        RgbaBottomUpToGray(std::span(reinterpret_cast<const std::uint8_t*>(image->pixels.data()),
                                   image->pixels.size()),
                image->width, image->height, gray.gray);
        pictures.push_back(std::move(gray));
    }
    return std::unique_ptr<RoomArSession>(
            new RoomArSession(std::move(room), options, std::move(pictures)));
}

// The parameter room is empty once moved, so the later initialisers read room_. Members are
// initialised in the order they are declared, so room_ must be declared before camera_ and
// planes_. The camera starts at the pose of frame 0, before any Update.
RoomArSession::RoomArSession(Room room, const Options& options, std::vector<PictureImage> pictures)
        : room_(std::move(room)),
          options_(options),
          pictures_(std::move(pictures)),
          camera_(room_.CameraAt(0)),
          planes_(room_.planes(), options.planeDetectionDelayFrames),
          images_(options.synchronousTracking) {
    trackingWidth_ = options.trackingWidth;
    // The height keeps the screen's shape: a tracking width of 640 on a 1920 x 1080 screen gives
    // 360. The product is taken in long long so that it cannot overflow, and very wide screens
    // still get 16 rows.
    trackingHeight_ = std::max(16,
            static_cast<int>(static_cast<long long>(options.trackingWidth) * options.screenHeight /
                    options.screenWidth));
    trackingCamera_ = CameraIntrinsics::FromHorizontalFov(
            trackingWidth_, trackingHeight_, room_.horizontalFovDegrees());
    // The room's walls and floor as the tracker sees them: smooth, low-contrast texture.
    cv::Mat noise(std::max(2, trackingHeight_ / 8), std::max(2, trackingWidth_ / 8), CV_8UC1);
    // The fixed seed draws the same background in every run, so a synchronous session sees the
    // same pictures each time.
    cv::RNG rng(0x0b15);
    rng.fill(noise, cv::RNG::UNIFORM, 110, 150);
    cv::Mat background;
    // The noise is about an eighth of the size each way; cubic enlargement blurs it into soft
    // patches.
    cv::resize(noise, background, cv::Size(trackingWidth_, trackingHeight_), 0, 0, cv::INTER_CUBIC);
    // A matrix just allocated by resize has no gaps between rows and holds one byte per pixel, so
    // it can be copied as a single block.
    background_.assign(background.data, background.data + background.total());
}

RoomArSession::~RoomArSession() = default;

void RoomArSession::DrawTrackingPicture(std::vector<std::uint8_t>& out) const {
    // Each picture starts from the clean background, which also sets the buffer's size.
    out = background_;
    // The matrix is only a view of the buffer, so the warps below write straight into out, which
    // must not be resized while frame is in use.
    cv::Mat frame(trackingHeight_, trackingWidth_, CV_8UC1, out.data());
    for (size_t i = 0; i < pictures_.size(); ++i) {
        const RoomPicture& where = room_.pictures()[i];
        const PictureImage& image = pictures_[i];
        // The height follows from the image's shape: 0.2 m wide at 400 x 300 pixels is 0.15 m
        // high.
        const float heightMetres = where.widthMetres * static_cast<float>(image.height) /
                static_cast<float>(image.width);
        const platform::ar::Pose local =
                ToCamera(camera_, {where.centre, platform::EulerDegrees(where.euler)});
        // Only pictures wholly in front of the camera are drawn (no clipping at the eye).
        bool inFront = true;
        for (const glm::vec3 corner : {glm::vec3(-0.5f, 0, 0.5f), glm::vec3(0.5f, 0, 0.5f),
                     glm::vec3(0.5f, 0, -0.5f), glm::vec3(-0.5f, 0, -0.5f)}) {
            const glm::vec3 p = local.position +
                    local.rotation * (corner * glm::vec3(where.widthMetres, 0, heightMetres));
            // Projection divides by depth, so a corner at or behind the eye would land in a
            // meaningless place; 5 cm is the nearest depth accepted.
            inFront = inFront && p.z > 0.05f;
        }
        // Pictures seen from behind show their blank back.
        const glm::vec3 normal = local.rotation * glm::vec3(0, 1, 0);
        // The printed side faces the camera when its normal points against the line of sight. A
        // picture at (0, 0, 2) with normal (0, 0, -1) gives -2 and is drawn; one seen exactly
        // edge-on gives 0 and is skipped.
        if (!inFront || glm::dot(normal, local.position) >= 0.0f) continue;
        const auto corners = ProjectPictureCorners(
                {local.position, local.rotation}, where.widthMetres, heightMetres, trackingCamera_);
        // Image corners clockwise from the top left. Each is paired by index with a projected
        // corner, so both lists must keep the same order or the picture comes out turned or
        // mirrored.
        const cv::Point2f from[4] = {{0, 0}, {static_cast<float>(image.width), 0},
                {static_cast<float>(image.width), static_cast<float>(image.height)},
                {0, static_cast<float>(image.height)}};
        cv::Point2f to[4];
        for (int c = 0; c < 4; ++c) to[c] = {corners[c].x, corners[c].y};
        // The matrix constructor takes a pointer to writable data, but the warp only reads its
        // source, so the stored image does not change.
        const cv::Mat source(
                image.height, image.width, CV_8UC1, const_cast<std::uint8_t*>(image.gray.data()));
        // Pixels outside the picture's outline are left as they are, which keeps the background
        // and the pictures drawn before.
        cv::warpPerspective(source, frame, cv::getPerspectiveTransform(from, to), frame.size(),
                cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    }
}

void RoomArSession::MoveCamera(platform::Vector3 move, float yawDegrees, float pitchDegrees) {
    // The first call takes over from the camera path at the current pose; from then on Update no
    // longer moves the camera. Roll is dropped so that the horizon stays level.
    if (!freeCamera_) {
        freeCamera_ = true;
        freeEuler_ = platform::ToEulerDegrees(camera_.rotation);
        freeEuler_.z = 0.0f;
    }
    freeEuler_.y += yawDegrees;
    // Pitch stops short of straight up or down: 80 degrees plus 10 gives 85. Yaw has no limit.
    freeEuler_.x = std::clamp(freeEuler_.x + pitchDegrees, -85.0f, 85.0f);
    // Walking keeps to the floor's level, whatever the tilt.
    const glm::quat heading = platform::EulerDegrees(0.0f, freeEuler_.y, 0.0f);
    camera_.position += heading * glm::vec3(move.x, 0.0f, move.z) + glm::vec3(0.0f, move.y, 0.0f);
    camera_.rotation = platform::EulerDegrees(freeEuler_);
}

void RoomArSession::Update(float /*deltaSeconds*/) {
    // Counted before use, so the first Update shows frame 1; frame 0 was set by the constructor.
    ++frame_;
    if (!freeCamera_) camera_ = room_.CameraAt(static_cast<int>(frame_));
    // Runs after the camera has moved, so that planes are judged from this frame's view.
    planes_.Update(frame_, camera_, room_.horizontalFovDegrees(), options_.screenWidth,
            options_.screenHeight);
    // Drawing the picture is the costly part, so it is skipped when Track would ignore the result
    // anyway.
    if (!images_.wantsPictures()) return;
    DrawTrackingPicture(trackingPicture_);
    // Track takes the pixels by value, so a copy goes to the job and trackingPicture_ can be
    // redrawn next frame while the worker still reads its own.
    images_.Track(trackingPicture_, trackingWidth_, trackingHeight_, trackingCamera_, camera_);
}

}  // namespace engine::ar
