// One information line per operator and reason when a fast node leaves its node to the
// reference kernel.

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "engine/tflite/fast/nodes/nodes.h"
#include "platform/log.h"

namespace engine::tflite::fast {

void LogFallbackOnce(const Node& node, std::string_view reason) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, std::string>> logged;
    std::pair<std::string, std::string> key{node.OpName(), std::string(reason)};
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!logged.insert(key).second) return;
    }
    platform::LogInfo(key.first + " node " + std::to_string(node.index) +
            " runs on the reference kernel: " + key.second);
}

}  // namespace engine::tflite::fast
