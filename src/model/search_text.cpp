#include "model/search_text.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace varediz::model {

namespace {
// Each byte's bit, and each pair hash's bit in both halves of the pair bits: every row's
// mask is worked out when it is stored, and a table costs a load and an OR per byte.
using PairBits = std::uint64_t __attribute__((vector_size(16)));
struct MaskBits {
    std::array<std::uint64_t, 256> byte;
    std::array<PairBits, 128> pair;
};
constexpr MaskBits kMaskBits = [] {
    MaskBits t{};
    for (unsigned b = 0; b < 256; ++b) t.byte[b] = std::uint64_t{1} << (b & 63);
    for (unsigned h = 0; h < 128; ++h) {
        const std::uint64_t bit = std::uint64_t{1} << (h % 64);
        t.pair[h] = h < 64 ? PairBits{bit, 0} : PairBits{0, bit};
    }
    return t;
}();
}  // namespace

void TextMask::add(std::string_view text) noexcept {
    if (text.empty()) return;
    std::uint64_t b_bits = bytes;
    PairBits pair_bits = {pairs[0], pairs[1]};
    unsigned prev = static_cast<unsigned char>(text[0]);
    b_bits |= kMaskBits.byte[prev];
    for (std::size_t i = 1; i < text.size(); ++i) {
        const unsigned b = static_cast<unsigned char>(text[i]);
        b_bits |= kMaskBits.byte[b];
        pair_bits |= kMaskBits.pair[(prev * 31u + b) & 127u];
        prev = b;
    }
    bytes = b_bits;
    pairs = {pair_bits[0], pair_bits[1]};
}

SearchText::SearchText(std::string_view sym, const OptionalText& name) {
    has_name_ = name.has_value();
    const std::string_view plain = has_name_ ? *name : std::string_view();
    // Upper-casing keeps an ASCII text's size, so most names go straight into place; the rest
    // are mapped aside first.
    const bool in_place =
        sym.size() + plain.size() <= kInline && ascii_upper_into(plain, text_.data() + sym.size());
    const std::string mapped = in_place ? std::string() : to_upper(plain);
    const std::size_t upper_size = in_place ? plain.size() : mapped.size();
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
    mask_.add(this->sym());
    mask_.add(name_upper());
}

SearchText::SearchText(const SearchText& other)
    : mask_(other.mask_),
      has_name_(other.has_name_),
      sym_size_(other.sym_size_),
      name_size_(other.name_size_),
      text_(other.text_) {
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

void SearchText::swap(SearchText& other) noexcept {
    std::swap(mask_, other.mask_);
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
