#pragma once

// Checks that a RowMap's index and view columns agree with its rows.

#include <gtest/gtest.h>

#include "model/store.hpp"
#include "row_map_consistency.hpp"

inline void expect_consistent(const varediz::model::RowMap& rows) {
    EXPECT_EQ(test_support::row_map_disagreement(rows), "");
}
