#include "model/views.hpp"

#include <algorithm>
#include <cmath>

namespace varediz::model {

namespace {
bool always(const SymbolRow&) { return true; }
bool gaining(const SymbolRow& r) { return r.chg && *r.chg > 0; }
bool losing(const SymbolRow& r) { return r.chg && *r.chg < 0; }
bool broke_hod(const SymbolRow& r) { return r.hodc != 0; }

double float_key(const std::optional<double>& v, bool by_magnitude) {
    double x = v.value_or(0.0);
    return by_magnitude ? std::fabs(x) : x;
}

// Strict "a before b" for the tab; NaN compares equal to everything.
bool before(const TabSpec& spec, const SymbolRow& a, const SymbolRow& b) {
    auto order = [&](auto x, auto y) { return spec.ascending ? x < y : y < x; };
    switch (spec.sort_key) {
        case SortKey::vol: return order(a.vol, b.vol);
        case SortKey::tc: return order(a.tc, b.tc);
        case SortKey::vpm: return order(a.vpm, b.vpm);
        case SortKey::hodc: return order(a.hodc, b.hodc);
        case SortKey::chg: return order(float_key(a.chg, spec.by_magnitude), float_key(b.chg, spec.by_magnitude));
        case SortKey::gap: return order(float_key(a.gap, spec.by_magnitude), float_key(b.gap, spec.by_magnitude));
        case SortKey::sym: return order(std::string_view(a.sym), std::string_view(b.sym));
    }
    return false;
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

std::string to_upper(std::string_view text) {
    // Placeholder: ASCII only until the full mapping lands.
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool matches_search(std::string_view query, std::string_view sym, const std::optional<std::string>& name,
                    std::string_view name_upper) {
    if (query.empty()) return true;
    if (sym.find(query) != std::string_view::npos) return true;
    return name && name_upper.find(query) != std::string_view::npos;
}

std::vector<const SymbolRow*> scanner_view(const AppState& state) {
    const TabSpec& spec = kTabSpecs[std::min(state.tab, kScannerTabs - 1)];
    const std::string query = to_upper(state.search);
    std::vector<const SymbolRow*> kept;
    for (const SymbolRow& row : state.rows) {
        if (spec.filter(row) && row.last > 0 && matches_search(query, row.sym, row.name, row.name_upper))
            kept.push_back(&row);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const SymbolRow* a, const SymbolRow* b) { return before(spec, *a, *b); });
    if (kept.size() > state.max_rows) kept.resize(state.max_rows);
    return kept;
}

std::vector<const AhRow*> after_hours_view(const AppState& state) {
    const std::string query = to_upper(state.search);
    std::vector<const AhRow*> kept;
    for (const AhRow& row : state.ah_rows)
        if (matches_search(query, row.sym, row.name, row.name_upper)) kept.push_back(&row);
    return kept;
}

std::size_t row_count(const AppState& state) {
    return state.tab == kAfterHoursTab ? after_hours_view(state).size() : scanner_view(state).size();
}

}  // namespace varediz::model
