#pragma once

// Whether a RowMap's index and view columns agree with its rows. Plain C++, so that the tests
// and the fuzzer share it.

#include <string>

#include "model/store.hpp"

namespace test_support {

// The first place where they disagree, or "" when they all agree.
inline std::string row_map_disagreement(const varediz::model::RowMap& rows) {
    using namespace varediz::model;
    if (rows.kept().size() != rows.size()) return "kept column has " + std::to_string(rows.kept().size()) + " rows";
    if (rows.search_texts().size() != rows.size())
        return "search column has " + std::to_string(rows.search_texts().size()) + " rows";
    for (std::size_t t = 0; t < kScannerTabs; ++t)
        if (rows.tab_keys(t).size() != rows.size())
            return "key column of tab " + std::to_string(t) + " has " + std::to_string(rows.tab_keys(t).size()) +
                   " rows";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SymbolRow& row = rows[i];
        if (rows.find(row.sym) != &row) return row.sym + ": not found by its symbol";
        const ViewKeys want = view_keys(row);
        if (rows.kept()[i] != want.kept) return row.sym + ": kept bits";
        for (std::size_t t = 0; t < kScannerTabs; ++t)
            if (rows.tab_keys(t)[i] != want.key[t]) return row.sym + ": key of tab " + std::to_string(t);
        if (!(rows.search_texts()[i] == want.search)) return row.sym + ": search text";
        const std::uint32_t sector = rows.summary_keys()[i].sector;
        if (row.sector ? sector >= rows.sector_count() || rows.sector_name(sector) != *row.sector : sector != kNoSector)
            return row.sym + ": sector id";
    }
    return {};
}

}  // namespace test_support
