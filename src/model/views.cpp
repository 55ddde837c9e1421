#include "model/views.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace varediz::model {

namespace {
bool always(const SymbolRow&) { return true; }
bool gaining(const SymbolRow& r) { return r.chg && *r.chg > 0; }
bool losing(const SymbolRow& r) { return r.chg && *r.chg < 0; }
bool broke_hod(const SymbolRow& r) { return r.hodc != 0; }

// Sort keys are mapped to unsigned integers whose order is the tab's order, so that
// selecting and sorting compares plain integers. Ties are broken by the row's position in
// the map, which makes the order total: picking the top rows with nth_element and sorting
// only those gives exactly what a stable sort of every row followed by the cut gives.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

std::uint64_t signed_key(std::int64_t x) { return static_cast<std::uint64_t>(x) ^ kSignBit; }

// An absent value counts as 0. NaN has no order against anything; treating it as 0 too
// keeps the comparison a strict weak ordering (sorting never misbehaves) and puts NaN rows
// among the rows that have no value. -0 and +0 are the same key.
std::uint64_t float_key(const std::optional<double>& v, bool by_magnitude) {
    double x = v.value_or(0.0);
    if (std::isnan(x) || x == 0) x = 0;
    if (by_magnitude) x = std::fabs(x);
    const auto bits = std::bit_cast<std::uint64_t>(x);
    return (bits & kSignBit) ? ~bits : bits | kSignBit;
}

// The first eight bytes, big-endian and zero-padded: their order is the byte-wise order of
// the texts unless both start alike, when the whole texts decide.
std::uint64_t prefix_key(std::string_view s) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, s.data(), std::min<std::size_t>(s.size(), 8));
    std::uint64_t key = 0;
    for (unsigned char b : bytes) key = key << 8 | b;
    return key;
}

std::uint64_t sort_key(const TabSpec& spec, const SymbolRow& r) {
    std::uint64_t key = 0;
    switch (spec.sort_key) {
        case SortKey::vol: key = signed_key(r.vol); break;
        case SortKey::tc: key = signed_key(r.tc); break;
        case SortKey::vpm: key = signed_key(r.vpm); break;
        case SortKey::hodc: key = r.hodc; break;
        case SortKey::chg: key = float_key(r.chg, spec.by_magnitude); break;
        case SortKey::gap: key = float_key(r.gap, spec.by_magnitude); break;
        case SortKey::sym: key = prefix_key(r.sym); break;
    }
    return spec.ascending ? key : ~key;
}

struct Entry {
    std::uint64_t key;
    std::size_t index;  // position in the map's iteration order
};

bool keeps(const TabSpec& spec, std::string_view query, const SymbolRow& row) {
    return spec.filter(row) && row.last > 0 && matches_search(query, row.sym, row.name, row.name_upper);
}

const TabSpec& spec_of(const AppState& state) { return kTabSpecs[std::min(state.tab, kScannerTabs - 1)]; }

template <class Less>
void select_top(std::vector<Entry>& entries, std::size_t k, Less less) {
    if (k < entries.size()) {
        std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(k), entries.end(), less);
        entries.resize(k);
    }
    std::sort(entries.begin(), entries.end(), less);
}
}  // namespace

const std::array<TabSpec, kScannerTabs> kTabSpecs = {{
    {"1:Volume", always, SortKey::vol, false, false},
    {"2:Gainers", gaining, SortKey::chg, false, false},
    {"3:Losers", losing, SortKey::chg, true, false},
    {"4:Gaps", always, SortKey::gap, false, true},
    {"5:Active", always, SortKey::tc, false, false},
    {"6:HOD", broke_hod, SortKey::hodc, false, false},
    {"7:Vol/Min", always, SortKey::vpm, false, false},
    {"8:All", always, SortKey::sym, true, false},
}};

bool matches_search(std::string_view query, std::string_view sym, const std::optional<std::string>& name,
                    std::string_view name_upper) {
    if (query.empty()) return true;
    if (sym.find(query) != std::string_view::npos) return true;
    return name && name_upper.find(query) != std::string_view::npos;
}

std::vector<const SymbolRow*> scanner_view(const AppState& state) {
    const TabSpec& spec = spec_of(state);
    const std::string query = to_upper(state.search);
    const RowMap& rows = state.rows;
    if (state.max_rows == 0) return {};

    std::vector<Entry> entries;
    entries.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (keeps(spec, query, rows[i])) entries.push_back({sort_key(spec, rows[i]), i});

    const std::size_t k = std::min(state.max_rows, entries.size());
    if (spec.sort_key == SortKey::sym) {
        select_top(entries, k, [&](const Entry& a, const Entry& b) {
            if (a.key != b.key) return a.key < b.key;
            const std::string_view x = rows[a.index].sym, y = rows[b.index].sym;
            if (x != y) return spec.ascending ? x < y : y < x;
            return a.index < b.index;
        });
    } else {
        select_top(entries, k, [](const Entry& a, const Entry& b) {
            return a.key != b.key ? a.key < b.key : a.index < b.index;
        });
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
    const std::string query = to_upper(state.search);
    std::size_t n = 0;
    if (state.tab == kAfterHoursTab) {
        for (const AhRow& row : state.ah_rows) n += matches_search(query, row.sym, row.name, row.name_upper);
        return n;
    }
    const TabSpec& spec = spec_of(state);
    for (const SymbolRow& row : state.rows) n += keeps(spec, query, row);
    return std::min(n, state.max_rows);
}

}  // namespace varediz::model
