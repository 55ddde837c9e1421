/*
 * Rewrites text opcodes to binary as bytes pass through, queueing each data message's original
 * kind for take_text to collect.
 */
#include "feed/text_as_binary.hpp"

#include <algorithm>
#include <cstdint>

namespace varediz::feed {

void TextKinds::message_begins(bool text) noexcept {
    // A full circular_buffer would overwrite its oldest entry, pairing later messages with the
    // wrong kind.
    if (waiting_.full()) {
        ok_ = false;
        return;
    }
    waiting_.push_back(text);
    most_waiting_ = std::max(most_waiting_, waiting_.size());
}

bool TextKinds::take_text() noexcept {
    if (waiting_.empty()) return false;
    const bool text = waiting_.front();
    waiting_.pop_front();
    return text;
}

bool TextKinds::feed(unsigned char* data, std::size_t size) noexcept {
    constexpr unsigned char kOpcode = 0x0F, kText = 0x1, kBinary = 0x2;
    if (!ok_) return false;
    const auto first = [this](unsigned char& byte) {
        const unsigned char opcode = byte & kOpcode;
        // Continuation and control frames begin no data message, so they queue nothing.
        if (opcode == kText || opcode == kBinary) message_begins(opcode == kText);
        // Keeps the upper four bits: 0x81 becomes 0x82.
        if (opcode == kText) byte = static_cast<unsigned char>((byte & ~kOpcode) | kBinary);
    };
    headers_.feed(data, size, first, [](std::uint64_t) {});
    return ok_;
}

}  // namespace varediz::feed
