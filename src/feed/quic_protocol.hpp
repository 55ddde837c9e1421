#pragma once

// What the QUIC feed client and the feed server must agree on, byte for byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varediz::feed {

// The one application protocol either end offers or accepts.
inline constexpr std::string_view kQuicAlpn = "kelvane-scanner";
// The server's reply to the authentication line, before its line feed, at the most.
inline constexpr std::size_t kMaxReplyLine = 4096;
// Each feed stream: a 4-byte big-endian length N, then N bytes of message text.
inline constexpr std::size_t kLengthPrefix = 4;
inline constexpr std::uint32_t kMaxQuicMessage = 2'000'000;

using LengthPrefix = std::array<unsigned char, kLengthPrefix>;

constexpr LengthPrefix encode_length(std::uint32_t size) noexcept {
    return {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
            static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
}

constexpr std::uint32_t decode_length(const LengthPrefix& prefix) noexcept {
    return std::uint32_t{prefix[0]} << 24 | std::uint32_t{prefix[1]} << 16 | std::uint32_t{prefix[2]} << 8 |
           std::uint32_t{prefix[3]};
}

}  // namespace varediz::feed
