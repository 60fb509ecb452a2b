// Sign-in addresses and the judgement of the content service's answer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "session/content_records.h"

namespace platform {
class HttpRequest;
class JsonParser;
}  // namespace platform

namespace session {

inline constexpr const char* SIGN_IN_PATH = "/openapi/1/myassets";
inline constexpr const char* SAMPLE_LIST_PATH = "/download/json/default.json";
inline constexpr const char* INVALID_MESSAGE = "*Invalid E-mail, Password or URL.";
inline constexpr const char* SUSPENDED_MESSAGE = "*This Account Has Been Suspended.";

/// base + "/openapi/1/myassets?tbMember_Email=" + e-mail + "&tbMember_UserPassword=" +
/// password, both values percent-encoded as UTF-8 query values. The result carries the
/// password: never log it.
std::string ComposeSignInUrl(
        std::string_view base, std::string_view email, std::string_view password);

/// Largest sign-in or list answer taken: it is a JSON document, and a larger body is refused
/// while it arrives (the request fails as "response body too large").
inline constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{1} << 20;

/// Why a completed request's answer does not count ("" when it does): only a transfer that
/// succeeded with a 2xx status is read at all, whatever its body holds. The text is the
/// transport's or the status line; should the request address's query (e-mail and password)
/// ever appear in it, it is cut out.
std::string FailedAnswerReason(const platform::HttpRequest& request, std::string_view url);

/// base + "/download/json/default.json".
std::string SampleListUrl(std::string_view base);

enum class SignInOutcome { ACCEPTED, REFUSED, SUSPENDED, UNREADABLE };

/// The judged answer: outcome, the status text to show ("" when accepted), the read document
/// (for ACCEPTED, REFUSED and SUSPENDED) and, for UNREADABLE, the reader's reason (which
/// never contains the body or the address).
struct SignInAnswer {
    SignInOutcome outcome = SignInOutcome::UNREADABLE;
    std::string message;
    std::shared_ptr<MemberData> memberData;
    std::string failure;
};

/// Reads `body` and judges it: result false -> REFUSED ("*Invalid E-mail, Password or URL."),
/// else isSuspend -> SUSPENDED ("*This Account Has Been Suspended."), else ACCEPTED; a body
/// that is not a JSON object (also an empty one) -> UNREADABLE with the invalid message.
SignInAnswer JudgeSignInAnswer(const platform::JsonParser& parser, std::string_view body);

}  // namespace session
