#include "model/views.hpp"

#include "model/view_keys.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace varediz::model {

namespace {

struct Entry {
    std::uint64_t key;
    std::size_t index;  // position in the map's iteration order
};

// The search text, upper-cased once per view.
struct Query {
    std::string text;

    explicit Query(std::string_view search) : text(to_upper(search)) {}

    bool matches(const RowMap& rows, std::size_t i) const {
        return matches_search(text, rows.search_texts()[i]);
    }
};

// Up to this many rows are picked with a bounded heap while scanning; longer views collect
// every kept row and sort them.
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

}  // namespace

bool matches_search(std::string_view query, std::string_view sym, std::optional<std::string_view> name_upper) {
    if (query.empty()) return true;
    if (sym.find(query) != std::string_view::npos) return true;
    return name_upper && name_upper->find(query) != std::string_view::npos;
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
        if (tab_def.sort_key == SortKey::sym)
            std::sort(entries.begin(), entries.end(), by_sym);
        else
            std::sort(entries.begin(), entries.end(), by_key);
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
        if (matches_search(query, row.search)) kept.push_back(&row);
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
