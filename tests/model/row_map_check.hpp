#pragma once

// Checks that a RowMap's index and view columns agree with its rows.

#include <gtest/gtest.h>

#include "model/store.hpp"

inline void expect_consistent(const varediz::model::RowMap& rows) {
    using namespace varediz::model;
    ASSERT_EQ(rows.kept().size(), rows.size());
    ASSERT_EQ(rows.search_texts().size(), rows.size());
    for (std::size_t t = 0; t < kScannerTabCount; ++t) ASSERT_EQ(rows.tab_keys(t).size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SymbolRow& row = rows[i];
        EXPECT_EQ(rows.find(row.sym), &row) << row.sym;
        const ViewKeys want = view_keys(row);
        EXPECT_EQ(rows.kept()[i], want.kept) << row.sym;
        for (std::size_t t = 0; t < kScannerTabCount; ++t) EXPECT_EQ(rows.tab_keys(t)[i], want.key[t]) << row.sym;
        EXPECT_TRUE(rows.search_texts()[i] == want.search) << row.sym;
    }
}
