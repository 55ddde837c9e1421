#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/rows.hpp"

namespace varediz::model {

// The nine views by their number in `AppState::tab`: eight scanner tabs, then after hours.
enum class Tab : std::size_t { Volume, Gainers, Losers, Gaps, Active, Hod, VolPerMin, All, AfterHours };
inline constexpr std::size_t kAfterHoursTab = static_cast<std::size_t>(Tab::AfterHours);
inline constexpr std::size_t kScannerTabs = kAfterHoursTab;

enum class SortKey { vol, chg, gap, tc, hodc, vpm, sym };

// What makes a scanner tab: its label, which rows it keeps and how it orders them.
struct ScannerTab {
    std::string_view label;
    bool (*filter)(const SymbolRow&);
    SortKey sort_key;
    bool ascending;
    bool by_magnitude;
};

namespace tab_filter {
inline bool always(const SymbolRow&) { return true; }
inline bool gaining(const SymbolRow& r) { return r.chg && *r.chg > 0; }
inline bool losing(const SymbolRow& r) { return r.chg && *r.chg < 0; }
inline bool broke_hod(const SymbolRow& r) { return r.hodc != 0; }
}  // namespace tab_filter

// The scanner tabs in the order of their numbers.
inline constexpr std::array<ScannerTab, kScannerTabs> kScannerTabTable = {{
    {"1:Volume", tab_filter::always, SortKey::vol, false, false},
    {"2:Gainers", tab_filter::gaining, SortKey::chg, false, false},
    {"3:Losers", tab_filter::losing, SortKey::chg, true, false},
    {"4:Gaps", tab_filter::always, SortKey::gap, false, true},
    {"5:Active", tab_filter::always, SortKey::tc, false, false},
    {"6:HOD", tab_filter::broke_hod, SortKey::hodc, false, false},
    {"7:Vol/Min", tab_filter::always, SortKey::vpm, false, false},
    {"8:All", tab_filter::always, SortKey::sym, true, false},
}};
inline constexpr std::string_view kAfterHoursLabel = "9:AH";

// Tabs that order rows by the same key, one ascending and one descending (Gainers and
// Losers), share one key column, which the second reads inverted. The name order keeps its
// own: its key is a prefix, whose inverse does not order longer texts.
namespace key_columns {
constexpr bool same_key(const ScannerTab& a, const ScannerTab& b) {
    return a.sort_key == b.sort_key && a.by_magnitude == b.by_magnitude && a.sort_key != SortKey::sym;
}
// The first tab with the same key as tab `t`, whose key column it reads.
constexpr std::size_t owner(std::size_t t) {
    std::size_t u = 0;
    while (u < t && !same_key(kScannerTabTable[u], kScannerTabTable[t])) ++u;
    return u;
}
constexpr std::size_t count_before(std::size_t t) {
    std::size_t n = 0;
    for (std::size_t u = 0; u < t; ++u) n += owner(u) == u;
    return n;
}
}  // namespace key_columns

inline constexpr std::size_t kKeyColumns = key_columns::count_before(kScannerTabs);
// By tab: its key column, and whether it reads it inverted.
inline constexpr std::array<std::uint8_t, kScannerTabs> kKeyColumnOf = [] {
    std::array<std::uint8_t, kScannerTabs> of{};
    for (std::size_t t = 0; t < kScannerTabs; ++t)
        of[t] = static_cast<std::uint8_t>(key_columns::count_before(key_columns::owner(t)));
    return of;
}();
inline constexpr std::array<bool, kScannerTabs> kKeyInverted = [] {
    std::array<bool, kScannerTabs> inverted{};
    for (std::size_t t = 0; t < kScannerTabs; ++t)
        inverted[t] = kScannerTabTable[t].ascending != kScannerTabTable[key_columns::owner(t)].ascending;
    return inverted;
}();
// By key column: the tab whose key it holds.
inline constexpr std::array<std::uint8_t, kKeyColumns> kKeyColumnTab = [] {
    std::array<std::uint8_t, kKeyColumns> tab{};
    for (std::size_t t = 0; t < kScannerTabs; ++t)
        if (key_columns::owner(t) == t) tab[key_columns::count_before(t)] = static_cast<std::uint8_t>(t);
    return tab;
}();

}  // namespace varediz::model
