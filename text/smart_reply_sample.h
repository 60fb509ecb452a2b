// The smart-reply demo screen: loads the model and its canned responses and feeds it one
// message when it starts.
#pragma once

#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/inference.h"
#include "platform/scene/component.h"
#include "platform/ui/text.h"
#include "text/smart_reply.h"

namespace text {

inline constexpr const char* SMART_REPLY_START_MESSAGE = "How are you";

/// What the screen uses; every service must outlive the screen.
struct SmartReplySampleContext {
    platform::Files& files;
    platform::InterpreterFactory& interpreters;
};

/// Controller of the smart-reply screen. `fileName` and `responseFile` come from the
/// streaming-assets folder. `outputLabel` (optional) shows the message and the suggested
/// replies, or why the model could not be used (naming the file expected).
class SmartReplySample : public platform::Component {
public:
    std::string fileName = "smartreply.tflite";
    std::string responseFile = "smartreply_backoff_response.txt";
    platform::ui::Text* outputLabel = nullptr;

    explicit SmartReplySample(SmartReplySampleContext context) : context_(context) {}

protected:
    void Start() override;
    void OnDestroy() override;

private:
    SmartReplySampleContext context_;
    std::unique_ptr<SmartReply> smartReply_;
};

}  // namespace text
