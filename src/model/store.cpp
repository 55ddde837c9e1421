#include "model/store.hpp"

#include <utility>

namespace varediz::model {

const SymbolRow* RowMap::find(std::string_view sym) const {
    auto it = index_.find(sym);
    return it == index_.end() ? nullptr : &rows_[it->second];
}

void RowMap::upsert(SymbolRow row) {
    auto it = index_.find(std::string_view(row.sym));
    if (it != index_.end()) {
        rows_[it->second] = std::move(row);
        return;
    }
    // Grow the vector before indexing: the push below then cannot throw, so a failed
    // allocation leaves the map unchanged.
    if (rows_.size() == rows_.capacity()) rows_.reserve(rows_.empty() ? 16 : rows_.size() * 2);
    index_.emplace(row.sym, rows_.size());
    rows_.push_back(std::move(row));
}

void RowMap::clear() noexcept {
    rows_.clear();
    index_.clear();
}

void RowMap::reserve(std::size_t n) {
    rows_.reserve(n);
    index_.reserve(n);
}

void RowMap::swap(RowMap& other) noexcept {
    rows_.swap(other.rows_);
    index_.swap(other.index_);
}

void set_connected(Store& store, bool value) {
    std::lock_guard guard(store.mutex);
    store.state.connected = value;
}

}  // namespace varediz::model
