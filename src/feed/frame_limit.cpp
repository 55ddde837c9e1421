/*
 * Walks the bytes a WebSocket client receives to catch a frame header announcing more payload than
 * max_payload_. It passes over the HTTP response head, then cycles through header, optional mask
 * and payload. The position is kept in members, so input may be split between calls at any byte.
 */
#include "feed/frame_limit.hpp"

namespace varediz::feed {

void FrameWatch::frame_length_known() noexcept {
    // Exactly max_payload_ still passes; one more clears ok_, which ends the loop in feed before
    // any payload is stepped over.
    if (length_ > max_payload_) ok_ = false;
    if (masked_) {
        state_ = State::mask;
        pending_ = 4;
        return;
    }
    remaining_ = length_;
    state_ = remaining_ ? State::payload : State::first;
}

bool FrameWatch::feed(const unsigned char* data, std::size_t size) noexcept {
    static constexpr unsigned char kHeadEnd[] = {'\r', '\n', '\r', '\n'};
    const unsigned char* const end = data + size;
    while (ok_ && data < end) {
        switch (state_) {
        case State::http_head: {
            const unsigned char c = *data++;
            if (c == kHeadEnd[matched_]) {
                if (++matched_ == 4) state_ = State::first;
            } else {
                // A mismatching CR may itself begin the ending: after CR LF CR, another CR leaves
                // one byte matched, not none.
                matched_ = c == '\r' ? 1 : 0;
            }
            break;
        }
        case State::first:
            ++data;  // FIN, reserved bits and opcode: Beast judges them
            state_ = State::second;
            break;
        case State::second: {
            const unsigned char c = *data++;
            masked_ = (c & 0x80) != 0;
            const unsigned len7 = c & 0x7F;
            if (len7 < 126) {
                length_ = len7;
                frame_length_known();
            } else {
                length_ = 0;
                pending_ = len7 == 126 ? 2 : 8;
                state_ = State::length;
            }
            break;
        }
        case State::length:
            // Most significant byte first: 0x01 then 0x00 gives 256.
            length_ = (length_ << 8) | *data++;
            if (--pending_ == 0) frame_length_known();
            break;
        case State::mask:
            ++data;
            if (--pending_ == 0) {
                remaining_ = length_;
                state_ = remaining_ ? State::payload : State::first;
            }
            break;
        case State::payload: {
            const auto available = static_cast<std::uint64_t>(end - data);
            // With 1000 bytes left and 400 available, 600 remain for the next call.
            const std::uint64_t step = remaining_ < available ? remaining_ : available;
            data += step;
            remaining_ -= step;
            if (remaining_ == 0) state_ = State::first;
            break;
        }
        }
    }
    return ok_;
}

}  // namespace varediz::feed
