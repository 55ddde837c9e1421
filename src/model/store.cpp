#include "model/store.hpp"

#include <algorithm>
#include <utility>

namespace varediz::model {

const SymbolRow* RowMap::find(std::string_view sym) const {
    auto it = index_.find(sym);
    return it == index_.end() ? nullptr : &rows_[it->second];
}

std::size_t RowMap::room() const noexcept {
    std::size_t n = std::min({rows_.capacity(), kept_.capacity(), search_.capacity(), summary_.capacity()});
    for (const auto& keys : tab_keys_) n = std::min(n, keys.capacity());
    return n;
}

void RowMap::reserve_rows(std::size_t n) {
    rows_.reserve(n);
    for (auto& keys : tab_keys_) keys.reserve(n);
    kept_.reserve(n);
    search_.reserve(n);
    summary_.reserve(n);
}

namespace {
SummaryKeys make_summary_keys(const SymbolRow& row, std::uint32_t sector) noexcept {
    SummaryKeys k;
    k.chg = row.chg.value_or(0.0);
    k.has_chg = row.chg.has_value();
    k.dvol = row.dvol;
    k.hodc = row.hodc;
    k.sector = sector;
    k.positive_last = row.last > 0;
    return k;
}
}  // namespace

std::uint32_t RowMap::intern_sector(const std::optional<std::string>& sector) {
    if (!sector) return kNoSector;
    if (auto it = sector_ids_.find(std::string_view(*sector)); it != sector_ids_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(sector_names_.size());
    std::string name = *sector;
    if (sector_names_.size() == sector_names_.capacity()) sector_names_.reserve(std::max<std::size_t>(16, 2 * sector_names_.size()));
    sector_ids_.emplace(*sector, id);
    sector_names_.push_back(std::move(name));  // cannot throw after the reserve
    return id;
}

void RowMap::push_row(SymbolRow&& row, const ViewKeys& keys, std::uint32_t sector) noexcept {
    summary_.push_back(make_summary_keys(row, sector));
    rows_.push_back(std::move(row));
    for (std::size_t t = 0; t < kScannerTabCount; ++t) tab_keys_[t].push_back(keys.key[t]);
    kept_.push_back(keys.kept);
    search_.push_back(keys.search);
}

void RowMap::set_keys(std::size_t i, const ViewKeys& keys, std::uint32_t sector) noexcept {
    summary_[i] = make_summary_keys(rows_[i], sector);
    for (std::size_t t = 0; t < kScannerTabCount; ++t) tab_keys_[t][i] = keys.key[t];
    kept_[i] = keys.kept;
    search_[i] = keys.search;
}

void RowMap::upsert(SymbolRow row) {
    const ViewKeys keys = view_keys(row);
    const std::uint32_t sector = intern_sector(row.sector);
    auto it = index_.find(std::string_view(row.sym));
    if (it != index_.end()) {
        rows_[it->second] = std::move(row);
        set_keys(it->second, keys, sector);
        return;
    }
    // Grow the columns before indexing: the pushes below then cannot throw, so a failed
    // allocation leaves the map unchanged.
    if (rows_.size() == room()) reserve_rows(rows_.empty() ? 16 : rows_.size() * 2);
    index_.emplace(row.sym, rows_.size());
    push_row(std::move(row), keys, sector);
}

RowMap::Batch::Batch(std::vector<SymbolRow> rows) : rows_(std::move(rows)) {
    keys_.reserve(rows_.size());
    sectors_.resize(rows_.size(), kNoSector);
    spare_.reserve(rows_.size());
    for (const SymbolRow& row : rows_) {
        keys_.push_back(view_keys(row));
        spare_.try_emplace(row.sym, 0);
    }
}

void RowMap::apply(Batch& batch) {
    // At most this many rows are new. Grow geometrically, as push_back would, so that a
    // stream of updates that each add a few symbols stays amortised.
    const std::size_t needed = rows_.size() + batch.spare_.size();
    if (needed > room()) reserve_rows(std::max(needed, 2 * room()));
    // The index inserts without rehashing while it holds fewer elements than buckets times
    // the load factor. reserve() may also shrink the bucket array, so only call it to grow.
    if (!(static_cast<double>(needed) < static_cast<double>(index_.bucket_count()) * index_.max_load_factor()))
        index_.reserve(std::max(needed + 1, 2 * index_.size()));

    for (std::size_t b = 0; b < batch.rows_.size(); ++b) batch.sectors_[b] = intern_sector(batch.rows_[b].sector);

    // Nothing below allocates or throws.
    for (std::size_t b = 0; b < batch.rows_.size(); ++b) {
        SymbolRow& row = batch.rows_[b];
        if (auto it = index_.find(std::string_view(row.sym)); it != index_.end()) {
            std::swap(rows_[it->second], row);
            set_keys(it->second, batch.keys_[b], batch.sectors_[b]);
            continue;
        }
        auto node = batch.spare_.extract(row.sym);
        node.mapped() = rows_.size();
        push_row(std::move(row), batch.keys_[b], batch.sectors_[b]);
        index_.insert(std::move(node));
    }
}

void RowMap::clear() noexcept {
    rows_.clear();
    index_.clear();
    for (auto& keys : tab_keys_) keys.clear();
    kept_.clear();
    search_.clear();
    summary_.clear();
    sector_names_.clear();
    sector_ids_.clear();
}

void RowMap::reserve(std::size_t n) {
    reserve_rows(n);
    index_.reserve(n);
}

void RowMap::swap(RowMap& other) noexcept {
    rows_.swap(other.rows_);
    index_.swap(other.index_);
    tab_keys_.swap(other.tab_keys_);
    kept_.swap(other.kept_);
    search_.swap(other.search_);
    summary_.swap(other.summary_);
    sector_names_.swap(other.sector_names_);
    sector_ids_.swap(other.sector_ids_);
}

void set_connected(Store& store, bool value) {
    std::lock_guard guard(store.mutex);
    store.state.connected = value;
}

}  // namespace varediz::model
