#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "model/optional_text.hpp"

namespace varediz::model {

// Full Unicode upper-case mapping of the search text (ß becomes SS), ASCII on a fast path.
std::string to_upper(std::string_view text);
// The upper case of an all-ASCII text, written to `out` (room for text.size() bytes); false,
// with `out` partly written, when the text has a byte beyond ASCII.
bool ascii_upper_into(std::string_view text, char* out) noexcept;

// What the search reads of a row: `sym` and, when there is a name, its upper-case form,
// inside when they fit (most rows), else in one heap block of their own.
class SearchText {
public:
    static constexpr std::size_t kInline = 36;

    SearchText() noexcept = default;
    // The name is upper-cased here, once per stored row, so that no frame case-maps names.
    SearchText(std::string_view sym, const OptionalText& name);
    SearchText(const SearchText& other);
    SearchText& operator=(const SearchText& other) {
        SearchText(other).swap(*this);
        return *this;
    }
    SearchText(SearchText&& other) noexcept
        : in_block_(std::exchange(other.in_block_, false)),
          has_name_(other.has_name_),
          sym_size_(other.sym_size_),
          name_size_(other.name_size_),
          text_(other.text_) {}
    SearchText& operator=(SearchText&& other) noexcept {
        SearchText(std::move(other)).swap(*this);
        return *this;
    }
    ~SearchText();
    void swap(SearchText& other) noexcept;

    bool in_block() const noexcept { return in_block_; }
    bool has_name() const noexcept { return has_name_; }
    std::string_view sym() const noexcept;
    std::string_view name_upper() const noexcept;  // empty when there is no name
    bool operator==(const SearchText& other) const noexcept {
        return has_name_ == other.has_name_ && sym() == other.sym() && name_upper() == other.name_upper();
    }

private:
    // Out of line, `text_` holds the block's address, then the two sizes (memcpy'd: the
    // array has no alignment). The block holds `sym` then the upper-case name.
    struct Block {
        char* data;
        std::uint32_t sym_size;
        std::uint32_t name_size;
    };
    Block block() const noexcept;

    bool in_block_ = false;
    bool has_name_ = false;
    std::uint8_t sym_size_ = 0;  // inline sizes
    std::uint8_t name_size_ = 0;
    std::array<char, kInline> text_{};
};
static_assert(sizeof(SearchText) == 40);

}  // namespace varediz::model
