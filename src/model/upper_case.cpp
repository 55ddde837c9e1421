/*
 * Upper-cases UTF-8 text: a byte-wise pass settles pure ASCII, and text with any byte from 0x80 up
 * is redone from its start through ICU.
 */
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <climits>
#include <string>
#include <string_view>

#include "model/views.hpp"

namespace varediz::model {

namespace {
void ascii_upper(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

std::string unicode_upper(std::string_view text) {
    std::string out;
    if (text.size() > INT32_MAX / 4) {  // beyond what ICU takes in one call
        out.assign(text);
        ascii_upper(out);
        return out;
    }
    // Mapping can lengthen text: ŉ takes two bytes, its upper-case ʼN three. The string still
    // grows past this reserve.
    out.reserve(text.size() + 8);
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // Root locale: the full default mapping (ß -> SS), no Turkish or Lithuanian rules.
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    // The sink may already hold part of a result, so assign() replaces it; non-ASCII letters then
    // keep their case.
    if (U_FAILURE(status)) {
        out.assign(text);
        ascii_upper(out);
    }
    return out;
}
}  // namespace

// `out` needs room for text.size() bytes and gets no terminator. On false it is partly written:
// "aé" stores 'A', then stops.
bool ascii_upper_into(std::string_view text, char* out) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) return false;
        out[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    }
    return true;
}

std::string to_upper(std::string_view text) {
    std::string out(text.size(), '\0');
    if (ascii_upper_into(text, out.data())) return out;
    return unicode_upper(text);
}

}  // namespace varediz::model
