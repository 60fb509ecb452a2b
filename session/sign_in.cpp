// Sign-in addresses and the judgement of the content service's answer.
#include "session/sign_in.h"

#include "platform/http.h"
#include "platform/json.h"
#include "util/url_encoding.h"

namespace session {

// Builds the addresses asked of the content service and turns what comes back into a verdict. A
// completed request goes through FailedAnswerReason first, and its body is for JudgeSignInAnswer
// only when that text is empty. The functions keep no state between calls. The sign-in address
// carries the password in its query, so the failure text is searched for that query before it is
// returned.
std::string ComposeSignInUrl(
        std::string_view base, std::string_view email, std::string_view password) {
    std::string url(base);
    url += SIGN_IN_PATH;
    url += "?tbMember_Email=";
    url += util::QueryEscape(email);
    url += "&tbMember_UserPassword=";
    url += util::QueryEscape(password);
    return url;
}

std::string FailedAnswerReason(const platform::HttpRequest& request, std::string_view url) {
    const long status = request.responseCode();
    if (request.result() == platform::HttpResult::SUCCESS && status >= 200 && status < 300)
        return "";
    std::string reason = request.error();
    if (reason.empty()) reason = "HTTP status " + std::to_string(status);
    const std::size_t query = url.find('?');
    // An address that ends in '?' would give an empty secret, which find matches at any position,
    // so the search is skipped for it.
    if (query != std::string_view::npos && query + 1 < url.size()) {
        const std::string_view secret = url.substr(query + 1);
        for (std::size_t at = reason.find(secret); at != std::string::npos;
                at = reason.find(secret, at)) {
            reason.replace(at, secret.size(), "...");
        }
    }
    return reason;
}

std::string SampleListUrl(std::string_view base) {
    return std::string(base) + SAMPLE_LIST_PATH;
}

SignInAnswer JudgeSignInAnswer(const platform::JsonParser& parser, std::string_view body) {
    SignInAnswer answer;
    try {
        answer.memberData = std::make_shared<MemberData>(ReadMemberData(parser, body));
    } catch (const platform::JsonError& e) {
        // The exception came before the assignment, so memberData is still null here.
        answer.outcome = SignInOutcome::UNREADABLE;
        answer.message = INVALID_MESSAGE;
        answer.failure = e.what();
        return answer;
    }
    // The refusal is tested first: result false together with isSuspend true gives REFUSED, not
    // SUSPENDED.
    if (!answer.memberData->result) {
        answer.outcome = SignInOutcome::REFUSED;
        answer.message = INVALID_MESSAGE;
    } else if (answer.memberData->payload.user.isSuspend) {
        answer.outcome = SignInOutcome::SUSPENDED;
        answer.message = SUSPENDED_MESSAGE;
    } else {
        answer.outcome = SignInOutcome::ACCEPTED;
    }
    return answer;
}

}  // namespace session
