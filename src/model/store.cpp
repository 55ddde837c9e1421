#include "model/store.hpp"

#include <algorithm>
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

RowMap::Batch::Batch(std::vector<SymbolRow> rows) : rows_(std::move(rows)) {
    spare_.reserve(rows_.size());
    for (const SymbolRow& row : rows_) spare_.try_emplace(row.sym, 0);
}

void RowMap::apply(Batch& batch) {
    // At most this many rows are new. Grow geometrically, as push_back would, so that a
    // stream of updates that each add a few symbols stays amortised.
    const std::size_t needed = rows_.size() + batch.spare_.size();
    if (needed > rows_.capacity()) rows_.reserve(std::max(needed, 2 * rows_.capacity()));
    // The index inserts without rehashing while it holds fewer elements than buckets times
    // the load factor. reserve() may also shrink the bucket array, so only call it to grow.
    if (!(static_cast<double>(needed) < static_cast<double>(index_.bucket_count()) * index_.max_load_factor()))
        index_.reserve(std::max(needed + 1, 2 * index_.size()));

    // Nothing below allocates or throws.
    for (SymbolRow& row : batch.rows_) {
        if (auto it = index_.find(std::string_view(row.sym)); it != index_.end()) {
            std::swap(rows_[it->second], row);
            continue;
        }
        auto node = batch.spare_.extract(row.sym);
        node.mapped() = rows_.size();
        rows_.push_back(std::move(row));
        index_.insert(std::move(node));
    }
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
