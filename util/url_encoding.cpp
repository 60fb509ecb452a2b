// Form and query escaping shared by the HTTP client and the requests the subsystems build.
#include "util/url_encoding.h"

#include <cstring>

namespace util {
namespace {

// Percent-encodes text byte by byte for form bodies and query values. FormEscape escapes a listed
// set with lower-case digits, while QueryEscape escapes everything outside a kept set with
// upper-case ones. A non-ASCII character becomes one escape for each of its UTF-8 bytes.
constexpr char LOWER_HEX[] = "0123456789abcdef";
constexpr char UPPER_HEX[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, unsigned char byte, const char* hex) {
    out.push_back('%');
    // The high four bits come first: "/" is 0x2F and gives "%2f" or "%2F".
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0xF]);
}

}  // namespace

std::string FormEscape(std::string_view text) {
    static constexpr const char* RESERVED = "@&;:<>=?\"'/\\!#%+$,{}|^[]`";
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and index outside the hex
        // table.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ') {
            out += "%20";
        } else if (byte < 32 || byte > 126 || std::strchr(RESERVED, c) != nullptr) {
            // strchr also matches the list's ending NUL, but byte 0 has already met the test for
            // values below 32.
            AppendEscaped(out, byte, LOWER_HEX);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string FormEncode(const std::vector<FormField>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        // Even an empty name and value add "=", so the body is empty only before the first field.
        // Fields a=1 and b="x y" give "a=1&b=x%20y".
        if (!body.empty()) body.push_back('&');
        body += FormEscape(name);
        body.push_back('=');
        body += FormEscape(value);
    }
    return body;
}

std::string QueryEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                byte == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            AppendEscaped(out, byte, UPPER_HEX);
        }
    }
    return out;
}

}  // namespace util
