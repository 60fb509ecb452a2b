// MP4 writer on FFmpeg: H.264 through libx264 and AAC, encoded on a background thread.
#include "engine/io/video/ffmpeg_video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "platform/log.h"

namespace engine::io {
namespace {

// Encodes raw RGBA frames and float audio into an MP4 file on one background thread. Create checks
// the settings, opens codecs and file, and hands the finished Muxer to an encoder whose
// constructor starts Run. AddFrame and AddSamples validate and copy their input, then queue it
// through Enqueue; Run takes the jobs in order and drives the Muxer. mutex_ guards the queue, its
// frame count, stop_ and error_, while the Muxer needs no lock because one thread at a time uses
// it. FinishWriting queues the last job, whose completion carries the path or the first error.
std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// `what` continues "failed to", so it starts with a verb: "open the AAC encoder" gives "failed to
// open the AAC encoder: " and FFmpeg's text for the code.
[[noreturn]] void ThrowAv(const std::string& what, int code) {
    throw std::runtime_error("failed to " + what + ": " + AvErrorText(code));
}

// FFmpeg and libx264 talk on stderr by default; route warnings and errors to the engine log and
// drop the per-file statistics they print at information level.
void RouteFfmpegLog() {
    static std::once_flag once;
    // The log callback is global to the process, so it is installed once, however many encoders
    // are created.
    std::call_once(once, [] {
        av_log_set_callback([](void* avcl, int level, const char* format, va_list args) {
            // FFmpeg's levels grow as messages matter less: errors are below warnings, and
            // information is above them.
            if (level > AV_LOG_WARNING) return;
            char line[1024];
            int prefix = 1;
            av_log_format_line(avcl, level, format, args, line, sizeof(line), &prefix);
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (text.empty()) return;
            if (level <= AV_LOG_ERROR) {
                platform::LogError("ffmpeg: " + text);
            } else {
                platform::LogWarning("ffmpeg: " + text);
            }
        });
    });
}

}  // namespace

/// Everything FFmpeg: contexts, streams and scratch frames. Used by the encoder thread only
/// (after Create handed it over).
struct FfmpegVideoEncoder::Muxer {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVStream* videoStream = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* scaler = nullptr;
    // `yuv`, `samples` and `packet` are allocated once and reused for each frame or packet.
    AVFrame* yuv = nullptr;
    AVFrame* samples = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    // True while format->pb is open and the destructor still has to close it; Finish clears it
    // after closing the file itself.
    bool ioOpen = false;

    int width = 0;
    int height = 0;
    std::vector<float> pendingAudio;  ///< interleaved samples not yet in an AAC frame
    std::int64_t audioPts = 0;        ///< pts (in samples) of pendingAudio's first sample
    // False until the first buffer arrives, whose time stamp sets where the audio track begins.
    bool audioStarted = false;

    // Also runs on a half-built Muxer when Create throws, which works because FFmpeg's free
    // functions accept null. The file is closed before the format context that holds its handle is
    // freed.
    ~Muxer() {
        av_packet_free(&packet);
        av_frame_free(&samples);
        av_frame_free(&yuv);
        sws_freeContext(scaler);
        avcodec_free_context(&audio);
        avcodec_free_context(&video);
        if (format) {
            if (ioOpen) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Moves the packets the codec has ready into the file. EAGAIN means it wants more input first,
    // and EOF that a flush is complete; both end the loop normally. av_interleaved_write_frame
    // takes over the packet's data and leaves `packet` blank for the next round.
    void Drain(AVCodecContext* codec, AVStream* stream) {
        for (;;) {
            int result = avcodec_receive_packet(codec, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            if (result < 0) ThrowAv("receive an encoded packet", result);
            // The codec counts in its own time base, but avformat_write_header may have chosen
            // another for the stream. From 1/30 to 1/15360, for example, pts 1 becomes 512.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            result = av_interleaved_write_frame(format, packet);
            if (result < 0) ThrowAv("write a packet to the MP4 file", result);
        }
    }

    // Sends one frame and writes whatever packets result. A null `frame` starts the codec's flush,
    // after which it accepts no more frames, so only Finish passes null.
    void Send(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
        const int result = avcodec_send_frame(codec, frame);
        if (result < 0)
            ThrowAv(std::string("encode a") + (codec == video ? " video frame" : "n audio frame"),
                    result);
        Drain(codec, stream);
    }

    void EncodeVideo(const std::vector<std::uint8_t>& rgba, std::int64_t pts) {
        // The encoder may still hold a reference to the previous picture's buffer. This gives
        // `yuv` a buffer of its own in that case, so that sws_scale does not overwrite a picture
        // waiting to be encoded.
        int result = av_frame_make_writable(yuv);
        if (result < 0) ThrowAv("prepare a video frame", result);
        // Rows arrive bottom to top: start at the last row and walk up with a negative stride.
        const std::uint8_t* top = rgba.data() + static_cast<std::size_t>(height - 1) * width * 4;
        // For a 4 x 2 picture a row is 16 bytes: `top` points at byte 16, and the stride of -16
        // leads to byte 0 for the second row.
        const std::uint8_t* planes[1] = {top};
        const int strides[1] = {-width * 4};
        sws_scale(scaler, planes, strides, 0, height, yuv->data, yuv->linesize);
        yuv->pts = pts;
        Send(video, videoStream, yuv);
    }

    // `startPts` counts sample frames, one value per channel each. Only gaps are corrected: a
    // buffer stamped earlier than the end of the queue is appended right after it, without
    // trimming or reordering.
    void PushAudio(const std::vector<float>& interleaved, std::int64_t startPts) {
        const int channels = audio->ch_layout.nb_channels;
        if (!audioStarted) {
            // The first buffer's stamp becomes the start of the track, so a late start is kept as
            // an offset and not filled with silence.
            audioPts = std::max<std::int64_t>(startPts, 0);
            audioStarted = true;
        }
        // A buffer stamped later than the end of what is queued leaves a gap of silence.
        const std::int64_t queuedEnd =
                audioPts + static_cast<std::int64_t>(pendingAudio.size()) / channels;
        // With stereo, audioPts 0 and 960 floats pending, the queue ends at 480. A buffer stamped
        // 960 then gets 480 sample frames of silence, 960 zero floats, in front of it.
        if (startPts > queuedEnd) {
            pendingAudio.resize(
                    pendingAudio.size() + static_cast<std::size_t>(startPts - queuedEnd) * channels,
                    0.0f);
        }
        pendingAudio.insert(pendingAudio.end(), interleaved.begin(), interleaved.end());
        EncodeAudioFrames(false);
    }

    // Cuts pendingAudio into frames of the codec's size and keeps the remainder for the next call.
    // With stereo, 5000 pending floats and frames of 1024, two frames use 4096 floats and 904
    // stay. `flushPartial` also sends that short remainder, which is allowed just for the last
    // frame of the stream.
    void EncodeAudioFrames(bool flushPartial) {
        const int channels = audio->ch_layout.nb_channels;
        // A frame_size of 0 means the codec sets no fixed size; Create allocates `samples` with
        // the same fallback, so the two must stay equal.
        const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
        std::size_t consumed = 0;
        for (;;) {
            const std::size_t available = (pendingAudio.size() - consumed) / channels;
            if (available == 0) break;
            if (available < static_cast<std::size_t>(frameSize) && !flushPartial) break;
            const int count = static_cast<int>(std::min<std::size_t>(available, frameSize));
            int result = av_frame_make_writable(samples);
            if (result < 0) ThrowAv("prepare an audio frame", result);
            samples->nb_samples = count;
            const float* source = pendingAudio.data() + consumed;
            // The input is interleaved (L0 R0 L1 R1) while the codec's planar format wants one
            // array per channel. Values outside [-1, 1] are clipped on the way.
            for (int c = 0; c < channels; ++c) {
                auto* plane = reinterpret_cast<float*>(samples->data[c]);
                for (int s = 0; s < count; ++s)
                    plane[s] = std::clamp(source[s * channels + c], -1.0f, 1.0f);
            }
            // audioPts moves on by the samples sent, so it again names the first sample left in
            // pendingAudio.
            samples->pts = audioPts;
            audioPts += count;
            consumed += static_cast<std::size_t>(count) * channels;
            Send(audio, audioStream, samples);
        }
        // Erased once after the loop, so the remainder is shifted a single time and not after each
        // frame.
        pendingAudio.erase(
                pendingAudio.begin(), pendingAudio.begin() + static_cast<std::ptrdiff_t>(consumed));
    }

    // Ends the file in a fixed order: the leftover audio, then a flush of both codecs, then the
    // trailer. Packets that come out of the flush have to be written before the trailer, which
    // holds the MP4 index. The file is closed here and not left to the destructor, so that a
    // failing close is reported.
    void Finish() {
        if (audio) {
            EncodeAudioFrames(true);
            Send(audio, audioStream, nullptr);
        }
        Send(video, videoStream, nullptr);
        int result = av_write_trailer(format);
        if (result < 0) ThrowAv("finish the MP4 file", result);
        result = avio_closep(&format->pb);
        ioOpen = false;
        if (result < 0) ThrowAv("close the MP4 file", result);
    }
};

std::unique_ptr<FfmpegVideoEncoder> FfmpegVideoEncoder::Create(
        const platform::VideoEncoderSettings& settings, std::filesystem::path path,
        FfmpegEncoderOptions options) {
    RouteFfmpegLog();
    // YUV420P stores colour at half the width and height, hence the even sizes.
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2) {
        throw std::invalid_argument("failed to create video encoder: size " +
                std::to_string(settings.width) + " x " + std::to_string(settings.height) +
                " must be positive and even");
    }
    // Written as a negated comparison so that NaN is refused too.
    if (!(settings.frameRate > 0.0) || settings.frameRate > 1000.0) {
        throw std::invalid_argument(
                "failed to create video encoder: frame rate must be in (0, 1000]");
    }
    if (settings.videoBitRate <= 0) {
        throw std::invalid_argument(
                "failed to create video encoder: video bit rate must be positive");
    }
    // A rate or channel count of zero or less means a file without sound, not an error; HasAudio
    // must apply the same test.
    const bool withAudio = settings.audioSampleRate > 0 && settings.audioChannelCount > 0;
    if (withAudio &&
            (settings.audioChannelCount > 2 || settings.audioSampleRate > 192000 ||
                    settings.audioBitRate <= 0)) {
        throw std::invalid_argument(
                "failed to create video encoder: audio needs 1 or 2 channels, "
                "a rate up to 192000 Hz and a positive bit rate");
    }

    // From here on the Muxer owns each FFmpeg object as it is created, so any throw below releases
    // what exists so far.
    auto muxer = std::make_unique<Muxer>();
    muxer->width = settings.width;
    muxer->height = settings.height;
    int result = avformat_alloc_output_context2(&muxer->format, nullptr, "mp4", path.c_str());
    if (result < 0 || !muxer->format) ThrowAv("create the MP4 muxer", result);

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) throw std::runtime_error("failed to create video encoder: libx264 is not available");
    muxer->video = avcodec_alloc_context3(h264);
    if (!muxer->video) throw std::runtime_error("failed to create video encoder: out of memory");
    AVCodecContext* video = muxer->video;
    // Turns the rate into a fraction: 29.97 becomes 2997/100, and the time base below its inverse,
    // 100/2997 s per tick.
    const AVRational frameRate = av_d2q(settings.frameRate, 100000);
    video->width = settings.width;
    video->height = settings.height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = av_inv_q(frameRate);
    video->framerate = frameRate;
    video->bit_rate = settings.videoBitRate;
    // Seconds become frames: 2 s at 30 frames per second gives 60. An interval that rounds to 0 is
    // raised to 1.
    video->gop_size = std::max(1,
            static_cast<int>(std::lround(settings.keyframeIntervalSeconds * settings.frameRate)));
    // The minimum distance between keyframes may not exceed the maximum: a gop_size of 60 gives
    // 25, one of 10 gives 10.
    video->keyint_min = std::min(video->gop_size, 25);
    // 0 lets the codec choose the number of threads; negative options are treated the same way.
    video->thread_count = std::max(0, options.threadCount);
    video->color_range = AVCOL_RANGE_MPEG;
    // MP4 keeps the codec's parameter sets in the file header and not in the packets. The flag has
    // to be set before avcodec_open2, which produces them.
    if (muxer->format->oformat->flags & AVFMT_GLOBALHEADER)
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(video->priv_data, "preset", options.preset.c_str(), 0);
    result = avcodec_open2(video, h264, nullptr);
    if (result < 0) ThrowAv("open the H.264 encoder", result);
    muxer->videoStream = avformat_new_stream(muxer->format, nullptr);
    if (!muxer->videoStream)
        throw std::runtime_error("failed to create video stream: out of memory");
    muxer->videoStream->time_base = video->time_base;
    muxer->videoStream->avg_frame_rate = frameRate;
    muxer->videoStream->r_frame_rate = frameRate;
    // Must follow avcodec_open2, since the copied parameters include the header data generated
    // there.
    result = avcodec_parameters_from_context(muxer->videoStream->codecpar, video);
    if (result < 0) ThrowAv("describe the video stream", result);

    if (withAudio) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac)
            throw std::runtime_error("failed to create video encoder: no AAC encoder available");
        muxer->audio = avcodec_alloc_context3(aac);
        if (!muxer->audio)
            throw std::runtime_error("failed to create audio encoder: out of memory");
        AVCodecContext* audio = muxer->audio;
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = settings.audioSampleRate;
        av_channel_layout_default(&audio->ch_layout, settings.audioChannelCount);
        audio->bit_rate = settings.audioBitRate;
        // One tick per sample, so audio pts are plain sample counts, as PushAudio and
        // EncodeAudioFrames assume.
        audio->time_base = AVRational{1, settings.audioSampleRate};
        if (muxer->format->oformat->flags & AVFMT_GLOBALHEADER)
            audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Noise substitution fills each channel with its own noise: a mono source would no
        // longer decode to identical channels.
        av_opt_set_int(audio->priv_data, "aac_pns", 0, 0);
        result = avcodec_open2(audio, aac, nullptr);
        if (result < 0) ThrowAv("open the AAC encoder", result);
        muxer->audioStream = avformat_new_stream(muxer->format, nullptr);
        if (!muxer->audioStream)
            throw std::runtime_error("failed to create audio stream: out of memory");
        muxer->audioStream->time_base = audio->time_base;
        result = avcodec_parameters_from_context(muxer->audioStream->codecpar, audio);
        if (result < 0) ThrowAv("describe the audio stream", result);

        muxer->samples = av_frame_alloc();
        if (!muxer->samples)
            throw std::runtime_error("failed to create audio frame: out of memory");
        muxer->samples->format = AV_SAMPLE_FMT_FLTP;
        muxer->samples->sample_rate = audio->sample_rate;
        av_channel_layout_copy(&muxer->samples->ch_layout, &audio->ch_layout);
        // av_frame_get_buffer sizes the planes from the format, channel layout and sample count,
        // so all three are set before it.
        muxer->samples->nb_samples = audio->frame_size > 0 ? audio->frame_size : 1024;
        result = av_frame_get_buffer(muxer->samples, 0);
        if (result < 0) ThrowAv("allocate an audio frame", result);
    }

    muxer->yuv = av_frame_alloc();
    muxer->packet = av_packet_alloc();
    if (!muxer->yuv || !muxer->packet)
        throw std::runtime_error("failed to create video frame: out of memory");
    muxer->yuv->format = AV_PIX_FMT_YUV420P;
    muxer->yuv->width = settings.width;
    muxer->yuv->height = settings.height;
    result = av_frame_get_buffer(muxer->yuv, 0);
    if (result < 0) ThrowAv("allocate a video frame", result);
    // Source and target have the same size, so this converts only the pixel format.
    muxer->scaler = sws_getContext(settings.width, settings.height, AV_PIX_FMT_RGBA, settings.width,
            settings.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!muxer->scaler) throw std::runtime_error("failed to create the colour converter");

    // Opened after the codecs, frames and converter are ready, so settings refused by them neither
    // create nor truncate a file.
    result = avio_open(&muxer->format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) ThrowAv("open " + path.string() + " for writing", result);
    muxer->ioOpen = true;
    result = avformat_write_header(muxer->format, nullptr);
    if (result < 0) ThrowAv("write the MP4 header", result);
    muxer->headerWritten = true;

    return std::unique_ptr<FfmpegVideoEncoder>(new FfmpegVideoEncoder(
            settings, std::move(path), std::move(options), std::move(muxer)));
}

FfmpegVideoEncoder::FfmpegVideoEncoder(const platform::VideoEncoderSettings& settings,
        std::filesystem::path path, FfmpegEncoderOptions options, std::unique_ptr<Muxer> muxer)
        : settings_(settings),
          path_(std::move(path)),
          options_(std::move(options)),
          muxer_(std::move(muxer)) {
    // Started in the body, when every member is initialised, because Run uses them at once.
    thread_ = std::thread([this] { Run(); });
}

// Stops the thread without encoding what is still queued, even a pending finish. An encoder
// destroyed before its completion is done cancels that completion and deletes the partial file.
FfmpegVideoEncoder::~FfmpegVideoEncoder() {
    bool completed = false;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Wakes a caller waiting in Enqueue for a free slot, as `stop_` also ends that wait.
    space_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Read after the join, when Run can no longer complete it.
    completed = finished_.IsDone();
    if (!completed) {
        finished_.SetCancelled();
        // Closes the file before it is removed below.
        muxer_.reset();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

bool FfmpegVideoEncoder::HasAudio() const {
    return settings_.audioSampleRate > 0 && settings_.audioChannelCount > 0;
}

void FfmpegVideoEncoder::ThrowIfFailed() {
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
}

// Appends a job for Run. Video jobs wait while maxQueuedFrames are queued, which bounds memory:
// one 1920 x 1080 frame takes 8,294,400 bytes. Audio jobs never wait for space.
void FfmpegVideoEncoder::Enqueue(Job job) {
    std::unique_lock lock(mutex_);
    if (job.kind == Job::Kind::VIDEO) {
        space_.wait(
                lock, [&] { return stop_ || error_ || queuedFrames_ < options_.maxQueuedFrames; });
        ++queuedFrames_;
    }
    // Checked after the wait because encoding may have failed meanwhile; the caller gets the
    // encoder thread's exception.
    if (error_) std::rethrow_exception(error_);
    jobs_.push_back(std::move(job));
    lock.unlock();
    wake_.notify_one();
}

// Copies the pixels, so the caller may reuse its buffer on return, but blocks while the queue is
// full. `finishing_` and `lastFrameNs_` are used without the lock, so AddFrame, AddSamples and
// FinishWriting belong on one thread.
void FfmpegVideoEncoder::AddFrame(
        std::span<const std::uint8_t> rgbaBottomUp, std::int64_t timestampNs) {
    if (finishing_) throw std::logic_error("failed to add video frame: the file is being finished");
    const std::size_t expected = static_cast<std::size_t>(settings_.width) * settings_.height * 4;
    if (rgbaBottomUp.size() != expected) {
        throw std::invalid_argument("failed to add video frame: " +
                std::to_string(rgbaBottomUp.size()) + " bytes given, " + std::to_string(expected) +
                " expected for " + std::to_string(settings_.width) + " x " +
                std::to_string(settings_.height) + " RGBA");
    }
    // Stamps must rise strictly: after 5 ns, another 5 ns is refused and 6 ns accepted.
    if (timestampNs < 0 || timestampNs <= lastFrameNs_) {
        throw std::invalid_argument("failed to add video frame: time stamp " +
                std::to_string(timestampNs) + " ns does not follow " +
                std::to_string(lastFrameNs_) + " ns");
    }
    // Reports an earlier failure before the cost of copying a whole frame.
    ThrowIfFailed();
    Job job;
    job.kind = Job::Kind::VIDEO;
    job.timestampNs = timestampNs;
    job.pixels.assign(rgbaBottomUp.begin(), rgbaBottomUp.end());
    Enqueue(std::move(job));
    // Set after Enqueue, so a frame that was not queued does not move the limit for the next one.
    lastFrameNs_ = timestampNs;
}

void FfmpegVideoEncoder::AddSamples(std::span<const float> interleaved, std::int64_t timestampNs) {
    if (finishing_)
        throw std::logic_error("failed to add audio samples: the file is being finished");
    // Sound given to a video-only encoder is dropped. Nothing may be queued then, because
    // PushAudio relies on an audio codec being there.
    if (!HasAudio()) return;
    if (interleaved.size() % static_cast<std::size_t>(settings_.audioChannelCount) != 0) {
        throw std::invalid_argument("failed to add audio samples: " +
                std::to_string(interleaved.size()) + " floats is not a whole number of " +
                std::to_string(settings_.audioChannelCount) + "-channel sample frames");
    }
    if (timestampNs < 0)
        throw std::invalid_argument("failed to add audio samples: negative time stamp");
    ThrowIfFailed();
    Job job;
    job.kind = Job::Kind::AUDIO;
    job.timestampNs = timestampNs;
    job.samples.assign(interleaved.begin(), interleaved.end());
    Enqueue(std::move(job));
}

// Does not wait for the encoding; repeated calls return the same completion. An earlier encoding
// error is not thrown here but arrives through that completion.
platform::Completion<std::string> FfmpegVideoEncoder::FinishWriting() {
    if (finishing_) return finished_;
    finishing_ = true;
    Job job;
    job.kind = Job::Kind::FINISH;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return finished_;
}

// Body of the encoder thread. It ends on `stop_` or after the FINISH job. Encoding runs outside
// the lock, so callers can queue more input meanwhile.
void FfmpegVideoEncoder::Run() {
    // At 30 frames per second the time base is 1/30 s, which makes 3e-8 ticks per nanosecond.
    const double videoTicksPerNs = 1e-9 / av_q2d(muxer_->video->time_base);
    std::int64_t lastPts = -1;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            if (stop_) return;  // destroyed: the unfinished file is removed
            job = std::move(jobs_.front());
            jobs_.pop_front();
            if (job.kind == Job::Kind::VIDEO) {
                // The slot is free once the job is taken, so the frame being encoded comes on top
                // of maxQueuedFrames.
                --queuedFrames_;
                space_.notify_one();
            }
            // After a failure the remaining input is discarded, but FINISH still has to run to
            // complete `finished_`.
            if (error_ && job.kind != Job::Kind::FINISH) continue;
        }
        try {
            switch (job.kind) {
                case Job::Kind::VIDEO: {
                    std::int64_t pts =
                            std::llround(static_cast<double>(job.timestampNs) * videoTicksPerNs);
                    // Two stamps closer than one frame interval would share a pts; keep order.
                    pts = std::max(pts, lastPts + 1);
                    lastPts = pts;
                    muxer_->EncodeVideo(job.pixels, pts);
                    break;
                }
                case Job::Kind::AUDIO: {
                    // Nanoseconds to sample frames: 10,000,000 ns at 48000 Hz is 480.
                    const std::int64_t start = std::llround(static_cast<double>(job.timestampNs) *
                            1e-9 * settings_.audioSampleRate);
                    muxer_->PushAudio(job.samples, start);
                    break;
                }
                case Job::Kind::FINISH: {
                    std::exception_ptr error;
                    {
                        std::lock_guard lock(mutex_);
                        error = error_;
                    }
                    if (error) {
                        finished_.SetException(error);
                    } else {
                        muxer_->Finish();
                        finished_.SetResult(path_.string());
                    }
                    return;
                }
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            // Keeps the first error, which is the one callers and the completion receive.
            if (!error_) error_ = std::current_exception();
            // Releases callers blocked on a full queue; they see `error_` and rethrow it.
            space_.notify_all();
            if (job.kind == Job::Kind::FINISH) {
                finished_.SetException(error_);
                return;
            }
        }
    }
}

FfmpegVideoEncoderFactory::FfmpegVideoEncoderFactory(
        std::filesystem::path folder, FfmpegEncoderOptions options)
        : folder_(std::move(folder)), options_(std::move(options)) {}

// Creates the folder when needed, then an encoder writing to a new name in it. Failures of either
// step reach the caller as exceptions.
std::unique_ptr<platform::VideoEncoder> FfmpegVideoEncoderFactory::Create(
        const platform::VideoEncoderSettings& settings) {
    std::error_code error;
    // A folder that already exists is not an error.
    std::filesystem::create_directories(folder_, error);
    if (error) {
        throw std::runtime_error(
                "failed to create video folder " + folder_.string() + ": " + error.message());
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &local);
    // The stamp is local time in whole seconds; the counter keeps names from one factory apart
    // within the same second.
    const std::string name =
            "video_" + std::string(stamp) + "_" + std::to_string(++counter_) + ".mp4";
    return FfmpegVideoEncoder::Create(settings, folder_ / name, options_);
}

}  // namespace engine::io
