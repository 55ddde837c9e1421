#include "model/views.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace varediz::model {

namespace {
bool always(const SymbolRow&) { return true; }
bool gaining(const SymbolRow& r) { return r.chg && *r.chg > 0; }
bool losing(const SymbolRow& r) { return r.chg && *r.chg < 0; }
bool broke_hod(const SymbolRow& r) { return r.hodc != 0; }

// Sort keys are mapped to unsigned integers whose order is the tab's order, so that
// selecting and sorting compares plain integers. Ties are broken by the row's position in
// the map, which makes the order total: picking only the top rows gives exactly what a
// stable sort of every row followed by the cut gives.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

std::uint64_t signed_key(std::int64_t x) { return static_cast<std::uint64_t>(x) ^ kSignBit; }

// An absent value counts as 0. NaN has no order against anything; treating it as 0 too
// keeps the comparison a strict weak ordering (sorting never misbehaves) and puts NaN rows
// among the rows that have no value. -0 and +0 are the same key.
std::uint64_t float_key(OptionalDouble v, bool by_magnitude) {
    double x = v.value_or(0.0);
    if (std::isnan(x) || x == 0) x = 0;
    if (by_magnitude) x = std::fabs(x);
    const auto bits = std::bit_cast<std::uint64_t>(x);
    return (bits & kSignBit) ? ~bits : bits | kSignBit;
}

// The first eight bytes, big-endian and zero-padded: their order is the byte-wise order of
// the texts unless both start alike, when the whole texts decide.
std::uint64_t prefix_key(std::string_view s) {
    std::uint64_t key = 0;
    if (s.size() >= 8) {
        std::memcpy(&key, s.data(), 8);
        return std::endian::native == std::endian::little ? __builtin_bswap64(key) : key;
    }
    if (s.empty()) return 0;
    for (const char c : s) key = key << 8 | static_cast<unsigned char>(c);
    return key << (8 * (8 - s.size()));
}

constexpr std::uint64_t sort_key(const ScannerTab& tab_def, const SymbolRow& r) {
    std::uint64_t key = 0;
    switch (tab_def.sort_key) {
        case SortKey::vol: key = signed_key(r.vol); break;
        case SortKey::tc: key = signed_key(r.tc); break;
        case SortKey::vpm: key = signed_key(r.vpm); break;
        case SortKey::hodc: key = r.hodc; break;
        case SortKey::chg: key = float_key(r.chg, tab_def.by_magnitude); break;
        case SortKey::gap: key = float_key(r.gap, tab_def.by_magnitude); break;
        case SortKey::sym: key = prefix_key(r.sym); break;
    }
    return tab_def.ascending ? key : ~key;
}

struct Entry {
    std::uint64_t key;
    std::size_t index;  // position in the map's iteration order
};

// Substring test for the short texts held beside the keys, where a plain loop beats the
// library's memchr and memcmp calls. `needle` is not empty.
bool contains(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    const char first = needle.front();
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        if (hay[i] != first) continue;
        std::size_t j = 1;
        while (j < needle.size() && hay[i + j] == needle[j]) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

// The search text and its mask. Rows whose mask does not cover it are not even read.
struct Query {
    std::string text;
    TextMask mask;

    explicit Query(std::string_view search) : text(to_upper(search)) { mask.add(text); }

    bool matches(const RowMap& rows, std::size_t i) const {
        if (text.empty()) return true;
        const SearchText& s = rows.search_texts()[i];
        if (!s.mask().covers(mask)) return false;
        return contains(s.sym(), text) || (s.has_name() && contains(s.name_upper(), text));
    }
};

// Up to this many rows are picked with a bounded heap while scanning; longer views collect
// every kept row and radix-sort them.
constexpr std::size_t kHeapLimit = 512;

// The best `k` kept rows in order, for a small `k`: a heap holds the best so far with the
// worst on top, so most rows are turned down after one comparison, before the search runs.
template <class Less>
std::vector<Entry> top_by_heap(const RowMap& rows, std::size_t tab, const Query& query, std::size_t k, Less less) {
    const auto keys = rows.tab_keys(tab);
    const auto kept = rows.kept();
    const auto bit = static_cast<std::uint8_t>(1u << tab);
    std::vector<Entry> heap;
    heap.reserve(k);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!(kept[i] & bit)) continue;
        const Entry e{keys[i], i};
        if (heap.size() == k && !less(e, heap.front())) continue;
        if (!query.matches(rows, i)) continue;
        if (heap.size() == k) {
            std::pop_heap(heap.begin(), heap.end(), less);
            heap.back() = e;
        } else {
            heap.push_back(e);
        }
        std::push_heap(heap.begin(), heap.end(), less);
    }
    std::sort_heap(heap.begin(), heap.end(), less);
    return heap;
}

// Stable LSD radix sort by key, one byte per pass, skipping the bytes all keys share. The
// entries come in index order, so equal keys stay in index order.
void radix_sort(std::vector<Entry>& entries) {
    std::vector<Entry> buffer(entries.size());
    std::array<std::array<std::size_t, 256>, 8> counts{};
    for (const Entry& e : entries)
        for (std::size_t b = 0; b < 8; ++b) ++counts[b][e.key >> (8 * b) & 0xff];
    for (std::size_t b = 0; b < 8; ++b) {
        auto& count = counts[b];
        if (std::find(count.begin(), count.end(), entries.size()) != count.end()) continue;
        std::size_t offset = 0;
        for (std::size_t& c : count) offset += std::exchange(c, offset);
        for (const Entry& e : entries) buffer[count[e.key >> (8 * b) & 0xff]++] = e;
        entries.swap(buffer);
    }
}
}  // namespace

namespace {
constexpr std::array<ScannerTab, kScannerTabs> kTabTable = {{
    {"1:Volume", always, SortKey::vol, false, false},
    {"2:Gainers", gaining, SortKey::chg, false, false},
    {"3:Losers", losing, SortKey::chg, true, false},
    {"4:Gaps", always, SortKey::gap, false, true},
    {"5:Active", always, SortKey::tc, false, false},
    {"6:HOD", broke_hod, SortKey::hodc, false, false},
    {"7:Vol/Min", always, SortKey::vpm, false, false},
    {"8:All", always, SortKey::sym, true, false},
}};

// One tab's part of view_keys, with the descriptor known at compile time so that its
// filter and key fold into straight code for every row stored.
template <std::size_t T>
void tab_keys_of(const SymbolRow& row, ViewKeys& out) {
    constexpr ScannerTab tab_def = kTabTable[T];
    constexpr std::size_t owner = kKeyColumnTab[kKeyColumnOf[T]];
    // A tab that reads another tab's key column inverted has that key inverted (checked below).
    if constexpr (owner < T)
        out.key[T] = kKeyInverted[T] ? ~out.key[owner] : out.key[owner];
    else
        out.key[T] = sort_key(tab_def, row);
    if (tab_def.filter(row) && row.last > 0) out.kept |= static_cast<std::uint8_t>(1u << T);
}
}  // namespace

const std::array<ScannerTab, kScannerTabs> kScannerTabTable = kTabTable;

// The shared key columns hold what their tabs would hold on their own.
static_assert([] {
    for (std::size_t t = 0; t < kScannerTabs; ++t) {
        const ScannerTab& own = kTabTable[kKeyColumnTab[kKeyColumnOf[t]]];
        const ScannerTab& tab = kTabTable[t];
        if (own.sort_key != tab.sort_key || own.by_magnitude != tab.by_magnitude ||
            (own.ascending != tab.ascending) != kKeyInverted[t] || (own.sort_key == SortKey::sym && kKeyInverted[t]))
            return false;
    }
    for (std::size_t c = 0; c < kKeyColumns; ++c)
        if (kKeyColumnOf[kKeyColumnTab[c]] != c || kKeyInverted[kKeyColumnTab[c]]) return false;
    return true;
}());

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

// add_two() four bytes at a time, each in a 64-bit lane, where a shift by the lane's own
// count sets its bit: a count of 64 or more gives 0, which is how lanes past the end, and
// the pair that would join the two texts, add nothing.
[[gnu::target("avx2")]] void add_two_wide(TextMask& mask, const char* text, std::size_t split,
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

const bool kWide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
}  // namespace
#endif

void TextMask::add_two(const char* text, std::size_t split, std::size_t size) noexcept {
#if defined(__x86_64__)
    if (kWide) return add_two_wide(*this, text, split, size);
#endif
    add({text, split});
    add({text + split, size - split});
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
        Far f{new char[sym.size() + mapped.size()], static_cast<std::uint32_t>(sym.size()),
              static_cast<std::uint32_t>(mapped.size())};
        std::copy(sym.begin(), sym.end(), f.block);
        std::copy(mapped.begin(), mapped.end(), f.block + sym.size());
        std::memcpy(text_.data(), &f, sizeof f);
        far_ = true;
    }
    if (far_) {
        mask_.add(this->sym());
        mask_.add(name_upper());
    } else {
        std::array<char, TextMask::kTwoRead> padded{};
        static_assert(kInline <= TextMask::kTwoMax);
        std::memcpy(padded.data(), text_.data(), kInline);
        mask_.add_two(padded.data(), sym_size_, std::size_t{sym_size_} + name_size_);
    }
}

SearchText::~SearchText() {
    if (far_) delete[] far().block;
}

void SearchText::swap(SearchText& other) noexcept {
    std::swap(mask_, other.mask_);
    std::swap(far_, other.far_);
    std::swap(has_name_, other.has_name_);
    std::swap(sym_size_, other.sym_size_);
    std::swap(name_size_, other.name_size_);
    std::swap(text_, other.text_);
}

SearchText::Far SearchText::far() const noexcept {
    Far f;
    std::memcpy(&f, text_.data(), sizeof f);
    return f;
}

std::string_view SearchText::sym() const noexcept {
    if (!far_) return {text_.data(), sym_size_};
    const Far f = far();
    return {f.block, f.sym_size};
}

std::string_view SearchText::name_upper() const noexcept {
    if (!far_) return {text_.data() + sym_size_, name_size_};
    const Far f = far();
    return {f.block + f.sym_size, f.name_size};
}

ViewKeys view_keys(const SymbolRow& row) {
    ViewKeys out(SearchText(row.sym, row.name));
    [&]<std::size_t... T>(std::index_sequence<T...>) {
        (tab_keys_of<T>(row, out), ...);
    }(std::make_index_sequence<kScannerTabs>{});
    return out;
}

bool matches_search(std::string_view query, std::string_view sym, const OptionalText& name,
                    std::string_view name_upper) {
    if (query.empty()) return true;
    if (sym.find(query) != std::string_view::npos) return true;
    return name && name_upper.find(query) != std::string_view::npos;
}

std::vector<const SymbolRow*> scanner_view(const AppState& state) {
    const std::size_t tab = std::min(state.tab, kScannerTabs - 1);
    const ScannerTab& tab_def = kScannerTabTable[tab];
    const Query query(state.search);
    const RowMap& rows = state.rows;
    const std::size_t k = std::min(state.max_rows, rows.size());
    if (k == 0) return {};

    // Symbols compare by their first eight bytes first, and as whole texts when those tie.
    auto by_sym = [&](const Entry& a, const Entry& b) {
        if (a.key != b.key) return a.key < b.key;
        const std::string_view x = rows[a.index].sym, y = rows[b.index].sym;
        if (x != y) return tab_def.ascending ? x < y : y < x;
        return a.index < b.index;
    };
    auto by_key = [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; };

    std::vector<Entry> entries;
    if (k <= kHeapLimit) {
        entries = tab_def.sort_key == SortKey::sym ? top_by_heap(rows, tab, query, k, by_sym)
                                                : top_by_heap(rows, tab, query, k, by_key);
    } else {
        const auto keys = rows.tab_keys(tab);
        const auto kept = rows.kept();
        const auto bit = static_cast<std::uint8_t>(1u << tab);
        entries.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            if ((kept[i] & bit) && query.matches(rows, i)) entries.push_back({keys[i], i});
        radix_sort(entries);
        if (tab_def.sort_key == SortKey::sym) {
            // Runs of equal prefixes are put in full order.
            for (auto run = entries.begin(); run != entries.end();) {
                auto end = std::find_if(run, entries.end(), [&](const Entry& e) { return e.key != run->key; });
                if (end - run > 1) std::sort(run, end, by_sym);
                run = end;
            }
        }
        if (entries.size() > k) entries.resize(k);
    }

    std::vector<const SymbolRow*> view;
    view.reserve(entries.size());
    for (const Entry& e : entries) view.push_back(&rows[e.index]);
    return view;
}

std::vector<const AhRow*> after_hours_view(const AppState& state) {
    const std::string query = to_upper(state.search);
    std::vector<const AhRow*> kept;
    for (const AhRow& row : state.ah_rows)
        if (matches_search(query, row.sym, row.name, row.name_upper)) kept.push_back(&row);
    return kept;
}

std::size_t row_count(const AppState& state) {
    if (state.tab == kAfterHoursTab) return after_hours_view(state).size();
    const Query query(state.search);
    const std::size_t tab = std::min(state.tab, kScannerTabs - 1);
    const auto kept = state.rows.kept();
    const auto bit = static_cast<std::uint8_t>(1u << tab);
    std::size_t n = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) n += (kept[i] & bit) && query.matches(state.rows, i);
    return std::min(n, state.max_rows);
}

}  // namespace varediz::model
