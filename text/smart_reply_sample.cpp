// The smart-reply demo screen.
#include "text/smart_reply_sample.h"

#include <exception>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "text/demo_assets.h"
#include "text/unicode_text.h"

namespace text {

// Runs one fixed message through the reply model when the screen starts and shows the message with
// its replies, or with the error text if loading or running fails. The model lives in smartReply_
// until the screen is destroyed, or is dropped at once on failure.
void SmartReplySample::Start() {
    std::string shown = std::string("Message: ") + SMART_REPLY_START_MESSAGE + "\n";
    try {
        // The model first: a screen without either names the model file.
        std::vector<std::uint8_t> model = ReadStreamingAsset(context_.files, fileName);
        smartReply_ = std::make_unique<SmartReply>(context_.interpreters, std::move(model),
                ReadStreamingText(context_.files, responseFile), fileName);
        for (const std::u16string& reply :
                smartReply_->Suggest(Utf8ToUtf16(SMART_REPLY_START_MESSAGE))) {
            shown += "Reply: " + Utf16ToUtf8(reply) + "\n";
        }
    } catch (const std::exception& error) {
        platform::LogError(std::string("smart reply: ") + error.what());
        // The text so far ends in a line feed, so the error starts on its own line.
        shown += error.what();
        smartReply_.reset();
    }
    if (outputLabel) outputLabel->SetText(shown);
}

void SmartReplySample::OnDestroy() {
    if (smartReply_) smartReply_->Dispose();
    smartReply_.reset();
}

}  // namespace text
