// A microphone that plays a sound file into the clip: headless runs and tests.
#include "engine/io/audio/file_microphone.h"

#include <sndfile.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>

#include "platform/log.h"

namespace engine::io {
namespace {

// Stands in for a microphone by decoding a sound file and feeding it to a clip. LoadSound reads
// the whole file into interleaved floats and passes them through Resample when the rates differ.
// Start then either fills the clip at once or launches a thread that writes a chunk about every 10
// ms, starting the file again whenever it runs out. The flags stop_ and running_ carry state
// between the caller and that thread, and Stop joins it before a new recording or destruction goes
// on.
Expected<std::vector<float>> Resample(
        const std::vector<float>& input, int channels, int fromRate, int toRate) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    SwrContext* swr = nullptr;
    int result = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, toRate, &layout,
            AV_SAMPLE_FMT_FLT, fromRate, 0, nullptr);
    if (result < 0 || !swr || swr_init(swr) < 0) {
        swr_free(&swr);
        return Internal("failed to set up resampling from " + std::to_string(fromRate) + " to " +
                std::to_string(toRate) + " Hz");
    }
    const int inFrames = static_cast<int>(input.size() / channels);
    // The library's estimate is an upper bound in frames per channel, so it is multiplied by the
    // channel count to size the float vector. The extra 256 frames leave room for the drain below.
    std::vector<float> output(
            static_cast<std::size_t>(swr_get_out_samples(swr, inFrames) + 256) * channels);
    const auto* in = reinterpret_cast<const std::uint8_t*>(input.data());
    auto* out = reinterpret_cast<std::uint8_t*>(output.data());
    int produced =
            swr_convert(swr, &out, static_cast<int>(output.size() / channels), &in, inFrames);
    if (produced < 0) {
        swr_free(&swr);
        return Internal("failed to resample sound");
    }
    // Drain what the filter still holds.
    std::size_t total = static_cast<std::size_t>(produced);
    for (;;) {
        const std::size_t room = output.size() / channels - total;
        if (room == 0) output.resize(output.size() + 1024 * static_cast<std::size_t>(channels));
        // Recomputed on each pass because the resize above can move the storage.
        auto* tail = reinterpret_cast<std::uint8_t*>(output.data() + total * channels);
        // Null input asks the resampler to flush its delayed samples. Zero means it is empty; an
        // error also ends the loop and keeps what was produced so far.
        const int more = swr_convert(
                swr, &tail, static_cast<int>(output.size() / channels - total), nullptr, 0);
        if (more <= 0) break;
        total += static_cast<std::size_t>(more);
    }
    swr_free(&swr);
    output.resize(total * channels);
    return output;
}

}  // namespace

Expected<DecodedSound> LoadSound(const std::filesystem::path& path, int frequency) {
    if (frequency <= 0 || frequency > 192000) {
        return InvalidArgument("failed to load sound " + path.string() + ": rate " +
                std::to_string(frequency) + " Hz is out of range");
    }
    // libsndfile expects the format field to be zero when opening for reading, except for raw
    // files, hence the braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // With a null handle this gives the reason for the last failed open, so it is fetched
        // straight away.
        const std::string reason = sf_strerror(nullptr);
        if (!std::filesystem::exists(path))
            return IoError("failed to load sound " + path.string() + ": no such file");
        return InvalidArgument("failed to load sound " + path.string() + ": " + reason);
    }
    DecodedSound sound;
    sound.channels = info.channels;
    sound.frequency = frequency;
    if (info.channels < 1 || info.channels > 2 || info.samplerate <= 0 || info.frames <= 0 ||
            info.frames > std::int64_t{1} << 31) {
        sf_close(file);
        return InvalidArgument("failed to load sound " + path.string() + ": " +
                std::to_string(info.channels) + " channels, " + std::to_string(info.frames) +
                " frames at " + std::to_string(info.samplerate) + " Hz (1 or 2 channels wanted)");
    }
    sound.samples.resize(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t read = sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    if (read <= 0)
        return DataLoss("failed to load sound " + path.string() + ": no samples could be read");
    // The header may promise more frames than could be read, so the vector is cut to the real
    // count; otherwise trailing zeros would be played as silence.
    sound.samples.resize(static_cast<std::size_t>(read) * info.channels);
    if (info.samplerate != frequency) {
        auto resampled = Resample(sound.samples, info.channels, info.samplerate, frequency);
        if (!resampled.ok()) return resampled.status();
        sound.samples = std::move(*resampled);
    }
    if (sound.samples.empty())
        return DataLoss("failed to load sound " + path.string() + ": empty after resampling");
    return sound;
}

FileMicrophone::FileMicrophone(std::filesystem::path file, Pacing pacing)
        : file_(std::move(file)), pacing_(pacing) {}

// The thread uses this object's flags, so it must be joined before the members go away.
FileMicrophone::~FileMicrophone() {
    Stop();
}

std::vector<std::string> FileMicrophone::Devices() {
    return {"", file_.stem().string()};
}

std::shared_ptr<platform::AudioClip> FileMicrophone::Start(
        const std::string& device, bool loop, int lengthSeconds, int frequency) {
    // Runs before the argument checks, so even a Start that fails ends the earlier recording and
    // leaves stop_ set.
    Stop();
    if (!device.empty() && device != file_.stem().string()) {
        platform::LogWarning("failed to start microphone: no input device named " + device);
        return nullptr;
    }
    if (lengthSeconds <= 0) {
        platform::LogWarning("failed to start microphone: clip length must be positive");
        return nullptr;
    }
    auto sound = LoadSound(file_, frequency);
    if (!sound.ok()) {
        platform::LogWarning("failed to start microphone: " + sound.status().message());
        return nullptr;
    }
    auto clip = std::make_shared<platform::AudioClip>(
            lengthSeconds * frequency, sound->channels, frequency, loop);
    clip_ = clip;
    // Cleared only now that Stop has joined the old thread, which could otherwise miss its stop
    // request.
    stop_.store(false);
    const std::size_t channels = static_cast<std::size_t>(sound->channels);
    const std::size_t clipFloats = static_cast<std::size_t>(clip->Samples()) * channels;

    if (pacing_ == Pacing::INSTANT) {
        // The file repeats until the clip is full, as a device would have delivered it.
        std::vector<float> all;
        all.reserve(clipFloats);
        while (all.size() < clipFloats) {
            // The last copy is cut to fit. A mono clip of 160000 floats and a file of 48000 take
            // three full copies and then 16000.
            const std::size_t take = std::min(sound->samples.size(), clipFloats - all.size());
            all.insert(all.end(), sound->samples.begin(),
                    sound->samples.begin() + static_cast<std::ptrdiff_t>(take));
        }
        clip->Write(all);
        return clip;
    }

    // Set before the thread starts, so IsRecording is true as soon as Start returns and the
    // thread's own final false cannot be overwritten.
    running_.store(true);
    // The thread holds its own reference to the clip and owns the samples, so neither depends on
    // the caller or on clip_.
    thread_ = std::thread([this, clip, samples = std::move(sound->samples), channels, frequency,
                                  loop, clipSamples = clip->Samples()] {
        const std::size_t chunkFrames = static_cast<std::size_t>(frequency / 100);  // 10 ms
        std::size_t cursor = 0;  // sample frame within the file
        const std::size_t fileFrames = samples.size() / channels;
        std::int64_t delivered = 0;
        std::vector<float> chunk(chunkFrames * channels);
        auto next = std::chrono::steady_clock::now();
        while (!stop_.load(std::memory_order_acquire)) {
            if (!loop && delivered >= clipSamples) break;
            for (std::size_t f = 0; f < chunkFrames; ++f) {
                std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(cursor * channels),
                        channels, chunk.begin() + static_cast<std::ptrdiff_t>(f * channels));
                // Wrapping per frame lets a file shorter than one chunk repeat within it.
                if (++cursor == fileFrames) cursor = 0;
            }
            clip->Write(chunk);
            delivered += static_cast<std::int64_t>(chunkFrames);
            // The deadline moves in fixed steps from the start time, so time spent writing does
            // not add up as drift, and a late pass is followed by shorter waits.
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        running_.store(false);
    });
    return clip;
}

// The flag is raised before the join, or a looping thread would never end. The thread checks it
// once per chunk, so the wait is normally about 10 ms at most.
void FileMicrophone::Stop() {
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
    running_.store(false);
}

void FileMicrophone::End(const std::string&) {
    Stop();
}

bool FileMicrophone::IsRecording(const std::string&) const {
    // Instant pacing has no thread, so it counts as recording from a successful Start until Stop.
    // The stop_ test is needed because clip_ stays set after Stop.
    return running_.load() || (pacing_ == Pacing::INSTANT && clip_ != nullptr && !stop_.load());
}

}  // namespace engine::io
