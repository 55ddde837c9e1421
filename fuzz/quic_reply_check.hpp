#pragma once

// The authentication reply read byte by byte: the line never grows past 4096 bytes, "Response
// too large" comes exactly when a 4097th byte arrives before any line feed, and a finished line
// is accepted exactly when it is UTF-8 holding the quoted word ok.
#include <string>
#include <string_view>

#include "check.hpp"
#include "feed/quic_framing.hpp"

namespace varediz::fuzz {

// The rule stated apart from the code it checks, so that a fault there cannot be copied here:
// well-formed UTF-8 as the Unicode standard tabulates it (Table 3-7, the second byte's range
// depending on the first), read by byte ranges rather than by decoding.
inline bool well_formed_utf8(std::string_view text) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const auto in = [&](std::size_t at, unsigned lo, unsigned hi) {
        return at < text.size() && byte(at) >= lo && byte(at) <= hi;
    };
    while (i < text.size()) {
        const unsigned b = byte(i);
        std::size_t length = 0;
        unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
        if (b <= 0x7F) length = 1;
        else if (b >= 0xC2 && b <= 0xDF) length = 2;
        else if (b == 0xE0) length = 3, lo = 0xA0;
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) length = 3;
        else if (b == 0xED) length = 3, hi = 0x9F;
        else if (b == 0xF0) length = 4, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) length = 4;
        else if (b == 0xF4) length = 4, hi = 0x8F;
        else return false;
        if (length > 1 && !in(i + 1, lo, hi)) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!in(i + k, 0x80, 0xBF)) return false;
        i += length;
    }
    return true;
}

// The four characters quotation mark, o, k, quotation mark, side by side anywhere in the line.
inline bool holds_quoted_ok(std::string_view line) {
    for (std::size_t i = 0; i + 3 < line.size(); ++i)
        if (line[i] == '"' && line[i + 1] == 'o' && line[i + 2] == 'k' && line[i + 3] == '"') return true;
    return false;
}

inline void check_quic_reply(std::string_view data) {
    using feed::ReplyLine;
    ReplyLine reply;
    auto step = ReplyLine::Step::need_more;
    std::size_t pushed = 0;
    while (pushed < data.size() && step == ReplyLine::Step::need_more) {
        step = reply.push(data[pushed++]);
        // Only the byte that makes it too large may take it past 4096, and then it is never handed on.
        require(reply.line().size() <= feed::kMaxReplyLine || step == ReplyLine::Step::too_large,
                "the line holds more than 4096 bytes");
    }

    const std::size_t lf = data.find('\n');
    const bool lf_in_time = lf != std::string_view::npos && lf <= feed::kMaxReplyLine;
    if (lf_in_time) {
        require(step == ReplyLine::Step::done, "a line feed within 4097 bytes does not end the line");
        require(pushed == lf + 1, "the line ends elsewhere than at its first line feed");
        require(reply.line() == data.substr(0, lf), "the line is not the bytes before its line feed");
    } else if (data.size() > feed::kMaxReplyLine) {
        require(step == ReplyLine::Step::too_large, "4097 bytes without a line feed are not too large");
        require(pushed == feed::kMaxReplyLine + 1, "too large before the 4097th byte");
    } else {
        // The stream ended first: the caller reports the read failure.
        require(step == ReplyLine::Step::need_more, "a line ended without a line feed");
        require(reply.line() == data, "bytes before the end were lost");
    }
    if (step != ReplyLine::Step::done) return;

    const std::string& line = reply.line();
    const auto error = feed::auth_reply_error(line);
    const bool utf8 = well_formed_utf8(line);
    const bool ok_word = holds_quoted_ok(line);
    require(error.has_value() != (utf8 && ok_word), "accepted other than exactly for UTF-8 with \"ok\"");
    if (utf8 && !ok_word) require(*error == "QUIC auth failed: " + line, "refusal text is not the line");
}

}  // namespace varediz::fuzz
