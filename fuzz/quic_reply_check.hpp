#pragma once

// The authentication reply read byte by byte: the line never grows past 4096 bytes, "Response
// too large" comes exactly when a 4097th byte arrives before any line feed, and a finished line
// is accepted exactly when it is UTF-8 holding the quoted word ok.
#include <string>
#include <string_view>

#include "check.hpp"
#include "feed/quic_framing.hpp"
#include "base/utf8.hpp"

namespace varediz::fuzz {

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
    const bool utf8 = utf8::is_valid(line);
    const bool ok_word = line.find(R"("ok")") != std::string::npos;
    require(error.has_value() != (utf8 && ok_word), "accepted other than exactly for UTF-8 with \"ok\"");
    if (utf8 && !ok_word) require(*error == "QUIC auth failed: " + line, "refusal text is not the line");
}

}  // namespace varediz::fuzz
