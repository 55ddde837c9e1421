#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace varediz::model {

// An optional text in 40 bytes that keeps texts of up to 39 bytes inside itself, and longer
// ones in one heap block. Most names fit, so decoding a row allocates nothing for its name,
// and a stored row keeps it without a heap block of its own. Reads and compares like
// std::optional<std::string>, except that the text reads as a std::string_view.
class OptionalText {
public:
    static constexpr std::size_t kInline = 39;

    OptionalText() noexcept = default;
    OptionalText(std::nullopt_t) noexcept {}
    // Throws std::bad_alloc for a long text when memory is short.
    OptionalText(std::string_view text) { set(text); }
    OptionalText(const std::string& text) : OptionalText(std::string_view(text)) {}
    OptionalText(const char* text) : OptionalText(std::string_view(text)) {}
    OptionalText(const std::optional<std::string>& text) {
        if (text) set(*text);
    }
    OptionalText(const OptionalText& other) {
        if (other) set(*other);
    }
    OptionalText(OptionalText&& other) noexcept : bytes_(other.bytes_), tag_(std::exchange(other.tag_, kNothing)) {}
    OptionalText& operator=(const OptionalText& other) {
        OptionalText(other).swap(*this);
        return *this;
    }
    OptionalText& operator=(OptionalText&& other) noexcept {
        OptionalText(std::move(other)).swap(*this);
        return *this;
    }
    ~OptionalText() { drop(); }
    void swap(OptionalText& other) noexcept {
        std::swap(bytes_, other.bytes_);
        std::swap(tag_, other.tag_);
    }

    // Replaces what is held, also by a part of itself; on std::bad_alloc nothing changes.
    void emplace(std::string_view text) { OptionalText(text).swap(*this); }
    void reset() noexcept {
        drop();
        tag_ = kNothing;
    }

    bool has_value() const noexcept { return tag_ != kNothing; }
    // Whether the text lives in a heap block of its own (longer than kInline).
    bool in_block() const noexcept { return tag_ == kInBlock; }
    explicit operator bool() const noexcept { return has_value(); }
    // Needs a text, as std::optional's operator* does.
    std::string_view operator*() const noexcept {
        if (tag_ <= kInline) return {bytes_.data(), tag_};
        const Block f = block();
        return {f.data, f.size};
    }
    operator std::optional<std::string>() const {
        return has_value() ? std::optional<std::string>(std::string(**this)) : std::nullopt;
    }

    // As std::optional: nothing equals only nothing, texts compare by their bytes.
    friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    // Exact matches, so that std::optional's own mixed comparison is never chosen.
    friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) noexcept {
        return a.has_value() == b.has_value() && (!b || *a == *b);
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptionalText& a, std::string_view b) noexcept { return a && *a == b; }
    friend bool operator==(const OptionalText& a, const std::string& b) noexcept { return a == std::string_view(b); }
    friend bool operator==(const OptionalText& a, const char* b) noexcept { return a == std::string_view(b); }

private:
    // `tag_` is the size of a text inside, or one of these.
    static constexpr std::uint8_t kInBlock = 0xFE;
    static constexpr std::uint8_t kNothing = 0xFF;
    static_assert(kInline < kInBlock);

    // A long text's block, memcpy'd into `bytes_`, which has no alignment.
    struct Block {
        char* data;
        std::size_t size;
    };
    static_assert(sizeof(Block) <= kInline);
    Block block() const noexcept {
        Block f;
        std::memcpy(&f, bytes_.data(), sizeof f);
        return f;
    }

    // Into an empty one.
    void set(std::string_view text) {
        if (text.size() > kInline) return set_block(text);
        if (!text.empty()) std::memcpy(bytes_.data(), text.data(), text.size());
        tag_ = static_cast<std::uint8_t>(text.size());
    }
    void set_block(std::string_view text);
    void drop() noexcept {
        if (tag_ == kInBlock) delete[] block().data;
    }

    std::array<char, kInline> bytes_{};
    std::uint8_t tag_ = kNothing;
};
static_assert(sizeof(OptionalText) == 40);

}  // namespace varediz::model
