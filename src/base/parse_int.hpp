#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varediz {

// Reads an unsigned decimal number: an optional "+", then one or more digits 0-9, nothing else,
// at most `max`. On failure `reason` is set to the reader's reason text.
inline std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max,
                                                   const char** reason) {
    if (text.empty()) {
        *reason = "cannot parse integer from empty string";
        return std::nullopt;
    }
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) {
        *reason = "invalid digit found in string";
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            *reason = "invalid digit found in string";
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) {
            *reason = "number too large to fit in target type";
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace varediz
