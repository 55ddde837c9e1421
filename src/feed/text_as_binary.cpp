#include "feed/text_as_binary.hpp"

#include <algorithm>

namespace varediz::feed {

void TextKinds::message_begins(bool text) noexcept {
    if (waiting_kinds_ == kKinds) {
        ok_ = false;
        return;
    }
    kinds_[(first_kind_ + waiting_kinds_++) % kKinds] = text;
    most_waiting_ = std::max(most_waiting_, waiting_kinds_);
}

bool TextKinds::take_text() noexcept {
    if (waiting_kinds_ == 0) return false;
    const bool text = kinds_[first_kind_];
    first_kind_ = (first_kind_ + 1) % kKinds;
    --waiting_kinds_;
    return text;
}

bool TextKinds::feed(unsigned char* data, std::size_t size) noexcept {
    constexpr unsigned char kOpcode = 0x0F, kText = 0x1, kBinary = 0x2;
    if (!ok_) return false;
    const auto first = [this](unsigned char& byte) {
        const unsigned char opcode = byte & kOpcode;
        if (opcode == kText || opcode == kBinary) message_begins(opcode == kText);
        if (opcode == kText) byte = static_cast<unsigned char>((byte & ~kOpcode) | kBinary);
    };
    headers_.feed(data, size, first, [](std::uint64_t) {});
    return ok_;
}

}  // namespace varediz::feed
