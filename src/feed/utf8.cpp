#include "feed/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace varediz::feed {

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    const auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            // Feed messages are mostly ASCII: skip it eight bytes at a time.
            while (end - p >= 8) {
                std::uint64_t chunk;
                std::memcpy(&chunk, p, 8);
                if (chunk & 0x8080808080808080ull) break;
                p += 8;
            }
            continue;
        }
        const auto left = end - p;
        if (c >= 0xC2 && c <= 0xDF) {
            if (left < 2 || !continuation(p[1])) return false;
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // E0 needs A0..BF (no overlong forms), ED needs 80..9F (no surrogates).
            const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
            if (left < 3 || p[1] < lo || p[1] > hi || !continuation(p[2])) return false;
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // F0 needs 90..BF (no overlong forms), F4 needs 80..8F (nothing above U+10FFFF).
            const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
            if (left < 4 || p[1] < lo || p[1] > hi || !continuation(p[2]) || !continuation(p[3])) return false;
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace varediz::feed
