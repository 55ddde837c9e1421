#include "model/view_keys.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

namespace varediz::model {

namespace {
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
    for (std::size_t i = 0; i < 8; ++i) key = key << 8 | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
    return key;
}

std::uint64_t sort_key(const ScannerTab& tab_def, const SymbolRow& r) {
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
}  // namespace

ViewEntry view_keys(const SymbolRow& row) {
    ViewEntry out;
    for (std::size_t t = 0; t < kScannerTabs; ++t) {
        const ScannerTab& tab_def = kScannerTabTable[t];
        out.key[t] = sort_key(tab_def, row);
        if (tab_def.filter(row) && row.last > 0) out.kept |= static_cast<std::uint8_t>(1u << t);
    }
    return out;
}

ViewEntry view_entry(const SymbolRow& row) {
    ViewEntry out = view_keys(row);
    out.search = SearchText(row.sym, row.name);
    return out;
}

}  // namespace varediz::model
