#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/store.hpp"

namespace varediz::model {

// The search, for every view: an empty `query` (already upper-cased) matches every row; else
// it must be a run of bytes of the row's `sym` or of `name_upper`, the upper-case form
// (to_upper) of its name; nothing when the row has no name.
bool matches_search(std::string_view query, std::string_view sym, std::optional<std::string_view> name_upper);
inline bool matches_search(std::string_view query, std::string_view sym, const OptionalText& name,
                           std::string_view name_upper) {
    return matches_search(query, sym, name ? std::optional(name_upper) : std::nullopt);
}
inline bool matches_search(std::string_view query, const SearchText& text) {
    return matches_search(query, text.sym(), text.has_name() ? std::optional(text.name_upper()) : std::nullopt);
}

// The rows of scanner tab `state.tab` (0..7): filtered, positive `last`, searched, stably
// sorted by the tab's key and cut to `max_rows`. The pointers stay valid while the caller
// holds the lock and the store is unchanged.
std::vector<const SymbolRow*> scanner_view(const AppState& state);

// The `ah_rows` entries matching the search, in message order.
std::vector<const AhRow*> after_hours_view(const AppState& state);

// Length of the current tab's view.
std::size_t row_count(const AppState& state);

}  // namespace varediz::model
