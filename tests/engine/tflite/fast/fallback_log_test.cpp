// A fast node that leaves its node to the reference kernel says why, once per operator and
// reason (its own executable: the record of logged reasons is process-wide).

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tflite/fast/fast_ops.h"
#include "platform/log.h"
#include "tests/engine/tflite/kernel_test_util.h"

namespace engine::tflite::fast {
namespace {

class RecordingSink final : public platform::LogSink {
public:
    void Write(platform::LogLevel level, std::string_view message) noexcept override {
        const std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::string(platform::LogLevelName(level)) + " " + std::string(message));
    }
    std::vector<std::string> Lines() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// MUL of [2,3] by [2,1]: a broadcast the fast node does not run.
void RunColumnBroadcast(FastEngine engine, int times) {
    for (int i = 0; i < times; ++i) {
        testing::KernelTester t(
                FastOps(engine).FindBuiltin(BuiltinOperator::MUL), BuiltinOperator::MUL);
        t.AddInput<float>({2, 3}, {1, 2, 3, 4, 5, 6});
        t.AddInput<float>({2, 1}, {10, 100});
        t.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.Output<float>(0), (std::vector<float>{10, 20, 30, 400, 500, 600}));
        ASSERT_TRUE(t.Prepare().ok());
    }
}

TEST(FallbackLogTest, NamesTheReasonOncePerOperatorAndReason) {
    auto sink = std::make_shared<RecordingSink>();
    platform::SetLogSink(sink);
    RunColumnBroadcast(FastEngine::XNNPACK, 3);
    RunColumnBroadcast(FastEngine::ONEDNN, 2);
    platform::SetLogSink(nullptr);
    EXPECT_EQ(sink->Lines(),
            (std::vector<std::string>{"INFO MUL node 0 runs on the reference kernel: the smaller "
                                      "operand is not one value per channel"}));
}

}  // namespace
}  // namespace engine::tflite::fast
