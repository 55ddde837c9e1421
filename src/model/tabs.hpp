#pragma once

#include <array>
#include <cstddef>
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

}  // namespace varediz::model
