#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <climits>
#include <string>
#include <string_view>

#include "model/views.hpp"

namespace varediz::model {

namespace {
bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

void ascii_upper(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}
}  // namespace

std::string to_upper(std::string_view text) {
    // Nearly every symbol name is plain ASCII; only the rest pays for ICU.
    if (is_ascii(text) || text.size() > INT32_MAX / 4) {
        std::string out(text);
        ascii_upper(out);
        return out;
    }
    std::string out;
    out.reserve(text.size() + 8);
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // Root locale: the full default mapping (ß -> SS), no Turkish or Lithuanian rules.
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status)) {
        out.assign(text);
        ascii_upper(out);
    }
    return out;
}

}  // namespace varediz::model
