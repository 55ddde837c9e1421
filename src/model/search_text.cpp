/*
 * Builds and owns the text a search reads for one row, packing symbol and upper-cased name back to
 * back. The constructor picks between the inline array and a heap block, and in_block_ records the
 * choice for the accessors, copying and destruction. Views handed out point into that storage, so
 * they last no longer than it does.
 */
#include "model/search_text.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace varediz::model {

SearchText::SearchText(std::string_view sym, const OptionalText& name) {
    has_name_ = name.has_value();
    const std::string_view plain = has_name_ ? *name : std::string_view();
    // Upper-casing keeps an ASCII text's size, so most names go straight into place; the rest
    // are mapped aside first.
    const bool in_place =
        sym.size() + plain.size() <= kInline && ascii_upper_into(plain, text_.data() + sym.size());
    // Stays empty when the name was already written in place, which makes the later copy of it a
    // no-op.
    const std::string mapped = in_place ? std::string() : to_upper(plain);
    const std::size_t upper_size = in_place ? plain.size() : mapped.size();
    // Checked again because mapping can change the length. A 4-byte symbol with a 32-byte ASCII
    // name fills all 36 bytes; one byte more needs a block.
    if (sym.size() + upper_size <= kInline) {
        std::copy(sym.begin(), sym.end(), text_.begin());
        std::copy(mapped.begin(), mapped.end(), text_.begin() + sym.size());
        sym_size_ = static_cast<std::uint8_t>(sym.size());
        name_size_ = static_cast<std::uint8_t>(upper_size);
    } else {
        if (sym.size() > UINT32_MAX || mapped.size() > UINT32_MAX) throw std::bad_alloc();
        Block f{new char[sym.size() + mapped.size()], static_cast<std::uint32_t>(sym.size()),
              static_cast<std::uint32_t>(mapped.size())};
        std::copy(sym.begin(), sym.end(), f.data);
        std::copy(mapped.begin(), mapped.end(), f.data + sym.size());
        std::memcpy(text_.data(), &f, sizeof f);
        in_block_ = true;
    }
}

SearchText::SearchText(const SearchText& other)
    : has_name_(other.has_name_),
      sym_size_(other.sym_size_),
      name_size_(other.name_size_),
      text_(other.text_) {
    // Until here text_ may hold the other object's block address, so in_block_ stays false until
    // this object has its own block.
    if (!other.in_block_) return;
    const Block f = other.block();
    Block copy{new char[f.sym_size + f.name_size], f.sym_size, f.name_size};
    std::copy(f.data, f.data + f.sym_size + f.name_size, copy.data);
    std::memcpy(text_.data(), &copy, sizeof copy);
    in_block_ = true;
}

SearchText::~SearchText() {
    if (in_block_) delete[] block().data;
}

// Block addresses travel inside text_, so swapping it together with in_block_ hands over ownership
// without allocating.
void SearchText::swap(SearchText& other) noexcept {
    std::swap(in_block_, other.in_block_);
    std::swap(has_name_, other.has_name_);
    std::swap(sym_size_, other.sym_size_);
    std::swap(name_size_, other.name_size_);
    std::swap(text_, other.text_);
}

SearchText::Block SearchText::block() const noexcept {
    Block f;
    std::memcpy(&f, text_.data(), sizeof f);
    return f;
}

std::string_view SearchText::sym() const noexcept {
    if (!in_block_) return {text_.data(), sym_size_};
    const Block f = block();
    return {f.data, f.sym_size};
}

std::string_view SearchText::name_upper() const noexcept {
    if (!in_block_) return {text_.data() + sym_size_, name_size_};
    const Block f = block();
    return {f.data + f.sym_size, f.name_size};
}

}  // namespace varediz::model
