#pragma once

#include "base/utf8.hpp"

namespace varediz::feed {
// The feed's old name for the shared check; new code calls utf8::is_valid.
inline bool is_valid_utf8(std::string_view bytes) noexcept { return utf8::is_valid(bytes); }
}  // namespace varediz::feed
