#pragma once

// A scanner view written the plain way, to check the fast selection against: filter, search,
// a full stable sort on the row fields, the cut.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/store.hpp"
#include "model/views.hpp"

namespace test_support {

// A float sort key: nothing and NaN count as 0, and "by magnitude" sorts by the absolute value.
inline double reference_float(const std::optional<double>& v, bool by_magnitude) {
    double x = v.value_or(0.0);
    if (std::isnan(x)) x = 0;
    return by_magnitude ? std::fabs(x) : x;
}

// "a before b" in the tab's order, written directly on the fields.
inline bool reference_before(const varediz::model::ScannerTab& tab, const varediz::model::SymbolRow& a,
                             const varediz::model::SymbolRow& b) {
    using varediz::model::SortKey;
    const auto order = [&](auto x, auto y) { return tab.ascending ? x < y : y < x; };
    switch (tab.sort_key) {
        case SortKey::vol: return order(a.vol, b.vol);
        case SortKey::tc: return order(a.tc, b.tc);
        case SortKey::vpm: return order(a.vpm, b.vpm);
        case SortKey::hodc: return order(a.hodc, b.hodc);
        case SortKey::chg: return order(reference_float(a.chg, tab.by_magnitude), reference_float(b.chg, tab.by_magnitude));
        case SortKey::gap: return order(reference_float(a.gap, tab.by_magnitude), reference_float(b.gap, tab.by_magnitude));
        case SortKey::sym: return order(std::string_view(a.sym), std::string_view(b.sym));
    }
    return false;
}

// The rows of scanner tab `s.tab`, in map order before the stable sort.
inline std::vector<const varediz::model::SymbolRow*> reference_view(const varediz::model::AppState& s) {
    using namespace varediz::model;
    const ScannerTab& tab = kScannerTabTable[s.tab];
    const std::string query = to_upper(s.search);
    std::vector<const SymbolRow*> kept;
    for (const SymbolRow& r : s.rows)
        if (tab.filter(r) && r.last > 0 && matches_search(query, r.sym, r.name, r.name ? to_upper(*r.name) : ""))
            kept.push_back(&r);
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const SymbolRow* a, const SymbolRow* b) { return reference_before(tab, *a, *b); });
    if (kept.size() > s.max_rows) kept.resize(s.max_rows);
    return kept;
}

}  // namespace test_support
