#pragma once

// The feed streams as QUIC reports them, driven by a script read from the fuzzer's bytes:
// data in chunks of any size on any of the next streams, FIN, resets and closes anywhere, and
// the client taking the current stream's bytes at any moment. Checked against what was sent:
// a message handed on has exactly its announced length, at most 2,000,000 bytes, and is the
// bytes that followed the prefix; nothing after the first message of a stream is ever handed
// on; streams are finished strictly in the order they were opened; a stream that has
// ended, or has all it announced, never holds up the ones after it; and every byte kept for a
// stream is given back once, handed over or discarded when the stream is finished, so that the
// connection's credit can follow it.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "check.hpp"
#include "feed/quic_framing.hpp"

namespace varediz::fuzz {

namespace quic_stream {

struct Sent {
    std::string bytes;  // everything the streams object accepted for this stream
    bool fin = false;
    bool reset = false;
    bool ended() const { return fin || reset; }
};

inline std::uint32_t announced(std::string_view bytes) {
    const auto b = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[i])}; };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

inline std::string prefix(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

class Run {
public:
    // Takes the current stream's bytes; when the stream is done with, checks what came of it.
    // True when a stream was finished.
    bool drive() {
        const std::int64_t id = streams_.current();
        const auto it = sent_.find(id);
        const std::size_t taken = streams_.frame_current(framer_);
        const std::size_t available = it == sent_.end() ? 0 : it->second.bytes.size() - handed_;
        require(taken == available, "the bytes handed over are not those received since the last time");
        handed_ += taken;
        const auto state = framer_.state();
        if (it == sent_.end()) {
            require(state == feed::StreamFramer::State::need_more, "a stream never heard of was framed");
            return false;
        }
        const Sent& s = it->second;
        const bool sized = s.bytes.size() >= 4;
        const std::uint32_t n = sized ? announced(s.bytes) : 0;
        const bool complete = sized && (n > feed::kMaxQuicMessage || s.bytes.size() - 4 >= n);
        if (state == feed::StreamFramer::State::need_more) {
            require(!s.ended() && !complete, "an ended or complete stream holds up the ones after it");
            return false;
        }

        const auto done = streams_.finish_current();
        require(done.id == id, "a stream was finished out of order");
        require(handed_ + done.discarded == s.bytes.size(), "a stream's bytes were not all given back once");
        require(done.refuse_rest == !s.ended(), "the rest of a stream refused other than when its end has not come");
        if (state == feed::StreamFramer::State::ready) {
            const feed::FeedMessage message = framer_.take();
            require(sized && n <= feed::kMaxQuicMessage, "a message over the limit was handed on");
            require(message.size() == n, "a message handed on is not of its announced length");
            require(message.text() == std::string_view(s.bytes).substr(4, n), "a message is not the bytes sent");
        } else {
            require(!complete || n > feed::kMaxQuicMessage, "a complete message was dropped");
            require(complete || s.ended(), "a stream was dropped before it ended");
        }
        sent_.erase(it);
        framer_ = feed::StreamFramer();
        handed_ = 0;
        return true;
    }

    // What QUIC reports; the model keeps what the streams object keeps: the server's
    // unidirectional streams not yet finished.
    void opened(std::int64_t id) {
        streams_.opened(id);
        if (kept(id)) sent_[id];
    }
    void received(std::int64_t id, std::string_view bytes, bool fin) {
        // QUIC delivers nothing after a stream's end or reset.
        if (const auto it = sent_.find(id); it != sent_.end() && it->second.ended()) return;
        require(streams_.received(id, bytes, fin) == kept(id), "bytes kept for a stream that is not to come, or dropped");
        if (!kept(id)) return;
        Sent& s = sent_[id];
        s.bytes.append(bytes);
        s.fin = s.fin || fin;
    }
    void reset(std::int64_t id) {
        streams_.reset(id);
        if (kept(id)) sent_[id].reset = true;
    }
    void closed(std::int64_t id) {
        streams_.closed(id);
        if (const auto it = sent_.find(id); it != sent_.end() && !it->second.fin) it->second.reset = true;
    }

    std::int64_t current() const { return streams_.current(); }

private:
    bool kept(std::int64_t id) const { return (id & 3) == 3 && id >= streams_.current(); }

    feed::FeedStreams streams_;
    feed::StreamFramer framer_;
    std::map<std::int64_t, Sent> sent_;
    std::size_t handed_ = 0;  // of the current stream's bytes
};

}  // namespace quic_stream

// Each step is one byte: the low 3 bits say what happens, the rest which stream (one of the
// next four, the one just finished, or a stream that is no server feed stream).
inline void check_quic_stream(std::string_view data) {
    quic_stream::Run run;
    Bytes in(data);
    std::size_t budget = 4'100'000;  // bytes of runs per input: two of the largest messages
    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        const unsigned which = op >> 3;
        std::int64_t id = run.current() + 4 * std::int64_t(which & 3);
        if (which & 4) id = run.current() - 4;
        if (which & 8) id -= 1;
        switch (op & 7) {
            case 0: {  // a length prefix: small, or (from 0xF0) within 8 of the limit
                const std::uint8_t b = in.byte();
                const std::uint32_t n = b < 0xF0 ? b : feed::kMaxQuicMessage + b - 0xF8;
                run.received(id, quic_stream::prefix(n), which & 16);
                break;
            }
            case 1:
            case 2: run.received(id, in.take(in.byte()), (op & 7) == 2); break;
            case 3: {  // a run of one byte value: up to 16 KiB, or (after 0xFF) near the largest message
                const std::uint8_t b = in.byte();
                std::size_t size = b == 0xFF ? feed::kMaxQuicMessage - 128 + in.byte() : b * std::size_t{64};
                size = std::min(size, budget);
                budget -= size;
                run.received(id, std::string(size, static_cast<char>(in.byte())), which & 16);
                break;
            }
            case 4: run.reset(id); break;
            case 5: run.closed(id); break;
            case 6: run.opened(id); break;
            case 7:
                for (unsigned i = 0; i <= (which & 3) && run.drive(); ++i) {
                }
                break;
        }
    }
    while (run.drive()) {
    }
}

}  // namespace varediz::fuzz
