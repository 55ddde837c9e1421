#pragma once

// Rows for tests, built the way the feed handler stores them.

#include <string>
#include <utility>

#include "model/store.hpp"
#include "model/views.hpp"

namespace test_support {

// A row every scanner view keeps: its symbol and a positive last price; tests set the rest.
inline varediz::model::SymbolRow row(std::string sym, double last = 10.0) {
    varediz::model::SymbolRow r;
    r.sym = std::move(sym);
    r.last = last;
    return r;
}

// Stores a row as the feed handler does.
inline void add(varediz::model::AppState& state, varediz::model::SymbolRow r) {
    state.rows.upsert(std::move(r));
}

}  // namespace test_support
