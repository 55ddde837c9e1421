#pragma once

// What every fuzz target and its corpus replay test share: a failed check throws, so the
// fuzzer stops on it (an uncaught exception aborts) and the replay test reports which file
// and which check.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varediz::fuzz {

struct CheckFailed : std::logic_error {
    using std::logic_error::logic_error;
};

inline void require(bool ok, const char* what) {
    if (!ok) throw CheckFailed(what);
}

// Reads the fuzzer's bytes front to back; past the end every read gives 0, so any input is
// a complete script.
class Bytes {
public:
    explicit Bytes(std::string_view data) : data_(data) {}

    bool empty() const noexcept { return pos_ >= data_.size(); }
    std::uint8_t byte() { return empty() ? 0 : static_cast<std::uint8_t>(data_[pos_++]); }
    std::uint32_t number(int bytes) {
        std::uint32_t n = 0;
        for (int i = 0; i < bytes; ++i) n = n << 8 | byte();
        return n;
    }
    // Up to `n` of the next bytes, fewer at the end.
    std::string_view take(std::size_t n) {
        const std::string_view out = data_.substr(std::min(pos_, data_.size()), n);
        pos_ += out.size();
        return out;
    }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

}  // namespace varediz::fuzz
