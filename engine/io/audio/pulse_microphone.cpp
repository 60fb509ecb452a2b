// Microphone on PulseAudio: records an input device into a looping clip on its own thread.
#include "engine/io/audio/pulse_microphone.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "platform/log.h"

namespace engine::io {
namespace {

// Records from a PulseAudio source into a clip, with one reader thread per recording. Start uses a
// short-lived ServerQuery to learn the source's channel count, opens a blocking stream, and puts
// stream, clip and flags into a Recording shared with the thread. Stopping only raises a flag,
// since the thread may be blocked in a read. The thread then moves to ending_, to be joined by a
// later stop once it has finished, or by the destructor.
struct SourceInfo {
    std::string name;
    int channels = 0;
    bool monitor = false;
};

// Runs one introspection query against the server with a private blocking main loop. Answers
// nothing when there is no server.
class ServerQuery {
public:
    // Pumps the loop until the connection is ready or has failed. Each early return leaves ready_
    // false, which makes the queries return nothing, and the destructor releases whatever was
    // created.
    explicit ServerQuery(const std::string& applicationName) {
        loop_ = pa_mainloop_new();
        if (!loop_) return;
        context_ = pa_context_new(pa_mainloop_get_api(loop_), applicationName.c_str());
        if (!context_) return;
        // The flag keeps the library from launching a sound server just to answer a query.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready_ = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) return;
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) return;
        }
    }
    ~ServerQuery() {
        // The context works through the loop's API, so it has to go before the loop.
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    ServerQuery(const ServerQuery&) = delete;
    ServerQuery& operator=(const ServerQuery&) = delete;

    bool Ready() const { return ready_; }

    std::vector<SourceInfo> Sources() {
        std::vector<SourceInfo> sources;
        if (!ready_) return sources;
        Wait(pa_context_get_source_info_list(context_, &OnSource, &sources));
        return sources;
    }

    std::optional<SourceInfo> Source(const std::string& name) {
        if (!ready_) return std::nullopt;
        std::vector<SourceInfo> sources;
        Wait(pa_context_get_source_info_by_name(context_, name.c_str(), &OnSource, &sources));
        if (sources.empty()) return std::nullopt;
        return sources.front();
    }

private:
    // Called once for each source and then once more with eol set, at the end of the list or on an
    // error. The info is valid only during the call, so the name is copied.
    static void OnSource(pa_context*, const pa_source_info* info, int eol, void* user) {
        if (eol || !info) return;
        auto* sources = static_cast<std::vector<SourceInfo>*>(user);
        sources->push_back({info->name ? info->name : "", info->sample_spec.channels,
                info->monitor_of_sink != PA_INVALID_INDEX});
    }

    // Callbacks run inside the iterate call on this thread, so the vectors that Sources and Source
    // pass by address are filled by the time this returns.
    void Wait(pa_operation* operation) {
        if (!operation) return;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
        }
        pa_operation_unref(operation);
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

}  // namespace

// Shared by the microphone and its reader thread. The stream is freed with the last reference, so
// it cannot vanish during a read. The thread member must be moved out or joined before then, since
// destroying a joinable std::thread terminates the process.
struct PulseMicrophone::Recording {
    std::string device;
    pa_simple* stream = nullptr;
    std::shared_ptr<platform::AudioClip> clip;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{true};
    std::thread thread;
    ~Recording() {
        if (stream) pa_simple_free(stream);
    }
};

PulseMicrophone::PulseMicrophone(std::string applicationName)
        : applicationName_(std::move(applicationName)) {}

// Requests the stop first, then waits for each remaining reader, which can take as long as its
// current read.
PulseMicrophone::~PulseMicrophone() {
    StopRecording();
    for (auto& [recording, thread] : ending_) {
        if (thread.joinable()) thread.join();
    }
}

std::vector<std::string> PulseMicrophone::Devices() {
    std::vector<std::string> names = {""};
    ServerQuery query(applicationName_);
    for (const SourceInfo& source : query.Sources()) {
        // Monitor sources carry what an output is playing, so they are left out of the list.
        if (!source.monitor) names.push_back(source.name);
    }
    return names;
}

std::shared_ptr<platform::AudioClip> PulseMicrophone::Start(
        const std::string& device, bool loop, int lengthSeconds, int frequency) {
    StopRecording();
    if (lengthSeconds <= 0 || frequency <= 0 || frequency > 192000) {
        platform::LogWarning("failed to start microphone: length " + std::to_string(lengthSeconds) +
                " s at " + std::to_string(frequency) + " Hz is not a recording");
        return nullptr;
    }
    int channels = 0;
    {
        // The inner block closes the query's connection before the recording stream is opened.
        ServerQuery query(applicationName_);
        if (!query.Ready()) {
            platform::LogWarning("failed to start microphone: no sound server is running");
            return nullptr;
        }
        auto source = query.Source(device.empty() ? "@DEFAULT_SOURCE@" : device);
        if (!source) {
            platform::LogWarning("failed to start microphone: no input device" +
                    (device.empty() ? std::string() : " named " + device));
            return nullptr;
        }
        // A device with more than two channels is recorded as two; the server converts to the
        // format asked for below.
        channels = std::clamp(source->channels, 1, 2);
    }

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<std::uint32_t>(frequency);
    spec.channels = static_cast<std::uint8_t>(channels);
    pa_buffer_attr attributes{};
    // The largest value leaves this limit to the server's default.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // Small fragments keep the delay low. At 16000 Hz mono this is 320 frames x 1 channel x 4
    // bytes = 1280 bytes.
    attributes.fragsize =
            static_cast<std::uint32_t>(frequency / 50 * channels * sizeof(float));  // 20 ms
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, applicationName_.c_str(), PA_STREAM_RECORD,
            device.empty() ? nullptr : device.c_str(), "microphone", &spec, nullptr, &attributes,
            &error);
    if (!stream) {
        platform::LogWarning(std::string("failed to start microphone: ") + pa_strerror(error));
        return nullptr;
    }

    auto recording = std::make_shared<Recording>();
    recording->device = device;
    recording->stream = stream;
    recording->clip = std::make_shared<platform::AudioClip>(
            lengthSeconds * frequency, channels, frequency, loop);
    // Despite its name, raw is a shared pointer, so the thread keeps the recording alive after
    // recording_ is reset.
    recording->thread = std::thread([raw = recording, channels, frequency] {
        std::vector<float> chunk(static_cast<std::size_t>(frequency / 100) * channels);  // 10 ms
        while (!raw->stop.load(std::memory_order_acquire)) {
            int readError = 0;
            // Blocks until the whole chunk has arrived, so a stop request is noticed only after
            // that.
            if (pa_simple_read(
                        raw->stream, chunk.data(), chunk.size() * sizeof(float), &readError) < 0) {
                platform::LogWarning(std::string("microphone stopped: ") + pa_strerror(readError));
                break;
            }
            // Checked again because the stop may have come during the read; that chunk is then
            // dropped instead of being written to a clip the caller has finished with.
            if (raw->stop.load(std::memory_order_acquire)) break;
            raw->clip->Write(chunk);
        }
        raw->running.store(false, std::memory_order_release);
    });
    auto clip = recording->clip;
    recording_ = std::move(recording);
    return clip;
}

void PulseMicrophone::StopRecording() {
    if (!recording_) return;
    recording_->stop.store(true, std::memory_order_release);
    // The reader sees the flag when its read returns; it owns the recording until then.
    // Readers that have ended are joined now; the others are left to finish their read.
    std::erase_if(ending_, [](auto& entry) {
        // Once running is false the thread has left its loop, so the join below hardly waits.
        if (entry.first->running.load(std::memory_order_acquire)) return false;
        entry.second.join();
        return true;
    });
    // The recording just stopped is added after the sweep, so stopping does not wait for its read.
    ending_.emplace_back(recording_, std::move(recording_->thread));
    recording_.reset();
}

void PulseMicrophone::End(const std::string& device) {
    // A name that differs from the one given to Start is ignored, so the default device must be
    // ended with the same empty string.
    if (recording_ && recording_->device == device) StopRecording();
}

bool PulseMicrophone::IsRecording(const std::string& device) const {
    // The running test matters after a read error, when the thread has ended but recording_ is
    // still set.
    return recording_ && recording_->device == device &&
            recording_->running.load(std::memory_order_acquire);
}

}  // namespace engine::io
