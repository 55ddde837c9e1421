#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "feed/quic_protocol.hpp"

namespace varediz::feed {

// The authentication line: {"action":"auth","api_key":"KEY"} and a line feed, the key
// escaped as a JSON string so that any key still makes valid JSON carrying the same key.
std::string auth_message(std::string_view api_key);

// The reply to the authentication, taken one byte at a time: a line feed ends it (and is not
// part of it), every other byte, carriage return included, is kept.
class ReplyLine {
public:
    enum class Step { need_more, done, too_large };

    ReplyLine() { line_.reserve(256); }
    Step push(char byte);
    // The line without its line feed, once push said done.
    const std::string& line() const noexcept { return line_; }

private:
    std::string line_;
};

// The client's side of the authentication stream, without the transport: the line it sends,
// and the server's reply as its bytes come.
class AuthExchange {
public:
    explicit AuthExchange(std::string message) : out_(std::move(message)) {}

    // What is still to be sent, and how much of it went.
    std::string_view unsent() const noexcept { return std::string_view(out_).substr(sent_); }
    void sent(std::size_t n) noexcept { sent_ += n; }

    // The server's side as QUIC reports it: bytes, with its end (FIN), or a reset (or a close
    // without its end).
    void received(std::string_view bytes, bool fin);
    void reset() noexcept { reset_ = true; }
    bool finished() const noexcept { return fin_; }

    // Takes the reply's bytes that have come, one at a time, until its line is done or too large.
    ReplyLine::Step read_reply();
    const std::string& reply() const noexcept { return reply_.line(); }
    // Why no more reply bytes will come, once all that came were taken: the stream ended.
    std::optional<std::string> ended() const;

private:
    std::string out_;
    std::size_t sent_ = 0;
    std::string in_;
    std::size_t taken_ = 0;
    bool fin_ = false;
    bool reset_ = false;
    ReplyLine reply_;
};

// Why an accepted-looking reply line is refused, or nothing when it is accepted: it must be
// UTF-8 and hold the quoted word "ok" anywhere.
std::optional<std::string> auth_reply_error(std::string_view line);

// One feed message taken off its stream: exactly the announced number of bytes.
class FeedMessage {
public:
    FeedMessage() = default;
    explicit FeedMessage(std::uint32_t size);
    std::string_view text() const noexcept { return {data_.get(), size_}; }
    char* data() noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

// Cuts the first length-prefixed message off one stream's bytes, delivered in order in
// chunks of any size: a 4-byte big-endian length N (at most kMaxQuicMessage), then N bytes.
// Whatever follows the message is not looked at.
class StreamFramer {
public:
    enum class State { need_more, ready, dropped };

    // Takes the next bytes of the stream.
    State push(std::string_view bytes);
    // The stream ended normally (FIN) or abruptly (reset): an unfinished message is dropped.
    State finish();
    State reset() { return finish(); }

    State state() const noexcept { return state_; }
    // The message, once ready.
    FeedMessage take() { return std::move(message_); }

private:
    State state_ = State::need_more;
    LengthPrefix prefix_{};
    std::size_t prefix_filled_ = 0;
    bool sized_ = false;
    std::size_t body_filled_ = 0;
    FeedMessage message_;
};

// The server's feed streams (3, 7, 11, ...) taken strictly in the order they were opened,
// whatever order their data arrives in. What a later stream receives waits here for its turn;
// its flow-control window, which moves only for the current stream, bounds how much. A stream
// that is reset, or closed without its end, can always be finished when its turn comes, so it
// never holds up the ones after it.
class FeedStreams {
public:
    // What QUIC reported, for any of the server's unidirectional streams. received() says
    // whether the bytes are kept for their stream's turn (not when it is no feed stream still to come).
    void opened(std::int64_t id);
    bool received(std::int64_t id, std::string_view bytes, bool fin);
    void reset(std::int64_t id);   // RESET_STREAM from the server
    void closed(std::int64_t id);  // without its end having come, as good as reset

    std::int64_t current() const noexcept { return current_; }
    // Hands the current stream's bytes received so far, and its end, to `framer`; gives the
    // number of bytes handed over, which the stream's window may now move on by.
    std::size_t frame_current(StreamFramer& framer);

    // Done with the current stream; the next one becomes current.
    struct Finished {
        std::int64_t id;
        bool refuse_rest;        // its end has not come: ask the server to stop sending
        bool give_stream_count;  // one more stream the server may open (unless QUIC gave it already)
        std::size_t discarded;   // bytes received for it and never handed over
    };
    Finished finish_current();

private:
    struct Stream {
        std::string bytes;    // received, not yet handed over
        bool opened = false;  // QUIC keeps state for it
        bool fin = false;
        bool reset = false;
        bool counted = false;  // reset before QUIC kept any state: QUIC gave its count back itself
    };
    Stream* later(std::int64_t id);

    std::int64_t current_ = 3;
    std::map<std::int64_t, Stream> streams_;
};

}  // namespace varediz::feed
