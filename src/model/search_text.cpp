#include "model/search_text.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
namespace {
#define VAREDIZ_WIDE [[gnu::target("avx2"), gnu::always_inline]] inline
VAREDIZ_WIDE __m256i lanes(std::int64_t x) { return _mm256_set1_epi64x(x); }
// Four bytes from `at`, one per lane.
VAREDIZ_WIDE __m256i load4(const char* at) {
    std::int32_t v;
    std::memcpy(&v, at, 4);
    return _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(v));
}
VAREDIZ_WIDE std::uint64_t fold(__m256i v) {
    const __m128i x = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_or_si128(x, _mm_unpackhi_epi64(x, x))));
}
#undef VAREDIZ_WIDE

// add_adjacent() four bytes at a time, each in a 64-bit lane, where a shift by the lane's own
// count sets its bit: a count of 64 or more gives 0, which is how lanes past the end, and
// the pair that would join the two texts, add nothing.
[[gnu::target("avx2")]] void add_adjacent_wide(TextMask& mask, const char* text, std::size_t split,
                                               std::size_t size) noexcept {
    const __m256i one = lanes(1), low6 = lanes(63), low7 = lanes(127), sixty_four = lanes(64), four = lanes(4);
    const __m256i last_byte = lanes(static_cast<std::int64_t>(size) - 1);
    const __m256i last_pair = lanes(static_cast<std::int64_t>(size) - 2);
    const __m256i joint = lanes(static_cast<std::int64_t>(split) - 1);
    __m256i at = _mm256_setr_epi64x(0, 1, 2, 3);
    __m256i bytes = _mm256_setzero_si256(), low = bytes, high = bytes;
    for (std::size_t i = 0; i < size; i += 4) {
        const __m256i b = load4(text + i), next = load4(text + i + 1);
        const __m256i no_byte = _mm256_cmpgt_epi64(at, last_byte);
        const __m256i no_pair = _mm256_or_si256(_mm256_cmpgt_epi64(at, last_pair), _mm256_cmpeq_epi64(at, joint));
        bytes = _mm256_or_si256(bytes, _mm256_sllv_epi64(one, _mm256_or_si256(_mm256_and_si256(b, low6), no_byte)));
        // (b * 31 + next) & 127, as the portable loop hashes a pair
        __m256i h = _mm256_add_epi64(_mm256_sub_epi64(_mm256_slli_epi64(b, 5), b), next);
        h = _mm256_or_si256(_mm256_and_si256(h, low7), no_pair);
        low = _mm256_or_si256(low, _mm256_sllv_epi64(one, h));
        high = _mm256_or_si256(high, _mm256_sllv_epi64(one, _mm256_sub_epi64(h, sixty_four)));
        at = _mm256_add_epi64(at, four);
    }
    mask.bytes |= fold(bytes);
    mask.pairs[0] |= fold(low);
    mask.pairs[1] |= fold(high);
}

const bool kAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
}  // namespace
#endif

bool TextMask::avx2_runs() noexcept {
#if defined(__x86_64__)
    return kAvx2;
#else
    return false;
#endif
}

void TextMask::add_adjacent_plain(const char* text, std::size_t split, std::size_t size) noexcept {
    add({text, split});
    add({text + split, size - split});
}

void TextMask::add_adjacent_avx2(const char* text, std::size_t split, std::size_t size) noexcept {
#if defined(__x86_64__)
    if (kAvx2) return add_adjacent_wide(*this, text, split, size);
#endif
    add_adjacent_plain(text, split, size);
}

void TextMask::add_adjacent(const char* text, std::size_t split, std::size_t size) noexcept {
    add_adjacent_avx2(text, split, size);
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
    if (in_block_) {
        mask_.add(this->sym());
        mask_.add(name_upper());
    } else {
        std::array<char, TextMask::kAdjacentRead> padded{};
        static_assert(kInline <= TextMask::kAdjacentMax);
        std::memcpy(padded.data(), text_.data(), kInline);
        mask_.add_adjacent(padded.data(), sym_size_, std::size_t{sym_size_} + name_size_);
    }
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
