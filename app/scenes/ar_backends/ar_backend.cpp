// The desktop AR backends: the room drawn as textured planes, the camera picture on a screen
// that fills the AR camera's view.
#include "app/scenes/ar_backends/ar_backend.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/ar/camera_ar_session.h"
#include "engine/ar/room.h"
#include "engine/ar/room_ar_session.h"
#include "engine/io/camera/ffmpeg_camera_source.h"
#include "engine/io/codecs/image_codecs.h"
#include "platform/camera.h"
#include "platform/gfx/unique_handles.h"
#include "platform/log.h"
#include "platform/scene/component.h"
#include "platform/scene/game_object.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/transform.h"

namespace app::ar_backends {
namespace {

namespace gfx = platform::gfx;

/// Metres of a plane covered by one repeat of its texture.
constexpr float PLANE_TEXTURE_METRES = 2.0f;
/// Pictures lie this far above their plane (m), so the two never fight for a pixel.
constexpr float PICTURE_LIFT_METRES = 0.002f;

/// One drawn piece of the room or the camera's screen.
struct Piece {
    // The name the scene object gets in AddPiece.
    std::string name;
    // The piece owns its GPU objects while the renderers made from it hold bare handles, so a
    // piece must outlive the scene objects that show it.
    gfx::UniqueMesh mesh;
    gfx::UniqueMaterial material;
    gfx::UniqueTexture texture;
};

/// Both faces of a convex polygon (a fan from its first corner), so either side shows.
gfx::MeshData TwoSidedFan(const std::vector<glm::vec3>& corners, const std::vector<glm::vec2>& uvs,
        glm::vec3 normal) {
    // Needs one uv for each corner. Four corners give the triangles 0,1,2 and 0,2,3, each followed
    // by its reverse, 12 indices in all. Both faces share the one normal.
    gfx::MeshData mesh;
    mesh.positions = corners;
    mesh.uvs = uvs;
    mesh.normals.assign(corners.size(), normal);
    const auto n = static_cast<std::uint32_t>(corners.size());
    // Written as `i + 1 < n` because n is unsigned: `n - 1` would wrap for an empty polygon. Fewer
    // than three corners give no triangles.
    for (std::uint32_t i = 1; i + 1 < n; ++i) {
        mesh.indices.insert(mesh.indices.end(), {0, i, i + 1, 0, i + 1, i});
    }
    return mesh;
}

/// A surface texture: a base colour with soft noise and, for floors, a grid of tiles.
std::vector<std::uint8_t> SurfacePixels(int size, glm::vec3 colour, bool tiles, unsigned seed) {
    // Four bytes per pixel. The size is widened before multiplying so that a large one does not
    // overflow int.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
    // The noise depends on the seed alone, so a room looks the same on each run. Unsigned
    // arithmetic wraps by definition, which the generator relies on.
    unsigned state = seed * 2654435761u + 1u;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            state = state * 1664525u + 1013904223u;
            // Takes the top byte, since the low bits of such a generator repeat after very few
            // steps.
            const float noise = static_cast<float>((state >> 24) & 0xff) / 255.0f;
            float shade = 0.9f + 0.2f * noise;
            // Lines two pixels wide, four to a side. At 256 pixels over 2 m that makes tiles of
            // half a metre. `size` must be at least 4, or the remainder would divide by zero.
            if (tiles && (x % (size / 4) < 2 || y % (size / 4) < 2)) shade *= 0.7f;
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
            for (int c = 0; c < 3; ++c) {
                // Shade reaches 1.1, so a bright base colour could pass 255, and converting a
                // float outside the byte's range is undefined; the clamp prevents that.
                p[c] = static_cast<std::uint8_t>(
                        std::clamp(colour[c] * shade * 255.0f, 0.0f, 255.0f));
            }
            p[3] = 255;
        }
    }
    return pixels;
}

// The material refers to the texture without owning it, so the caller keeps both. An empty handle
// is accepted for a texture that is bound later.
gfx::UniqueMaterial UnlitTexture(gfx::RenderDevice& device, gfx::TextureHandle texture) {
    gfx::UniqueMaterial material(device, device.CreateMaterial(device.FindShader("Unlit/Texture")));
    device.SetMaterialTexture(material.get(), "_MainTex", texture);
    return material;
}

gfx::UniqueTexture Upload(gfx::RenderDevice& device, int width, int height,
        std::span<const std::uint8_t> rgba, gfx::WrapMode wrap) {
    gfx::TextureDesc desc = gfx::TextureDesc::Texture(width, height);
    desc.wrap = wrap;
    // Owned before the pixels are written, so the texture is released if the upload throws.
    gfx::UniqueTexture texture(device, device.CreateTexture(desc));
    device.WritePixels(texture.get(), std::as_bytes(rgba));
    return texture;
}

Piece MakePlanePiece(
        gfx::RenderDevice& device, const platform::ar::TrackedPlane& plane, std::size_t index) {
    // The plane's own axes serve as texture axes, so the pattern keeps its size in metres whatever
    // the polygon's shape or turn. A corner 3 m along x from the centre gets u = 1.5, which is why
    // the texture must repeat.
    const glm::vec3 xAxis = plane.pose.rotation * glm::vec3(1, 0, 0);
    const glm::vec3 zAxis = plane.pose.rotation * glm::vec3(0, 0, 1);
    std::vector<glm::vec2> uvs;
    for (const glm::vec3& corner : plane.boundary) {
        const glm::vec3 d = corner - plane.pose.position;
        uvs.push_back({glm::dot(d, xAxis) / PLANE_TEXTURE_METRES,
                glm::dot(d, zAxis) / PLANE_TEXTURE_METRES});
    }
    // The floor a tiled grey, raised surfaces (tables) wood brown.
    const bool floor = plane.pose.position.y < 0.05f;
    const glm::vec3 colour = floor ? glm::vec3(0.62f, 0.6f, 0.56f) : glm::vec3(0.55f, 0.37f, 0.22f);
    // The index gives each plane its own noise; adding 1 keeps the first seed from being 0.
    const auto pixels = SurfacePixels(256, colour, floor, static_cast<unsigned>(index + 1));
    Piece piece;
    piece.name = "Room " + plane.name;
    piece.texture = Upload(device, 256, 256, pixels, gfx::WrapMode::REPEAT);
    piece.material = UnlitTexture(device, piece.texture.get());
    // The boundary is already in world space, as the uv step above shows by subtracting the
    // plane's position. The object that shows it therefore keeps its default transform.
    piece.mesh = gfx::UniqueMesh(device,
            device.CreateMesh(
                    TwoSidedFan(plane.boundary, uvs, plane.pose.rotation * glm::vec3(0, 1, 0))));
    return piece;
}

// Unlike a plane, a picture depends on a file, so an unreadable or undecodable one comes back as a
// status naming the file. GPU exceptions pass through to OpenRoomBackend.
engine::Expected<Piece> MakePicturePiece(
        gfx::RenderDevice& device, const engine::ar::RoomPicture& picture) {
    std::ifstream in(picture.file, std::ios::binary);
    if (!in)
        return engine::IoError("failed to read the room picture \"" + picture.file.string() + "\"");
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    auto image = engine::io::DecodeImage(bytes);
    if (!image.ok()) {
        return engine::DataLoss("failed to read the room picture \"" + picture.file.string() +
                "\": " + image.status().message());
    }
    const glm::quat rotation = platform::EulerDegrees(picture.euler);
    // Only the width is given; the height follows from the image's proportions. A 1000 × 500 image
    // 0.3 m wide becomes 0.15 m high.
    const float height = picture.widthMetres * static_cast<float>(image->height) /
            static_cast<float>(image->width);
    const glm::vec3 normal = rotation * glm::vec3(0, 1, 0);
    const glm::vec3 centre = picture.centre + normal * PICTURE_LIFT_METRES;
    const glm::vec3 right = rotation * glm::vec3(0.5f * picture.widthMetres, 0, 0);
    // An unrotated picture lies flat: its width along x, its height along z and its face towards
    // +y.
    const glm::vec3 up = rotation * glm::vec3(0, 0, 0.5f * height);
    Piece piece;
    piece.name = "Room picture " + picture.file.filename().string();
    // Clamped, since repeating would blend the opposite edge into the border when the texture is
    // filtered.
    piece.texture = Upload(device, image->width, image->height,
            std::span(reinterpret_cast<const std::uint8_t*>(image->pixels.data()),
                    image->pixels.size()),
            gfx::WrapMode::CLAMP);
    piece.material = UnlitTexture(device, piece.texture.get());
    piece.mesh = gfx::UniqueMesh(device,
            device.CreateMesh(TwoSidedFan({centre - right - up, centre + right - up,
                                                  centre + right + up, centre - right + up},
                    {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, normal)));
    return piece;
}

// Copies only handles, so one piece can be shown in several scenes built one after the other.
// Without a parent the object stands at the scene's root.
platform::GameObject& AddPiece(
        platform::SceneManager& scenes, const Piece& piece, platform::Transform* parent = nullptr) {
    auto& object = scenes.CreateObject(piece.name, parent);
    auto& renderer = object.AddComponent<platform::MeshRenderer>();
    renderer.mesh = piece.mesh.get();
    renderer.material = piece.material.get();
    return object;
}

// The simulated room. The session does the tracking and the pieces are only its picture, so
// without a graphics device the list is empty and tracking works the same.
class RoomBackend final : public ArBackend {
public:
    RoomBackend(std::unique_ptr<engine::ar::RoomArSession> session, std::vector<Piece> pieces)
            : session_(std::move(session)), pieces_(std::move(pieces)) {}

    platform::ar::ArSession& session() override { return *session_; }
    // Ignores the camera, because the pieces stand in world space and the camera moves among them.
    void BuildBackdrop(platform::SceneManager& scenes, platform::GameObject&) override {
        for (const Piece& piece : pieces_) AddPiece(scenes, piece);
    }
    void MoveCamera(platform::Vector3 move, float yawDegrees, float pitchDegrees) override {
        session_->MoveCamera(move, yawDegrees, pitchDegrees);
    }

private:
    std::unique_ptr<engine::ar::RoomArSession> session_;
    std::vector<Piece> pieces_;
};

/// The camera source's frames for the camera session.
class SourcePictures final : public engine::ar::CameraPictures {
public:
    SourcePictures(engine::io::FfmpegCameraSource& source, bool waitForFrames)
            : source_(source), waitForFrames_(waitForFrames) {}

    // The finished check comes first, as waiting after the last frame would be for one that never
    // comes.
    bool Update() override {
        // A clip delivers every frame in turn: wait for the decoder rather than skip one.
        if (waitForFrames_ && !source_.IsFinished()) source_.WaitForFrame(2000);
        return source_.Update();
    }
    std::span<const std::uint8_t> pixels() const override { return source_.pixels(); }
    int width() const override { return source_.width(); }
    int height() const override { return source_.height(); }

private:
    engine::io::FfmpegCameraSource& source_;
    bool waitForFrames_;
};

/// Keeps the camera's screen filling the AR camera's view, showing the part of the camera
/// picture the session says is shown.
class CameraPictureView final : public platform::Component {
public:
    CameraPictureView(const engine::ar::CameraArSession& session,
            const engine::io::FfmpegCameraSource& source, gfx::RenderDevice& device,
            gfx::MaterialHandle material)
            : session_(session), source_(source), device_(device), material_(material) {}

protected:
    // The picture's size and visible part are set afresh each frame, so a new camera angle or
    // session region takes effect at once. Without a renderer, or a parent with a camera, it does
    // nothing.
    void LateUpdate() override {
        auto* renderer = gameObject().GetComponent<platform::MeshRenderer>();
        auto* camera = transform().parent()
                ? transform().parent()->gameObject().GetComponent<platform::Camera>()
                : nullptr;
        if (!renderer || !camera) return;
        const gfx::TextureHandle picture = source_.texture();
        // Hides the screen until the source has delivered a texture, so no untextured quad covers
        // the view.
        renderer->SetEnabled(picture.valid());
        if (!picture.valid()) return;
        device_.SetMaterialTexture(material_, "_MainTex", picture);
        const platform::Vector4 shown = session_.ShownRegion();
        // The session gives offset then size, the material wants scale then offset, so the pairs
        // change places. A region of {0.25, 0, 0.5, 1} becomes {0.5, 1, 0.25, 0}, which shows
        // columns 0.25 to 0.75.
        device_.SetMaterialVector(material_, "_MainTex_ST", {shown.z, shown.w, shown.x, shown.y});
        // Just inside the far plane: everything the scene holds is drawn over it.
        const float distance = 0.9f * camera->farClipPlane;
        // The width follows the session's horizontal angle, the height the scene camera's vertical
        // one. The mesh is one unit wide, so the scale is the full extent: with a far plane of 50
        // and 60° vertically, the distance is 45 and the height about 52.
        const float halfWidth =
                distance * std::tan(glm::radians(session_.HorizontalFovDegrees()) * 0.5f);
        const float halfHeight = distance * std::tan(glm::radians(camera->fieldOfView) * 0.5f);
        transform().SetLocalPosition({0.0f, 0.0f, distance});
        transform().SetLocalRotation(platform::IdentityRotation());
        transform().SetLocalScale({2.0f * halfWidth, 2.0f * halfHeight, 1.0f});
    }

private:
    const engine::ar::CameraArSession& session_;
    const engine::io::FfmpegCameraSource& source_;
    gfx::RenderDevice& device_;
    gfx::MaterialHandle material_;
};

// Made in two steps because opening a camera can fail: construct, then Start. Both session() and
// BuildBackdrop dereference the session, so they may be called only once Start has succeeded.
class CameraBackend final : public ArBackend {
public:
    CameraBackend(
            gfx::RenderDevice& device, engine::io::CameraSourceOptions source, bool waitForFrames)
            : device_(device),
              source_(std::move(source), device),
              pictures_(source_, waitForFrames) {}

    engine::Status Start(const engine::ar::CameraArSession::Options& options) {
        try {
            // The source reports failure by throwing; it is turned into a status here so that the
            // message says the camera was at fault.
            source_.Play();
        } catch (const std::exception& error) {
            return engine::IoError(std::string("failed to open the camera: ") + error.what());
        }
        auto session = engine::ar::CameraArSession::Create(pictures_, options);
        if (!session.ok()) return session.status();
        session_ = std::move(session).value();
        screen_.name = "Camera Picture";
        screen_.mesh = gfx::UniqueMesh(device_,
                device_.CreateMesh(TwoSidedFan({{-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f},
                                                       {0.5f, 0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}},
                        {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {0.0f, 0.0f, -1.0f})));
        // No picture exists yet, so the material starts without a texture and CameraPictureView
        // binds one later.
        screen_.material = UnlitTexture(device_, {});
        return engine::Status::Ok();
    }

    platform::ar::ArSession& session() override { return *session_; }
    void BuildBackdrop(platform::SceneManager& scenes, platform::GameObject& arCamera) override {
        auto& object = AddPiece(scenes, screen_, &arCamera.transform());
        // Hidden from the start, since the view component's first look at the source comes only
        // later in the frame.
        object.GetComponent<platform::MeshRenderer>()->SetEnabled(false);
        // The component keeps references to the session, source and device, so this backend must
        // outlive the scenes it was built into.
        object.AddComponent<CameraPictureView>(*session_, source_, device_, screen_.material.get());
    }

private:
    gfx::RenderDevice& device_;
    // The order of these members matters. `pictures_` refers to `source_` and the session reads
    // `pictures_`, so each is built after what it uses and destroyed before it.
    engine::io::FfmpegCameraSource source_;
    SourcePictures pictures_;
    std::unique_ptr<engine::ar::CameraArSession> session_;
    Piece screen_;
};

}  // namespace

// Any mode other than "image" gets the floor room.
std::filesystem::path DefaultRoom(const std::string& mode) {
    return std::filesystem::path(ORBISNAP_ASSET_DIR) / "rooms" /
            (mode == "image" ? "table_room.json" : "floor_room.json");
}

// A null device is allowed and leaves out the drawing, while the room is still loaded and tracked.
engine::Expected<std::unique_ptr<ArBackend>> OpenRoomBackend(const std::filesystem::path& roomFile,
        gfx::RenderDevice* device, const ArBackendOptions& options) {
    auto room = engine::ar::Room::Load(roomFile);
    if (!room.ok()) return room.status();
    std::vector<Piece> pieces;
    if (device) {
        try {
            for (std::size_t i = 0; i < room->planes().size(); ++i)
                pieces.push_back(MakePlanePiece(*device, room->planes()[i], i));
            for (const engine::ar::RoomPicture& picture : room->pictures()) {
                auto piece = MakePicturePiece(*device, picture);
                // Leaving early drops the pieces made so far, and their handles free the GPU
                // objects.
                if (!piece.ok()) return piece.status();
                pieces.push_back(std::move(piece).value());
            }
        } catch (const std::exception& error) {
            return engine::Internal(std::string("failed to draw the room: ") + error.what());
        }
    }
    engine::ar::RoomArSession::Options session;
    session.screenWidth = options.screenWidth;
    session.screenHeight = options.screenHeight;
    session.synchronousTracking = options.deterministic;
    // The room is moved into the session, so the pieces have to be made from it before this point.
    auto made = engine::ar::RoomArSession::Create(std::move(room).value(), session);
    if (!made.ok()) return made.status();
    return std::unique_ptr<ArBackend>(
            std::make_unique<RoomBackend>(std::move(made).value(), std::move(pieces)));
}

engine::Expected<std::unique_ptr<ArBackend>> OpenCameraBackend(
        const std::string& source, gfx::RenderDevice& device, const ArBackendOptions& options) {
    engine::io::CameraSourceOptions camera;
    camera.path = source;
    camera.loop = options.loop;
    // In a deterministic run the clip is not paced by the clock, so the result does not depend on
    // the machine's speed.
    camera.realTime = !options.deterministic;
    const bool clip = !engine::io::FfmpegCameraSource::IsDevicePath(source);
    // Waiting for each frame is only for clips in a deterministic run; a live device is read as
    // its pictures come.
    auto backend = std::make_unique<CameraBackend>(device, camera, options.deterministic && clip);
    engine::ar::CameraArSession::Options session;
    session.screenWidth = options.screenWidth;
    session.screenHeight = options.screenHeight;
    session.cameraHeightMetres = options.cameraHeightMetres;
    session.pitchDegrees = options.cameraPitchDegrees;
    session.cameraFovDegrees = options.cameraFovDegrees;
    session.synchronousTracking = options.deterministic;
    // Start already returns camera and session failures as a status; this catches what the
    // creation of the screen's mesh and material may throw.
    try {
        if (auto started = backend->Start(session); !started.ok()) return started;
    } catch (const std::exception& error) {
        return engine::Internal(std::string("failed to show the camera: ") + error.what());
    }
    return std::unique_ptr<ArBackend>(std::move(backend));
}

}  // namespace app::ar_backends
