// Reading a post's form from disk without holding it in memory.
#include "app/content_server/post_form.h"

#include <array>
#include <fstream>
#include <vector>

#include "util/base64.h"

namespace tools {
namespace {

// Decodes a URL-encoded form in one pass, holding one block of it at a time. ReadPostForm undoes
// percent escapes and plus signs and splits names from values; its put step sends each decoded
// character to the name, to an ordinary value or, for the field "image", to PictureSink. The sink
// checks the data address header, turns each four base64 digits into three bytes and writes them
// out in blocks. endField closes a field and, for the image, finishes the sink. Names, ordinary
// values and the image header have size limits, so a huge field cannot fill memory.
constexpr std::size_t MAX_NAME_BYTES = 64;
constexpr std::size_t MAX_IMAGE_HEADER_BYTES = 128;
constexpr std::size_t BLOCK = 64u << 10;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// The "image" field: its "data:image/...;base64," header, then base64 decoded to a file.
class PictureSink {
public:
    explicit PictureSink(const std::filesystem::path& path)
            : out_(path, std::ios::binary | std::ios::trunc) {
        if (!out_) throw std::runtime_error("failed to write " + path.string());
    }

    // Collects the header up to the first comma, then treats the rest as base64. Digits gather in
    // quad_ until four are there.
    void Put(char c) {
        if (!inData_) {
            if (c != ',') {
                if (header_.size() >= MAX_IMAGE_HEADER_BYTES) Fail();
                header_.push_back(c);
                return;
            }
            if (!header_.starts_with("data:image/") || header_.find(";base64") == std::string::npos)
                Fail();
            inData_ = true;
            return;
        }
        // Padding is only counted here. A digit after it is refused below, and Finish checks that
        // the count fits.
        if (c == '=') {
            ++padding_;
            return;
        }
        const int value = util::Base64DigitValue(c);
        if (value < 0 || padding_ > 0) throw PostFormError("image is not valid base64");
        quad_[filled_++] = value;
        if (filled_ == 4) Emit(3);
    }

    /// Flushes the last bytes; returns the picture's size and first bytes.
    std::uint64_t Finish(bool& jpeg) {
        if (!inData_) Fail();
        // One leftover digit holds 6 bits, too few for a byte. Padding may be left out, but if
        // given it must complete the group of four: "TQ==" has 2 digits and 2 signs. The limit of
        // 2 also catches four signs after a complete group, where 0 + 4 would pass the sum.
        if (filled_ == 1 || padding_ > 2 || (padding_ > 0 && filled_ + padding_ != 4)) {
            throw PostFormError("image is not valid base64");
        }
        if (filled_ > 0) {
            // The unused places still hold digits of the group before. Two digits give one byte
            // and three give two, so "TQ==" writes the single byte 77.
            for (std::size_t i = filled_; i < 4; ++i) quad_[i] = 0;
            Emit(filled_ - 1);
        }
        if (written_ == 0) throw PostFormError("image is not valid base64");
        Flush();
        // Closing first pushes out what the stream still buffers, so the check also catches a disk
        // that filled up at the very end. Errors from earlier writes stay set in the stream until
        // here.
        out_.close();
        if (!out_) throw std::runtime_error("failed to write the picture");
        jpeg = jpeg_;
        return written_;
    }

private:
    [[noreturn]] static void Fail() { throw PostFormError("image is not a base64 data address"); }

    void Emit(std::size_t bytes) {
        // Four 6-bit digits make 24 bits, cut into three bytes. "/9j/" has the digits 63, 61, 35,
        // 63 and gives 0xFF, 0xD8, 0xFF, which is how a JPEG starts.
        const std::array<unsigned char, 3> out = {
                static_cast<unsigned char>(quad_[0] << 2 | quad_[1] >> 4),
                static_cast<unsigned char>((quad_[1] & 0xF) << 4 | quad_[2] >> 2),
                static_cast<unsigned char>((quad_[2] & 0x3) << 6 | quad_[3])};
        for (std::size_t i = 0; i < bytes; ++i) {
            if (written_ + i < 3) first_[written_ + i] = out[i];
            pending_.push_back(static_cast<char>(out[i]));
        }
        written_ += bytes;
        // Decided once, when the first three bytes are known; a shorter picture is left as not a
        // JPEG.
        if (written_ >= 3 && !checked_) {
            jpeg_ = first_[0] == 0xFF && first_[1] == 0xD8 && first_[2] == 0xFF;
            checked_ = true;
        }
        filled_ = 0;
        if (pending_.size() >= BLOCK) Flush();
    }

    void Flush() {
        out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
        pending_.clear();
    }

    std::ofstream out_;
    std::string header_;
    bool inData_ = false;
    std::array<int, 4> quad_{};
    std::size_t filled_ = 0;
    std::size_t padding_ = 0;
    std::array<unsigned char, 3> first_{};
    bool checked_ = false;
    bool jpeg_ = false;
    std::uint64_t written_ = 0;
    std::vector<char> pending_;
};

}  // namespace

PostForm ReadPostForm(const std::filesystem::path& body, const std::filesystem::path& picture) {
    std::ifstream in(body, std::ios::binary);
    if (!in) throw std::runtime_error("failed to read " + body.string());
    PostForm form;
    // Creates or empties the picture file before any of the form is parsed, so it exists even when
    // the form is then refused.
    PictureSink sink(picture);
    bool sawImage = false;
    bool inName = true;
    std::string name;
    std::string value;
    int hexLeft = 0;
    int hexValue = 0;

    auto put = [&](char c) {
        // Gets characters already decoded, so an escaped '&' or '=' is plain data here and does
        // not split fields.
        if (inName) {
            if (name.size() >= MAX_NAME_BYTES) throw PostFormError("a field name is too long");
            name.push_back(c);
        } else if (name == "image") {
            sink.Put(c);
        } else {
            if (value.size() >= PostForm::MAX_FIELD_BYTES)
                throw PostFormError("field " + name + " is too long");
            value.push_back(c);
        }
    };
    // A name without '=' is accepted with an empty value, except for the image, which then fails
    // for lack of a header.
    auto endField = [&] {
        if (inName && name.empty()) return;  // "a=1&&b=2", or a trailing '&'
        if (name == "image") {
            if (sawImage) throw PostFormError("image is given twice");
            sawImage = true;
            form.pictureBytes = sink.Finish(form.jpeg);
        } else if (!form.fields.emplace(name, value).second) {
            throw PostFormError("field " + name + " is given twice");
        }
        name.clear();
        value.clear();
        inName = true;
    };

    std::vector<char> block(BLOCK);
    // The last read usually comes up short and ends the loop, but gcount still tells how many
    // bytes it brought, and those are handled first.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            const char c = block[i];
            // The escape's state lives outside both loops, so one cut in two by a block's end is
            // still read whole. "%2B" becomes 2, then 2 * 16 + 11 = 43, a plus sign; base64 needs
            // this, since a bare '+' turns into a space.
            if (hexLeft > 0) {
                const int digit = HexValue(c);
                if (digit < 0) throw PostFormError("the form has a bad percent escape");
                hexValue = hexValue << 4 | digit;
                if (--hexLeft == 0) put(static_cast<char>(hexValue));
                continue;
            }
            if (c == '%') {
                hexLeft = 2;
                hexValue = 0;
            } else if (c == '+') {
                put(' ');
            } else if (c == '&') {
                endField();
            } else if (c == '=' && inName) {
                if (name.empty()) throw PostFormError("the form has a field without a name");
                inName = false;
            } else {
                put(c);
            }
        }
    }
    if (in.bad()) throw std::runtime_error("failed to read " + body.string());
    if (hexLeft > 0) throw PostFormError("the form has a bad percent escape");
    // The last field has no '&' after it, so it is closed here.
    endField();
    if (!sawImage) throw PostFormError("image is not a base64 data address");
    return form;
}

}  // namespace tools
