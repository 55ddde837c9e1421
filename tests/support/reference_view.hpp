#pragma once

// A scanner view written the plain way, from the rules alone, to check the fast selection
// against: the tab's filter, a positive last, the search, a full stable sort on the row fields,
// the cut. Nothing here comes from the code under test (no tab table, no to_upper, no
// matches_search), so a fault there shows as a difference.

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/store.hpp"

namespace test_support {

// The full Unicode upper case of the root locale, by ICU's C interface.
inline std::string reference_upper(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    std::string out(text.size() * 3 + 8, '\0');
    const int32_t n = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return "(upper-casing failed)";
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The search rule: an empty search matches; else its upper case is found in `sym` as it is,
// or in the upper case of a name the row has.
inline bool reference_match(std::string_view search, std::string_view sym, const std::optional<std::string>& name) {
    const std::string query = reference_upper(search);
    if (query.empty()) return true;
    if (sym.find(query) != std::string_view::npos) return true;
    return name && reference_upper(*name).find(query) != std::string::npos;
}

// Whether scanner tab `tab` (0 to 7) keeps a row, before the test of `last`.
inline bool reference_keeps(std::size_t tab, const varediz::model::SymbolRow& r) {
    switch (tab) {
        case 1: return r.chg && *r.chg > 0;   // Gainers
        case 2: return r.chg && *r.chg < 0;   // Losers
        case 5: return r.hodc != 0;           // HOD
        default: return true;                 // Volume, Gaps, Active, Vol/Min, All
    }
}

// A float sort key: nothing and NaN count as 0, and "by magnitude" sorts by the absolute value.
inline double reference_float(const std::optional<double>& v, bool by_magnitude) {
    double x = v.value_or(0.0);
    if (std::isnan(x)) x = 0;
    return by_magnitude ? std::fabs(x) : x;
}

// "a before b" in scanner tab `tab`'s order, written directly on the fields.
inline bool reference_before(std::size_t tab, const varediz::model::SymbolRow& a, const varediz::model::SymbolRow& b) {
    const auto largest_first = [](auto x, auto y) { return y < x; };
    switch (tab) {
        case 0: return largest_first(a.vol, b.vol);
        case 1: return largest_first(reference_float(a.chg, false), reference_float(b.chg, false));
        case 2: return reference_float(a.chg, false) < reference_float(b.chg, false);
        case 3: return largest_first(reference_float(a.gap, true), reference_float(b.gap, true));
        case 4: return largest_first(a.tc, b.tc);
        case 5: return largest_first(a.hodc, b.hodc);
        case 6: return largest_first(a.vpm, b.vpm);
        default: return std::string_view(a.sym) < std::string_view(b.sym);  // All: bytes, A to Z
    }
}

// The rows of scanner tab `s.tab`, in map order before the stable sort.
inline std::vector<const varediz::model::SymbolRow*> reference_view(const varediz::model::AppState& s) {
    using varediz::model::SymbolRow;
    std::vector<const SymbolRow*> kept;
    for (const SymbolRow& r : s.rows) {
        const std::optional<std::string> name = r.name ? std::optional<std::string>(std::string(*r.name)) : std::nullopt;
        if (reference_keeps(s.tab, r) && r.last > 0 && reference_match(s.search, r.sym, name)) kept.push_back(&r);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const SymbolRow* a, const SymbolRow* b) { return reference_before(s.tab, *a, *b); });
    if (kept.size() > s.max_rows) kept.resize(s.max_rows);
    return kept;
}

}  // namespace test_support
