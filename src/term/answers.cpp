/*
 * Sends the terminal two queries and sorts its replies from keys typed meanwhile. ask_background
 * writes the queries, then feeds each read to an AnswerScanner until the device-attributes answer
 * arrives or time runs out. The scanner works byte by byte and keeps its state between calls, so
 * an answer may be split across reads. OSC and CSI sequences share body_, so whichever ends must
 * leave it empty for the next.
 */
#include "term/answers.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace varediz::term {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
// No answer is longer; a longer body is not kept.
constexpr std::size_t kMaxBody = 256;

constexpr bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }

}  // namespace

void AnswerScanner::end_osc() {
    // A body that yields no colour leaves an earlier background in place.
    if (auto bg = background_from_answer(body_)) background_ = bg;
    body_.clear();
    state_ = State::Ground;
}

void AnswerScanner::feed(std::string_view bytes) {
    for (const char c : bytes) {
        switch (state_) {
            case State::Ground:
                if (c == kEsc) state_ = State::Esc; else keys_ += c;
                break;
            case State::Esc:
                if (c == ']') {
                    state_ = State::Osc;
                } else if (c == '[') {
                    state_ = State::Csi;
                } else if (c != kEsc) {
                    // Esc and an ordinary byte is a key, such as Alt+x: both bytes go back to the
                    // keys, in order.
                    keys_ += kEsc;
                    keys_ += c;
                    state_ = State::Ground;
                } else {
                    // Of two Escs the first is a key; the second may still start an answer, so the
                    // state stays Esc.
                    keys_ += kEsc;
                }
                break;
            case State::Osc:
                if (c == kBel) end_osc();
                else if (c == kEsc) state_ = State::OscEsc;
                else if (body_.size() < kMaxBody) body_ += c;
                break;
            case State::OscEsc:
                end_osc();
                // ST ends it; any other byte after the Esc ends it too, and starts what follows.
                if (c != '\\') {
                    // The Esc is already consumed and end_osc went to Ground, so the state is set
                    // by hand before c is fed again: '[' then opens a CSI sequence.
                    state_ = State::Esc;
                    feed(std::string_view(&c, 1));
                }
                break;
            case State::Csi:
                if (!is_final(c)) {
                    if (body_.size() < kMaxBody) body_ += c;
                    break;
                }
                // The '?' tells the answer from a key: "\x1b[?62c" sets the flag, while "\x1b[A"
                // goes back to keys_ unchanged.
                if (c == 'c' && body_.starts_with('?')) {
                    device_attributes_ = true;
                } else {
                    // A key typed meanwhile (a cursor key).
                    keys_ += "\x1b[";
                    keys_ += body_;
                    keys_ += c;
                }
                body_.clear();
                state_ = State::Ground;
                break;
        }
    }
}

AnswerTail AnswerScanner::cut() const {
    switch (state_) {
        case State::Ground: return AnswerTail::None;
        case State::Esc: return AnswerTail::Esc;
        case State::Osc: return AnswerTail::Osc;
        case State::OscEsc: return AnswerTail::OscEsc;
        case State::Csi: return AnswerTail::Csi;
    }
    return AnswerTail::None;
}

Answers ask_background(int in, int out, std::chrono::milliseconds limit) {
    // OSC 11 asks for the background colour, DA1 for the device attributes.
    constexpr std::string_view kQueries = "\x1b]11;?\x1b\\\x1b[c";
    for (std::size_t sent = 0; sent < kQueries.size();) {
        // A write may take only part of the queries; the rest goes on the next turn.
        const ssize_t n = ::write(out, kQueries.data() + sent, kQueries.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        sent += static_cast<std::size_t>(n);
    }
    AnswerScanner scanner;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!scanner.device_attributes()) {
        // The wait is recomputed from the fixed deadline, so interruptions do not extend it.
        // Rounding up makes 0.4 ms left a wait of 1 ms, not an early end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{in, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[256];
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of input or a read error ends the wait, but what was scanned so far is still
        // returned.
        if (n <= 0) break;
        scanner.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    return {scanner.background(), scanner.keys(), scanner.cut()};
}

}  // namespace varediz::term
