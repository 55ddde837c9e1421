#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "model/rows.hpp"
#include "model/search_text.hpp"
#include "model/tabs.hpp"

namespace varediz::model {

// What every frame's scanner views read of every row, worked out once when the row is
// stored. For each scanner tab: whether the tab keeps the row (its filter and a positive
// `last`), and the row's sort key, an unsigned integer whose ascending order is the tab's
// order (its direction and magnitude applied). Rows with equal keys are ordered by their
// position in the map, which makes the order total, so that picking the top rows gives what
// a stable sort of every row followed by the cut gives. The one exception: the key of
// SortKey::sym is the name's first eight bytes only, and rows whose keys tie there are
// ordered by their whole names before their positions.
struct ViewEntry {
    ViewEntry() = default;
    // Leaves `key` for the caller to fill: every row stored fills it whole.
    explicit ViewEntry(SearchText&& s) noexcept : search(std::move(s)) {}

    std::array<std::uint64_t, kScannerTabs> key;
    std::uint8_t kept = 0;  // bit t: tab t keeps the row
    SearchText search;
};
static_assert(kScannerTabs <= 8, "ViewEntry::kept has one bit per scanner tab");

// The keys and kept bits of a row, with no search text.
ViewEntry view_keys(const SymbolRow& row);
// With the search text too. Throws std::bad_alloc only for a row whose texts do not fit in
// its SearchText.
ViewEntry view_entry(const SymbolRow& row);

}  // namespace varediz::model
