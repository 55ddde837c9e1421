#include "model/store.hpp"

#include <algorithm>
#include <new>
#include <utility>

namespace varediz::model {

std::uint32_t RowMap::find_pos(std::uint64_t hash, std::string_view sym) const noexcept {
    return index_.find(hash, sym, [this](std::uint32_t i) -> std::string_view { return rows_[i].sym; });
}

const SymbolRow* RowMap::find(std::string_view sym) const noexcept {
    const std::uint32_t pos = find_pos(SymIndex::hash(sym), sym);
    return pos == SymIndex::kNotFound ? nullptr : &rows_[pos];
}

std::size_t RowMap::room() const noexcept {
    std::size_t n = std::min({rows_.capacity(), kept_.capacity(), search_.capacity(), summary_.capacity()});
    for (const auto& keys : key_columns_) n = std::min(n, keys.capacity());
    return n;
}

void RowMap::reserve_rows(std::size_t n) {
    rows_.reserve(n);
    for (auto& keys : key_columns_) keys.reserve(n);
    kept_.reserve(n);
    search_.reserve(n);
    summary_.reserve(n);
}

namespace {
bool on_heap(const std::string& text) noexcept {
    const std::size_t inline_capacity = std::string().capacity();
    return text.capacity() > inline_capacity;
}

SummaryKeys make_summary_keys(const SymbolRow& row, std::uint32_t sector, const SearchText& search) noexcept {
    SummaryKeys k;
    k.on_heap = on_heap(row.sym) || row.name.on_heap() || search.on_heap();
    k.chg = row.chg.value_or(0.0);
    k.has_chg = row.chg.has_value();
    k.dvol = row.dvol;
    k.hodc = row.hodc;
    k.sector = sector & kNoSector;  // ids stay below kNoSector (intern_sector)
    k.positive_last = row.last > 0;
    return k;
}
}  // namespace

std::uint32_t RowMap::intern_sector(const SharedText& sector) {
    if (!sector) return kNoSector;
    const std::string* const text = &*sector;
    RecentSector& recent = recent_sectors_[(reinterpret_cast<std::uintptr_t>(text) >> 4) % recent_sectors_.size()];
    if (recent.text == text) return recent.id;
    if (auto it = sector_ids_.find(text); it != sector_ids_.end()) {
        recent = {text, it->second};
        return it->second;
    }
    // Only a feed sending a billion distinct sectors gets here; its message is dropped like
    // one that does not fit in memory.
    if (sector_names_.size() >= kNoSector) throw std::bad_alloc();
    const auto id = static_cast<std::uint32_t>(sector_names_.size());
    if (sector_names_.size() == sector_names_.capacity()) {
        const std::size_t n = std::max<std::size_t>(16, 2 * sector_names_.size());
        sector_holders_.resize(n);
        sector_names_.reserve(n);
    }
    sector_ids_.emplace(text, id);
    sector_names_.push_back(sector);  // cannot throw after the reserve
    recent = {text, id};
    return id;
}

void RowMap::push_row(SymbolRow&& row, ViewKeys&& keys, std::uint32_t sector) noexcept {
    summary_.push_back(make_summary_keys(row, sector, keys.search));
    rows_.push_back(std::move(row));
    for (std::size_t c = 0; c < kKeyColumns; ++c) key_columns_[c].push_back(keys.key[kKeyColumnTab[c]]);
    kept_.push_back(keys.kept);
    search_.push_back(std::move(keys.search));
}

void RowMap::set_keys(std::size_t i, ViewKeys& keys, std::uint32_t sector) noexcept {
    summary_[i] = make_summary_keys(rows_[i], sector, keys.search);
    for (std::size_t c = 0; c < kKeyColumns; ++c) key_columns_[c][i] = keys.key[kKeyColumnTab[c]];
    kept_[i] = keys.kept;
    search_[i].swap(keys.search);
}

void RowMap::upsert(SymbolRow&& row) { upsert(std::move(row), SymIndex::hash(row.sym)); }

void RowMap::upsert_all(std::vector<SymbolRow>& rows) {
    // The index is read at random places: start loading the slot a few rows ahead, so that
    // the lookups do not wait for memory one after the other.
    constexpr std::size_t kAhead = 8;
    std::vector<std::uint64_t> hashes(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) hashes[i] = SymIndex::hash(rows[i].sym);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i + kAhead < rows.size()) index_.prefetch(hashes[i + kAhead]);
        upsert(std::move(rows[i]), hashes[i]);
    }
}

void RowMap::upsert(SymbolRow&& row, std::uint64_t hash) {
    ViewKeys keys = view_keys(row);
    const std::uint32_t sector = intern_sector(row.sector);
    if (const std::uint32_t pos = find_pos(hash, row.sym); pos != SymIndex::kNotFound) {
        rows_[pos] = std::move(row);
        set_keys(pos, keys, sector);
        return;
    }
    // Make room first: the pushes below then cannot throw, so a failed allocation leaves the
    // map unchanged.
    if (rows_.size() == room()) reserve_rows(rows_.size() + 1);
    auto growth = index_.prepare_one(hash);
    index_.grow(growth);
    index_.insert(hash, static_cast<std::uint32_t>(rows_.size()));
    push_row(std::move(row), std::move(keys), sector);
}

RowMap::Batch::Batch(std::vector<SymbolRow> rows) : rows_(std::move(rows)) {
    keys_.reserve(rows_.size());
    hashes_.reserve(rows_.size());
    sectors_.resize(rows_.size(), kNoSector);
    for (const SymbolRow& row : rows_) {
        keys_.push_back(view_keys(row));
        hashes_.push_back(SymIndex::hash(row.sym));
    }
}

void RowMap::apply(Batch& batch) {
    // How many rows may be new, per index shard; a `sym` repeated in the batch counts each
    // time, which only overestimates.
    std::array<std::uint32_t, SymIndex::kShards> adds{};
    std::size_t added = 0;
    for (std::size_t b = 0; b < batch.rows_.size(); ++b) {
        if (find_pos(batch.hashes_[b], batch.rows_[b].sym) != SymIndex::kNotFound) continue;
        ++adds[SymIndex::shard_of(batch.hashes_[b])];
        ++added;
    }
    // Everything that can fail comes first, while the map is unchanged.
    reserve_rows(rows_.size() + added);
    auto growth = index_.prepare(adds);
    for (std::size_t b = 0; b < batch.rows_.size(); ++b) batch.sectors_[b] = intern_sector(batch.rows_[b].sector);

    // Nothing below allocates or throws.
    index_.grow(growth);
    for (std::size_t b = 0; b < batch.rows_.size(); ++b) {
        SymbolRow& row = batch.rows_[b];
        const std::uint64_t hash = batch.hashes_[b];
        if (const std::uint32_t pos = find_pos(hash, row.sym); pos != SymIndex::kNotFound) {
            std::swap(rows_[pos], row);
            set_keys(pos, batch.keys_[b], batch.sectors_[b]);
            continue;
        }
        index_.insert(hash, static_cast<std::uint32_t>(rows_.size()));
        push_row(std::move(row), std::move(batch.keys_[b]), batch.sectors_[b]);
    }
}

void RowMap::drop_rows() noexcept {
    // A snapshot drops 100,000 rows at a time. Most own nothing but a reference to their
    // sector's text, so those references are counted per sector from the dense summary column
    // and let go a sector at a time, instead of reading every row and search text again to
    // destroy it. The few rows that hold heap blocks are destroyed as usual.
    std::span<std::uint32_t> holders(sector_holders_.data(), sector_names_.size());
    std::fill(holders.begin(), holders.end(), 0);
    for (std::size_t i = 0; i < summary_.size(); ++i) {
        const SummaryKeys& k = summary_[i];
        if (k.on_heap) {
            std::destroy_at(&rows_[i]);
            std::destroy_at(&search_[i]);
        } else if (k.sector != kNoSector) {
            ++holders[k.sector];
        }
    }
    // Each row holds the same text as the map's entry for its sector id (intern_sector).
    for (std::size_t id = 0; id < holders.size(); ++id) sector_names_[id].release_others(holders[id]);
    rows_.forget();
    search_.forget();
}

void RowMap::clear() noexcept {
    drop_rows();
    index_.clear();
    for (auto& keys : key_columns_) keys.clear();
    kept_.clear();
    summary_.clear();
    sector_names_.clear();
    sector_ids_.clear();
    recent_sectors_.fill({});
}

void RowMap::reserve(std::size_t n) {
    reserve_rows(n);
    if (!empty() || n < SymIndex::kShards) return;
    // Index room for rows spread evenly over the shards, with slack, so that filling an empty
    // map does not grow and rehash every shard several times; a shard that still fills up
    // grows on its own.
    const std::size_t per_shard = n / SymIndex::kShards;
    std::array<std::uint32_t, SymIndex::kShards> adds;
    adds.fill(static_cast<std::uint32_t>(per_shard + per_shard / 8 + 8));
    auto growth = index_.prepare(adds);
    index_.grow(growth);
}

void RowMap::swap(RowMap& other) noexcept {
    rows_.swap(other.rows_);
    index_.swap(other.index_);
    for (std::size_t c = 0; c < kKeyColumns; ++c) key_columns_[c].swap(other.key_columns_[c]);
    kept_.swap(other.kept_);
    search_.swap(other.search_);
    summary_.swap(other.summary_);
    sector_names_.swap(other.sector_names_);
    sector_holders_.swap(other.sector_holders_);
    sector_ids_.swap(other.sector_ids_);
    recent_sectors_.swap(other.recent_sectors_);
}

void set_connected(Store& store, bool value) {
    std::lock_guard guard(store.mutex);
    if (store.state.connected == value) return;
    store.state.connected = value;
    store.changed();
}

}  // namespace varediz::model
