// Percent-encoding of form bodies and URL query values.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace util {

/// One field of a form: name and value, as UTF-8 text (the same pair as platform::HttpFormField).
using FormField = std::pair<std::string, std::string>;

/// Percent-encoding of a form value: a space becomes "%20"; bytes below 32 or above 126 and
/// each of @ & ; : < > = ? " ' / \ ! # % + $ , { } | ^ [ ] ` become "%" and two lower-case hex
/// digits; every other byte is unchanged.
std::string FormEscape(std::string_view text);

/// Fields joined as name=value pairs with "&", both sides escaped by `FormEscape`.
std::string FormEncode(const std::vector<FormField>& fields);

/// Percent-encoding of a URL query value (RFC 3986 unreserved characters kept, upper-case hex).
std::string QueryEscape(std::string_view text);

}  // namespace util
