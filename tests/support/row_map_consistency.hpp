#pragma once

// Whether a RowMap's index and view columns agree with its rows. Plain C++, so that the tests
// and the fuzzer share it.

#include <string>
#include <vector>

#include "model/store.hpp"

namespace test_support {

// The first place where they disagree, or "" when they all agree. Without `index`, only what
// readers under the lock read (the rows, the columns and the sectors): the index is the
// writer's alone, and it may grow it meanwhile.
inline std::string row_map_disagreement(const varediz::model::RowMap& rows, bool index = true) {
    using namespace varediz::model;
    if (rows.kept().size() != rows.size()) return "kept column has " + std::to_string(rows.kept().size()) + " rows";
    if (rows.search_texts().size() != rows.size())
        return "search column has " + std::to_string(rows.search_texts().size()) + " rows";
    for (std::size_t t = 0; t < kScannerTabs; ++t)
        if (rows.tab_keys(t).size() != rows.size())
            return "key column of tab " + std::to_string(t) + " has " + std::to_string(rows.tab_keys(t).size()) +
                   " rows";
    // The sectors held: each once, at its place.
    const SectorTable& sectors = rows.sectors();
    const auto held = sectors.held();
    for (std::size_t p = 0; p < held.size(); ++p)
        if (held[p] >= sectors.size() || sectors.place(held[p]) != p) return "held sector " + std::to_string(held[p]);
    std::vector<std::size_t> holders(sectors.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SymbolRow& row = rows[i];
        if (index && rows.find(row.sym) != &row) return row.sym + ": not found by its symbol";
        const ViewEntry want = view_entry(row);
        if (rows.kept()[i] != want.kept) return row.sym + ": kept bits";
        for (std::size_t t = 0; t < kScannerTabs; ++t)
            if (rows.tab_keys(t)[i] != want.key[t]) return row.sym + ": key of tab " + std::to_string(t);
        if (!(rows.search_texts()[i] == want.search)) return row.sym + ": search text";
        const std::uint32_t sector = rows.summary_fields()[i].sector;
        if (!row.sector) {
            if (sector != kNoSector) return row.sym + ": sector id";
            continue;
        }
        if (sector >= sectors.size() || sectors.place(sector) >= held.size() || held[sectors.place(sector)] != sector ||
            sectors.name(sector) != *row.sector)
            return row.sym + ": sector id";
        ++holders[sector];
    }
    // A sector no row holds is let go.
    for (const std::uint32_t id : held)
        if (holders[id] == 0 || holders[id] != sectors.holders(id))
            return "sector " + std::string(sectors.name(id)) + " held by " + std::to_string(holders[id]) + " rows";
    return {};
}

}  // namespace test_support
