// Camera source over FFmpeg: demuxing, decoding and RGBA conversion on a decoding thread,
// upload on the main thread.
#include "engine/io/camera/ffmpeg_camera_source.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "engine/io/codecs/image_codecs.h"
#include "platform/log.h"

namespace engine::io {

namespace {

// How long a waiting Update gives the decoder for one frame (a busy machine's first frame
// includes opening the clip).
constexpr int FRAME_WAIT_MS = 5000;

// Turns an FFmpeg return code into text for the CameraError and log messages below. av_strerror
// fills the buffer with a generic message even for a code it doesn't know, so the result is usable
// either way.
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

std::string Lower(std::string text) {
    // The character goes through unsigned char because std::tolower is undefined for negative
    // values, which bytes of non-ASCII path names can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The size test comes first: without it the subtraction in the compare would wrap around for a
// text shorter than the ending.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
            text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Open builds this on the caller's thread; from then on DecodeLoop uses it without a lock. That
// holds because Stop joins the thread before anything else touches it, and the state survives a
// Stop so that the next Play continues in the same place.
struct FfmpegCameraSource::Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    // Seconds per time stamp tick of the chosen stream.
    double timeBase = 0.0;
    // Added to the time stamps of each further round of a looping clip.
    double loopOffset = 0.0;
    double lastTime = 0.0;  // of the last frame, this round's own clock
    double lastOut = 0.0;   // of the last frame delivered, with the loop offset
    // Time of the clip's first frame; negative until one has been decoded. The loop offset needs
    // it for clips that don't begin at zero.
    double firstTime = -1.0;
    // Pixel format the scaler was built for; -1 matches no real format, so the first frame builds
    // one.
    int scalerFormat = -1;

    // Each of these calls accepts a null pointer, so a Decoder that Open abandons halfway through
    // releases just what it had acquired.
    ~Decoder() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

bool FfmpegCameraSource::IsPicturePath(const std::string& path) {
    const std::string lower = Lower(path);
    return EndsWith(lower, ".png") || EndsWith(lower, ".jpg") || EndsWith(lower, ".jpeg");
}

bool FfmpegCameraSource::IsDevicePath(const std::string& path) {
    // rfind with position 0 can match only at the start, so this is a prefix test: "/dev/video0"
    // passes, "clips/dev/video0" does not.
    return path.rfind("/dev/video", 0) == 0;
}

FfmpegCameraSource::FfmpegCameraSource(
        CameraSourceOptions options, platform::gfx::TextureDevice& device)
        : options_(std::move(options)), device_(&device) {
    // A depth of 0 would leave Push waiting for room that never comes, or, for a device, popping
    // from an empty queue.
    options_.queueDepth = std::max(1, options_.queueDepth);
}

FfmpegCameraSource::~FfmpegCameraSource() {
    // The thread must be joined before the decoder goes, since DecodeLoop holds a reference to it.
    Stop();
    decoder_.reset();
    // An exception leaving a destructor would end the process, so a failed release is only logged.
    try {
        device_->DestroyTexture(texture_);
    } catch (const std::exception& error) {
        platform::LogError(std::string("failed to release the camera texture: ") + error.what());
    }
}

// Opens the source on the first Play and throws CameraError on failure. The decoder stays in a
// local until every step has succeeded; a throw therefore frees it and leaves opened_ false, and a
// later Play tries again from the beginning.
void FfmpegCameraSource::Open() {
    isPicture_ = IsPicturePath(options_.path);
    live_ = IsDevicePath(options_.path);
    if (isPicture_) {
        OpenPicture();
        opened_ = true;
        return;
    }
    auto decoder = std::make_unique<Decoder>();
    const AVInputFormat* input = nullptr;
    if (live_) {
        avdevice_register_all();
        input = av_find_input_format("video4linux2");
        if (!input) throw platform::CameraError("no V4L2 input in this FFmpeg build");
    }
    int rc = avformat_open_input(&decoder->format, options_.path.c_str(), input, nullptr);
    if (rc < 0) {
        throw platform::CameraError("cannot open \"" + options_.path + "\": " + AvError(rc));
    }
    // Reads ahead in the stream, because some containers don't state the picture size and rate in
    // their header.
    rc = avformat_find_stream_info(decoder->format, nullptr);
    if (rc < 0) {
        throw platform::CameraError("cannot read \"" + options_.path + "\": " + AvError(rc));
    }
    const AVCodec* codec = nullptr;
    decoder->stream = av_find_best_stream(decoder->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (decoder->stream < 0 || !codec) {
        throw platform::CameraError("\"" + options_.path + "\" has no video stream FFmpeg decodes");
    }
    AVStream* stream = decoder->format->streams[decoder->stream];
    decoder->codec = avcodec_alloc_context3(codec);
    if (!decoder->codec) throw platform::CameraError("out of memory for a video decoder");
    rc = avcodec_parameters_to_context(decoder->codec, stream->codecpar);
    if (rc >= 0) {
        // The thread count has to be set before avcodec_open2, which is where the decoder sets up
        // its threads.
        decoder->codec->thread_count = 2;
        rc = avcodec_open2(decoder->codec, codec, nullptr);
    }
    if (rc < 0) {
        throw platform::CameraError("cannot decode \"" + options_.path + "\": " + AvError(rc));
    }
    // Bounds the buffers DecodeLoop allocates: at 16384x16384 one RGBA frame is already 1 GiB, and
    // a row of 65536 bytes still fits the int stride.
    if (decoder->codec->width < 1 || decoder->codec->height < 1 || decoder->codec->width > 16384 ||
            decoder->codec->height > 16384) {
        throw platform::CameraError("\"" + options_.path + "\" has pictures of " +
                std::to_string(decoder->codec->width) + "x" +
                std::to_string(decoder->codec->height));
    }
    decoder->packet = av_packet_alloc();
    decoder->frame = av_frame_alloc();
    if (!decoder->packet || !decoder->frame) {
        throw platform::CameraError("out of memory for video frames");
    }
    decoder->timeBase = av_q2d(stream->time_base);
    const AVRational rate = av_guess_frame_rate(decoder->format, stream, nullptr);
    // 0 means the rate is unknown; DecodeLoop then adds no step where it has to estimate a time.
    frameRate_ = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
    width_ = decoder->codec->width;
    height_ = decoder->codec->height;
    decoder_ = std::move(decoder);
    opened_ = true;
}

void FfmpegCameraSource::OpenPicture() {
    std::ifstream in(options_.path, std::ios::binary);
    if (!in) throw platform::CameraError("cannot open \"" + options_.path + "\"");
    const std::vector<std::uint8_t> bytes(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The decoder is chosen by the file's content, not its extension, so a JPEG named ".png" still
    // opens. The rows arrive bottom to top, as the texture needs them.
    Expected<platform::gfx::Image> image = DecodeImage(bytes);
    if (!image.ok()) {
        throw platform::CameraError(
                "cannot decode \"" + options_.path + "\": " + image.status().message());
    }
    still_.width = image->width;
    still_.height = image->height;
    still_.pixels = std::move(image->pixels);
    width_ = still_.width;
    height_ = still_.height;
    frameRate_ = 1.0;
}

// Starts or resumes. Open comes before playing_ is set, so a throw leaves the source stopped, and
// before the clock starts, so the time spent opening doesn't count as playing time.
void FfmpegCameraSource::Play() {
    if (playing_) return;
    if (!opened_) Open();
    playing_ = true;
    playStart_ = std::chrono::steady_clock::now();
    if (isPicture_) return;
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = false;
        // A stream that has ended gets no new thread, but the source still counts as playing so
        // that Update can deliver what is left in the queue.
        if (ended_) return;
    }
    thread_ = std::thread([this] { DecodeLoop(); });
}

// Pauses the source: the decoder, queue and texture are kept. The played time is added up for
// Update's clock, so 2 s of playing, a stop of any length and 1 s more give 3 s elapsed.
void FfmpegCameraSource::Stop() {
    if (!playing_) return;
    playOffset_ +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - playStart_).count();
    playing_ = false;
    {
        // The flag changes under the mutex so that a Push about to wait can't miss it. The lock is
        // released before the join, because the decoding thread needs the same mutex to finish.
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool FfmpegCameraSource::IsFinished() const {
    if (isPicture_) return !options_.loop && stillShown_;
    std::lock_guard lock(mutex_);
    // Frames still queued count as unfinished: the stream may have ended while the last pictures
    // wait for Update.
    return ended_ && queue_.empty();
}

std::string FfmpegCameraSource::LastError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// Hands out a used buffer, or an empty one when the pool has none. The old pixels are still in it;
// the caller resizes and overwrites it.
std::vector<std::uint8_t> FfmpegCameraSource::TakeBuffer() {
    std::lock_guard lock(mutex_);
    if (freeBuffers_.empty()) return {};
    std::vector<std::uint8_t> buffer = std::move(freeBuffers_.back());
    freeBuffers_.pop_back();
    return buffer;
}

bool FfmpegCameraSource::Push(Frame frame) {
    std::unique_lock lock(mutex_);
    if (live_) {
        // A device can't be held back, so the oldest frames make room and their buffers return to
        // the pool.
        while (queue_.size() >= static_cast<std::size_t>(options_.queueDepth)) {
            freeBuffers_.push_back(std::move(queue_.front().pixels));
            queue_.pop_front();
        }
    } else {
        // Waiting here holds a clip's decoder to the pace of Update, which signals after taking a
        // frame. Stop wakes it too.
        changed_.wait(lock, [&] {
            return stopRequested_ || queue_.size() < static_cast<std::size_t>(options_.queueDepth);
        });
        if (stopRequested_) {
            freeBuffers_.push_back(std::move(frame.pixels));
            return false;
        }
    }
    queue_.push_back(std::move(frame));
    // Wakes a WaitForFrame on the other side of the queue.
    changed_.notify_all();
    return true;
}

// Runs on the decoding thread. Each pass asks the decoder for a picture first and feeds it one
// packet only when it wants more input. A stop returns straight away and leaves ended_ false, so
// Play can resume; the end of the stream or a failure breaks out to the code after the loop.
void FfmpegCameraSource::DecodeLoop() {
    Decoder& d = *decoder_;
    std::string failure;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) return;
        }
        int rc = avcodec_receive_frame(d.codec, d.frame);
        if (rc == AVERROR(EAGAIN)) {
            rc = av_read_frame(d.format, d.packet);
            if (rc == AVERROR_EOF) {
                // A null packet starts draining: the following passes receive the pictures the
                // decoder still holds, then AVERROR_EOF.
                avcodec_send_packet(d.codec, nullptr);
                continue;
            }
            if (rc < 0) {
                failure = "cannot read \"" + options_.path + "\": " + AvError(rc);
                break;
            }
            // Packets of other streams, such as sound, are skipped; each packet is released
            // whether it was sent or not.
            if (d.packet->stream_index == d.stream) rc = avcodec_send_packet(d.codec, d.packet);
            av_packet_unref(d.packet);
            if (rc < 0 && rc != AVERROR(EAGAIN)) {
                failure = "cannot decode \"" + options_.path + "\": " + AvError(rc);
                break;
            }
            continue;
        }
        if (rc == AVERROR_EOF) {
            if (!options_.loop || live_) break;
            // Next round: the clip again, its times continuing after the last frame.
            const double step = frameRate_ > 0.0 ? 1.0 / frameRate_ : 0.0;
            // At 25 fps with times 0 to 3.96 the offset becomes 3.96 + 0.04 - 0 = 4.0, so the next
            // round starts at 4.0. A clip running from 1.0 to 4.96 also gets 4.0, and its next
            // round starts at 5.0.
            d.loopOffset = d.lastOut + step - std::max(0.0, d.firstTime);
            av_seek_frame(d.format, d.stream, 0, AVSEEK_FLAG_BACKWARD);
            // A drained decoder takes no more packets until it is flushed.
            avcodec_flush_buffers(d.codec);
            continue;
        }
        if (rc < 0) {
            failure = "cannot decode \"" + options_.path + "\": " + AvError(rc);
            break;
        }
        const AVFrame& f = *d.frame;
        // width() and height() were fixed in Open and are read by the caller without a lock, so a
        // new size ends the stream instead of changing them.
        if (f.width != width_ || f.height != height_) {
            failure = "\"" + options_.path + "\" changes its picture size mid-stream";
            av_frame_unref(d.frame);
            break;
        }
        if (!d.scaler || d.scalerFormat != f.format) {
            sws_freeContext(d.scaler);
            d.scaler = sws_getContext(f.width, f.height, static_cast<AVPixelFormat>(f.format),
                    f.width, f.height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            d.scalerFormat = f.format;
            if (!d.scaler) {
                failure = "cannot convert the pictures of \"" + options_.path + "\"";
                av_frame_unref(d.frame);
                break;
            }
        }
        Frame out;
        out.pixels = TakeBuffer();
        out.width = f.width;
        out.height = f.height;
        const std::size_t rowBytes = static_cast<std::size_t>(f.width) * 4;
        out.pixels.resize(rowBytes * static_cast<std::size_t>(f.height));
        // Textures are stored bottom row first: write the picture's top row last.
        std::uint8_t* dst[4] = {
                out.pixels.data() + rowBytes * (f.height - 1), nullptr, nullptr, nullptr};
        // For a 4x3 picture rowBytes is 16: writing starts at byte 32 and steps back by 16, which
        // puts the rows at 32, 16 and 0.
        const int dstStride[4] = {-static_cast<int>(rowBytes), 0, 0, 0};
        sws_scale(d.scaler, f.data, f.linesize, 0, f.height, dst, dstStride);
        const int64_t pts =
                f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
        // A frame without a time stamp is placed one frame after the last one, 0.04 s later at 25
        // fps.
        const double time = pts != AV_NOPTS_VALUE
                ? static_cast<double>(pts) * d.timeBase
                : d.lastTime + (frameRate_ > 0 ? 1.0 / frameRate_ : 0.0);
        d.lastTime = time;
        if (d.firstTime < 0.0) d.firstTime = time;
        out.time = time + d.loopOffset;
        d.lastOut = out.time;
        av_frame_unref(d.frame);
        if (!Push(std::move(out))) return;
    }
    // Reached at the end of the stream or on a failure, not on a stop. Flag and error change
    // together under the lock, and the signal frees a WaitForFrame that would otherwise sit out
    // its timeout.
    std::lock_guard lock(mutex_);
    ended_ = true;
    error_ = failure;
    if (!failure.empty()) platform::LogError(failure);
    changed_.notify_all();
}

bool FfmpegCameraSource::WaitForFrame(int timeoutMs) {
    if (isPicture_) return !stillShown_ || options_.loop;
    std::unique_lock lock(mutex_);
    changed_.wait_for(
            lock, std::chrono::milliseconds(timeoutMs), [&] { return !queue_.empty() || ended_; });
    // Looks at the queue, not at the wait's result: after the end, frames that remain are still
    // ready, while a timeout or a drained stream gives false.
    return !queue_.empty();
}

// Delivers at most one picture per call and returns whether it did. A clip or device frame moves
// from the queue to the texture and then into lastPixels_, and its buffer returns to the pool one
// frame later.
bool FfmpegCameraSource::Update() {
    if (!playing_) return false;
    const Frame* upload = nullptr;
    Frame taken;
    if (isPicture_) {
        if (stillShown_) {
            if (!options_.loop) return false;
            // A looping still is already in the texture, so it is counted and announced again
            // without another upload.
            ++frameCount_;
            textureUpdated.Invoke(texture_);
            return true;
        }
        upload = &still_;
    } else {
        // The wait must come before the lock below, since WaitForFrame takes the same mutex.
        if (options_.waitForFrames && !options_.realTime && !live_) WaitForFrame(FRAME_WAIT_MS);
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        // Due times count from the first frame taken, so a clip whose time stamps start at 10 s
        // doesn't wait 10 s.
        if (clipStart_ < 0.0) clipStart_ = queue_.front().time;
        if (options_.realTime || live_) {
            const double elapsed = playOffset_ +
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - playStart_)
                            .count();
            // The newest frame that is due; older due frames are skipped.
            std::size_t due = 0;
            // With 0.1 s elapsed and frames at 0.04, 0.08 and 0.12, due ends at 2: the first is
            // recycled, the second shown and the third stays queued. For a device all queued
            // frames are due, so the newest wins.
            while (due < queue_.size() && (live_ || queue_[due].time - clipStart_ <= elapsed)) {
                ++due;
            }
            if (due == 0) return false;
            for (std::size_t i = 0; i + 1 < due; ++i) {
                freeBuffers_.push_back(std::move(queue_.front().pixels));
                queue_.pop_front();
            }
        }
        taken = std::move(queue_.front());
        queue_.pop_front();
        // Room in the queue may let a blocked Push go on.
        changed_.notify_all();
        upload = &taken;
    }
    if (!texture_.valid() || device_->GetTextureDesc(texture_).width != upload->width ||
            device_->GetTextureDesc(texture_).height != upload->height) {
        device_->DestroyTexture(texture_);
        texture_ = device_->CreateTexture(
                platform::gfx::TextureDesc::Texture(upload->width, upload->height));
    }
    device_->WritePixels(texture_, std::as_bytes(std::span(upload->pixels)));
    frameTime_ = upload->time;
    ++frameCount_;
    if (isPicture_) {
        stillShown_ = true;
        lastPixels_ = still_.pixels;
    } else {
        // The frame stays readable until the next one; the one before goes back to the pool.
        std::swap(lastPixels_, taken.pixels);
        std::lock_guard lock(mutex_);
        // After the swap this is the previous frame's buffer; before the first frame there was
        // none, and an empty one isn't worth pooling.
        if (!taken.pixels.empty()) freeBuffers_.push_back(std::move(taken.pixels));
    }
    // Comes last and with the mutex released, so a handler sees the new time, count and pixels and
    // may call methods that lock.
    textureUpdated.Invoke(texture_);
    return true;
}

}  // namespace engine::io
