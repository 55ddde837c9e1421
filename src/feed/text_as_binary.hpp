#pragma once

#include <cstddef>

#include <boost/circular_buffer.hpp>

#include "feed/frame_limit.hpp"

namespace varediz::feed {

// Beast checks a text message's UTF-8 in a byte-at-a-time loop once it meets one non-ASCII
// byte, which held the WebSocket feed below half the rate of decoding alone. So text frames
// reach Beast marked as binary and the client checks each whole message itself; this
// remembers, in order, which of the messages handed over began as text.
//
// Beast reads frame headers through a buffer of its own (1536 bytes in Boost 1.81) and hands
// each message over before it reads past the next, so at most that buffer's worth of
// 2-byte frames can wait here untaken; tests/feed/frame_limit_test.cpp fails if that changes.
class TextKinds {
public:
    TextKinds() : waiting_(kMostWaiting) {}

    // Follows `size` received bytes, rewriting the opcode of text frames in place. False once
    // data messages began faster than they were taken; stays false.
    bool feed(unsigned char* data, std::size_t size) noexcept;

    template <class Buffers>
    bool feed_buffers(const Buffers& buffers, std::size_t size) noexcept {
        for_each_received(buffers, size, [this](unsigned char* data, std::size_t n) { feed(data, n); });
        return ok_;
    }

    // Whether the oldest data message not yet taken began as a text frame; taken once per
    // message that Beast hands over, in order.
    bool take_text() noexcept;

    // The most messages that were ever begun and not yet taken.
    std::size_t most_waiting() const noexcept { return most_waiting_; }

    // Several times what Beast's buffer can hold, allocated once.
    static constexpr std::size_t kMostWaiting = 4096;

private:
    void message_begins(bool text) noexcept;

    FrameHeaders headers_;
    bool ok_ = true;
    boost::circular_buffer<bool> waiting_;  // the kinds of messages begun and not yet taken, oldest first
    std::size_t most_waiting_ = 0;
};

// A stream layer under Beast's WebSocket stream that hands text frames on as binary
// (TextKinds, its watch()); a read fails once the kinds can no longer be kept in step.
template <class Next>
using TextAsBinaryStream = WatchedStream<Next, TextKinds>;

}  // namespace varediz::feed
