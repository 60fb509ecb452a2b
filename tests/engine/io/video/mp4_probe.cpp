// Reads an MP4 file back with libavformat/libavcodec so tests can check what was written.
#include "tests/engine/io/video/mp4_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace testsupport {
namespace {

// Opens a media file, decodes its best video stream and, if present, its best audio stream, and
// gathers the results in one Mp4Probe. Packets are read in file order and sent to the decoder of
// their stream, whose finished frames are taken out at once. After the last packet both decoders
// must be drained, or the frames they still hold would be missing from the counts. Each Decoder
// owns its codec context and frees it on every way out.
struct Decoder {
    AVCodecContext* context = nullptr;
    int stream = -1;
    ~Decoder() { avcodec_free_context(&context); }
};

// Returns false when the file has no stream of this type, no decoder is known for it, or the
// decoder does not open. A context allocated before such a failure still belongs to the Decoder,
// which frees it.
bool OpenDecoder(AVFormatContext* format, AVMediaType type, Decoder& decoder) {
    const AVCodec* codec = nullptr;
    decoder.stream = av_find_best_stream(format, type, -1, -1, &codec, 0);
    if (decoder.stream < 0 || !codec) return false;
    decoder.context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder.context, format->streams[decoder.stream]->codecpar);
    return avcodec_open2(decoder.context, codec, nullptr) >= 0;
}

}  // namespace

Mp4Probe ProbeMp4(const std::filesystem::path& path, int rgbaFrame) {
    Mp4Probe probe;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        probe.error = "cannot open " + path.string();
        return probe;
    }
    // Takes over only after a successful open, since a failed one leaves nothing to close. Being
    // declared before the decoders, it is destroyed after them.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> closer(
            format, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(format, nullptr) < 0) {
        probe.error = "no stream info";
        return probe;
    }
    Decoder video;
    Decoder audio;
    if (!OpenDecoder(format, AVMEDIA_TYPE_VIDEO, video)) {
        probe.error = "no video stream";
        return probe;
    }
    AVStream* vs = format->streams[video.stream];
    probe.width = vs->codecpar->width;
    probe.height = vs->codecpar->height;
    probe.videoCodec = avcodec_get_name(vs->codecpar->codec_id);
    probe.frameRate = av_q2d(vs->avg_frame_rate);
    // A file without sound is a valid result: hasAudio stays false and no error is set.
    if (OpenDecoder(format, AVMEDIA_TYPE_AUDIO, audio)) {
        AVStream* as = format->streams[audio.stream];
        probe.hasAudio = true;
        probe.audioCodec = avcodec_get_name(as->codecpar->codec_id);
        probe.audioRate = as->codecpar->sample_rate;
        probe.audioChannels = as->codecpar->ch_layout.nb_channels;
    }

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto takeVideo = [&] {
        // One packet can yield no frame or several, because decoders hold frames back to reorder
        // them. The loop ends when the decoder wants more input or is drained.
        while (avcodec_receive_frame(video.context, frame) >= 0) {
            const std::int64_t pts = frame->best_effort_timestamp;
            // Converts from stream ticks to nanoseconds: with a time base of 1/15360, a pts of 512
            // becomes 33333333.
            probe.framePtsNs.push_back(av_rescale_q(pts, vs->time_base, AVRational{1, 1000000000}));
            // The count is raised only afterwards, so 0 means the first frame and the default of
            // -1 never matches.
            if (probe.videoFrames == rgbaFrame) {
                SwsContext* sws = sws_getContext(frame->width, frame->height,
                        static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                        AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
                probe.frameRgba.resize(static_cast<std::size_t>(frame->width) * frame->height * 4);
                std::uint8_t* dst[1] = {probe.frameRgba.data()};
                // Rows are packed without padding, so pixel (x, y) starts at (y * width + x) * 4.
                int dstStride[1] = {frame->width * 4};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
                sws_freeContext(sws);
            }
            ++probe.videoFrames;
        }
    };
    auto takeAudio = [&] {
        while (avcodec_receive_frame(audio.context, frame) >= 0) {
            const int channels = frame->ch_layout.nb_channels;
            // Mono fills only the left list, and channels after the second are dropped.
            for (int c = 0; c < channels && c < 2; ++c) {
                auto& out = c == 0 ? probe.left : probe.right;
                // FFmpeg's AAC decoder delivers planar floats, one plane per channel. Samples in
                // another format are not collected, which leaves both lists empty.
                if (frame->format == AV_SAMPLE_FMT_FLTP) {
                    const auto* plane = reinterpret_cast<const float*>(frame->data[c]);
                    out.insert(out.end(), plane, plane + frame->nb_samples);
                }
            }
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video.stream) {
            avcodec_send_packet(video.context, packet);
            takeVideo();
        } else if (probe.hasAudio && packet->stream_index == audio.stream) {
            avcodec_send_packet(audio.context, packet);
            takeAudio();
        }
        // The packet is reused, so its data is released on each pass, also for streams that are
        // not decoded.
        av_packet_unref(packet);
    }
    // A null packet signals the end of the stream and makes the decoder give out the frames it
    // still holds.
    avcodec_send_packet(video.context, nullptr);
    takeVideo();
    if (probe.hasAudio) {
        avcodec_send_packet(audio.context, nullptr);
        takeAudio();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    // The stream's own duration is preferred. Without one, the latest frame start plus one
    // interval is used: a last start of 0.3 s at 30 frames per second gives about 0.333 s.
    if (vs->duration > 0 && vs->duration != AV_NOPTS_VALUE) {
        probe.videoDurationS = static_cast<double>(vs->duration) * av_q2d(vs->time_base);
    } else if (!probe.framePtsNs.empty() && probe.frameRate > 0) {
        std::int64_t last = 0;
        for (auto p : probe.framePtsNs) last = std::max(last, p);
        probe.videoDurationS = static_cast<double>(last) * 1e-9 + 1.0 / probe.frameRate;
    }
    // Set only here, so each early return leaves ok false with a message in error.
    probe.ok = true;
    return probe;
}

}  // namespace testsupport
