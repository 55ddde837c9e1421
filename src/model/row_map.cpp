#include "model/row_map.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace varediz::model {

namespace {
// Sort keys are mapped to unsigned integers whose order is the tab's order, so that
// selecting and sorting compares plain integers. Ties are broken by the row's position in
// the map, which makes the order total: picking only the top rows gives exactly what a
// stable sort of every row followed by the cut gives.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

std::uint64_t signed_key(std::int64_t x) { return static_cast<std::uint64_t>(x) ^ kSignBit; }

// An absent value counts as 0. NaN has no order against anything; treating it as 0 too
// keeps the comparison a strict weak ordering (sorting never misbehaves) and puts NaN rows
// among the rows that have no value. -0 and +0 are the same key.
std::uint64_t float_key(OptionalDouble v, bool by_magnitude) {
    double x = v.value_or(0.0);
    if (std::isnan(x) || x == 0) x = 0;
    if (by_magnitude) x = std::fabs(x);
    const auto bits = std::bit_cast<std::uint64_t>(x);
    return (bits & kSignBit) ? ~bits : bits | kSignBit;
}

// The first eight bytes, big-endian and zero-padded: their order is the byte-wise order of
// the texts unless both start alike, when the whole texts decide.
std::uint64_t prefix_key(std::string_view s) {
    std::uint64_t key = 0;
    if (s.size() >= 8) {
        std::memcpy(&key, s.data(), 8);
        return std::endian::native == std::endian::little ? __builtin_bswap64(key) : key;
    }
    if (s.empty()) return 0;
    for (const char c : s) key = key << 8 | static_cast<unsigned char>(c);
    return key << (8 * (8 - s.size()));
}

constexpr std::uint64_t sort_key(const ScannerTab& tab_def, const SymbolRow& r) {
    std::uint64_t key = 0;
    switch (tab_def.sort_key) {
        case SortKey::vol: key = signed_key(r.vol); break;
        case SortKey::tc: key = signed_key(r.tc); break;
        case SortKey::vpm: key = signed_key(r.vpm); break;
        case SortKey::hodc: key = r.hodc; break;
        case SortKey::chg: key = float_key(r.chg, tab_def.by_magnitude); break;
        case SortKey::gap: key = float_key(r.gap, tab_def.by_magnitude); break;
        case SortKey::sym: key = prefix_key(r.sym); break;
    }
    return tab_def.ascending ? key : ~key;
}

// One tab's part of view_entry, with the descriptor known at compile time so that its
// filter and key fold into straight code for every row stored.
template <std::size_t T>
void fill_tab(const SymbolRow& row, ViewEntry& out) {
    constexpr ScannerTab tab_def = kScannerTabTable[T];
    constexpr std::size_t owner = kKeyColumnTab[kKeyColumnOf[T]];
    // A tab that shares another tab's key column has that tab's key, inverted when it orders
    // the other way.
    if constexpr (owner < T)
        out.key[T] = kKeyInverted[T] ? ~out.key[owner] : out.key[owner];
    else
        out.key[T] = sort_key(tab_def, row);
    if (tab_def.filter(row) && row.last > 0) out.kept |= static_cast<std::uint8_t>(1u << T);
}

// A view entry with its keys and no search text.
ViewEntry view_keys(const SymbolRow& row) {
    ViewEntry out;
    [&]<std::size_t... T>(std::index_sequence<T...>) {
        (fill_tab<T>(row, out), ...);
    }(std::make_index_sequence<kScannerTabs>{});
    return out;
}
}  // namespace

ViewEntry view_entry(const SymbolRow& row) {
    ViewEntry out = view_keys(row);
    out.search = SearchText(row.sym, row.name);
    return out;
}

std::uint64_t RowMap::new_version() noexcept {
    // A map counts its changes in the low half, from a start of its own in the high half.
    static std::atomic<std::uint64_t> maps{0};
    return maps.fetch_add(1, std::memory_order_relaxed) << 32;
}

std::uint32_t RowMap::find_pos(std::uint64_t hash, std::string_view sym) const noexcept {
    return index_.find(hash, sym, [this](std::uint32_t i) -> std::string_view { return rows_[i].sym; });
}

const SymbolRow* RowMap::find(std::string_view sym) const noexcept {
    const std::uint32_t pos = find_pos(SymIndex::hash(sym), sym);
    return pos == SymIndex::kNotFound ? nullptr : &rows_[pos];
}

std::size_t RowMap::capacity() const noexcept {
    std::size_t n = std::min({rows_.capacity(), kept_.capacity(), search_.capacity(), summary_.capacity()});
    for (const auto& keys : key_columns_) n = std::min(n, keys.capacity());
    return n;
}

RowMap::Room RowMap::make_room(std::size_t n) const {
    Room room;
    room.rows = rows_.make_room(n);
    for (std::size_t c = 0; c < kKeyColumns; ++c) room.keys[c] = key_columns_[c].make_room(n);
    room.kept = kept_.make_room(n);
    room.search = search_.make_room(n);
    room.summary = summary_.make_room(n);
    return room;
}

void RowMap::take_room(Room& room) noexcept {
    rows_.take_room(room.rows);
    for (std::size_t c = 0; c < kKeyColumns; ++c) key_columns_[c].take_room(room.keys[c]);
    kept_.take_room(room.kept);
    search_.take_room(room.search);
    summary_.take_room(room.summary);
}

void RowMap::reserve_rows(std::size_t n) {
    if (n <= capacity()) return;
    Room r = make_room(n);
    take_room(r);
    ++version_;
}

namespace {
SummaryFields make_summary_fields(const SymbolRow& row, std::uint32_t sector) noexcept {
    SummaryFields k;
    k.chg = row.chg.value_or(0.0);
    k.has_chg = row.chg.has_value();
    k.dvol = row.dvol;
    k.hodc = row.hodc;
    k.sector = sector & kNoSector;  // ids stay below kNoSector (intern_sector)
    k.positive_last = row.last > 0;
    return k;
}
}  // namespace

std::uint32_t RowMap::known_sector(const OptionalText& sector) const noexcept {
    if (!sector) return kNoSector;
    const auto it = sector_ids_.find(*sector);
    return it == sector_ids_.end() ? kNewSector : it->second;
}

std::uint32_t RowMap::intern_sector(const OptionalText& sector) {
    if (const std::uint32_t id = known_sector(sector); id != kNewSector) return id;
    const bool reuse = !free_sectors_.empty();
    if (!reuse) {
        // Only a feed whose rows hold a billion distinct sectors gets here; its message is
        // dropped like one that does not fit in memory.
        if (sector_names_.size() >= kNoSector) throw std::bad_alloc();
        if (sector_names_.size() == sector_names_.capacity()) {
            // Every table by id gets room for as many ids, so that nothing below can throw.
            const std::size_t n = std::max<std::size_t>(16, 2 * sector_names_.size());
            sector_holders_.reserve(n);
            held_sectors_.reserve(n);
            free_sectors_.reserve(n);
            sector_places_.reserve(n + 1);
            sector_names_.reserve(n);
        }
    }
    const auto id = reuse ? free_sectors_.back() : static_cast<std::uint32_t>(sector_names_.size());
    const std::string* const name = &sector_ids_.emplace(std::string(*sector), id).first->first;
    if (reuse) {
        free_sectors_.pop_back();
        sector_names_[id] = name;
    } else {
        if (sector_places_.empty()) sector_places_.push_back(0);  // the entry for ids from 0 on
        sector_names_.push_back(name);
        sector_holders_.push_back(0);
        sector_places_.push_back(0);  // the entry for ids from sector_count() on moves up one
    }
    sector_places_[id] = static_cast<std::uint32_t>(held_sectors_.size());
    held_sectors_.push_back(id);
    sector_places_.back() = static_cast<std::uint32_t>(held_sectors_.size());
    return id;
}

void RowMap::free_sector(std::uint32_t id) noexcept {
    sector_ids_.erase(sector_ids_.find(*sector_names_[id]));
    sector_names_[id] = nullptr;
    const std::uint32_t place = sector_places_[id];
    const std::uint32_t last = held_sectors_.back();
    held_sectors_[place] = last;
    sector_places_[last] = place;
    held_sectors_.pop_back();
    sector_places_.back() = static_cast<std::uint32_t>(held_sectors_.size());
    free_sectors_.push_back(id);  // room made with the id
}

void RowMap::push_row(SymbolRow&& row, ViewEntry&& keys, std::uint32_t sector) noexcept {
    if (sector != kNoSector) ++sector_holders_[sector];
    summary_.push_back(make_summary_fields(row, sector));
    rows_.push_back(std::move(row));
    for (std::size_t c = 0; c < kKeyColumns; ++c) key_columns_[c].push_back(keys.key[kKeyColumnTab[c]]);
    kept_.push_back(keys.kept);
    search_.push_back(std::move(keys.search));
}

std::uint32_t RowMap::replace_row(std::uint32_t pos, SymbolRow& row, ViewEntry& keys, std::uint32_t sector,
                                  bool same_search) noexcept {
    // The new hold first, so that a sector the row keeps is never left without one.
    if (sector != kNoSector) ++sector_holders_[sector];
    const std::uint32_t old = summary_[pos].sector;
    std::swap(rows_[pos], row);
    summary_[pos] = make_summary_fields(rows_[pos], sector);
    for (std::size_t c = 0; c < kKeyColumns; ++c) key_columns_[c][pos] = keys.key[kKeyColumnTab[c]];
    kept_[pos] = keys.kept;
    if (!same_search) search_[pos].swap(keys.search);
    return old != kNoSector && --sector_holders_[old] == 0 ? old : kNoSector;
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
    ViewEntry keys = view_entry(row);
    if (const std::uint32_t pos = find_pos(hash, row.sym); pos != SymIndex::kNotFound) {
        const std::uint32_t sector = intern_sector(row.sector);  // the last that can throw
        SymbolRow replaced(std::move(row));
        if (const std::uint32_t emptied = replace_row(pos, replaced, keys, sector); emptied != kNoSector)
            free_sector(emptied);
        ++version_;
        return;
    }
    // Make room first: the pushes below then cannot throw, so a failed allocation leaves the
    // map unchanged.
    if (rows_.size() == capacity()) reserve_rows(rows_.size() + 1);
    auto growth = index_.prepare_one(hash);
    const std::uint32_t sector = intern_sector(row.sector);
    index_.grow(growth);
    index_.insert(hash, static_cast<std::uint32_t>(rows_.size()));
    push_row(std::move(row), std::move(keys), sector);
    ++version_;
}

RowMap::Batch::Batch(std::vector<SymbolRow> rows) : rows_(std::move(rows)) {
    entries_.reserve(rows_.size());
    hashes_.reserve(rows_.size());
    sectors_.resize(rows_.size(), kNoSector);
    searched_.resize(rows_.size(), 0);
    for (const SymbolRow& row : rows_) {
        entries_.push_back(view_keys(row));
        hashes_.push_back(SymIndex::hash(row.sym));
    }
}

void RowMap::prepare(Batch& batch) const {
    const std::size_t n = batch.rows_.size();
    batch.prepared_for_ = nullptr;
    batch.positions_.resize(n);
    batch.same_search_.resize(n);
    // A new `sym` goes after the stored rows, in the order of its first row in the batch;
    // later rows of the same `sym` replace that one.
    std::unordered_map<std::string_view, std::uint32_t> new_rows;
    std::array<std::uint32_t, SymIndex::kShards> adds{};
    auto next = static_cast<std::uint32_t>(rows_.size());
    // Stored rows that an earlier row of the batch replaces, one bit each.
    std::vector<std::uint64_t> replaced((rows_.size() + 63) / 64);
    for (std::size_t b = 0; b < n; ++b) {
        const SymbolRow& row = batch.rows_[b];
        const std::string_view sym = row.sym;
        std::uint32_t pos = find_pos(batch.hashes_[b], sym);
        // Updates rarely rename: a row that keeps the stored row's name keeps its search text
        // too, which spares making one and a cache miss in the lock. Against a row replaced
        // earlier in the batch, the name it will meet is not known yet.
        bool same_search = false;
        if (pos != SymIndex::kNotFound) {
            const std::uint64_t bit = std::uint64_t{1} << (pos % 64);
            same_search = !(replaced[pos / 64] & bit) && rows_[pos].name == row.name;
            replaced[pos / 64] |= bit;
        }
        batch.same_search_[b] = same_search;
        if (!same_search && !batch.searched_[b]) {
            batch.entries_[b].search = SearchText(sym, row.name);
            batch.searched_[b] = 1;
        }
        if (pos == SymIndex::kNotFound) {
            const auto [it, added] = new_rows.try_emplace(sym, next);
            if (added) {
                if (next == SymIndex::kNotFound - 1) throw std::bad_alloc();  // positions are 32 bits
                ++next;
                ++adds[SymIndex::shard_of(batch.hashes_[b])];
            }
            pos = it->second;
        }
        batch.positions_[b] = pos;
        batch.sectors_[b] = known_sector(batch.rows_[b].sector);
    }
    batch.room_ = make_room(next);
    batch.index_growth_ = index_.prepare(adds);
    batch.emptied_.clear();
    batch.emptied_.reserve(n);
    batch.prepared_for_ = this;
    batch.version_ = version_;
}

void RowMap::apply(Batch& batch) {
    // Everything that can fail comes first, while the map is unchanged.
    if (batch.prepared_for_ != this || batch.version_ != version_) prepare(batch);
    const std::size_t n = batch.rows_.size();
    std::size_t interned = 0;
    try {
        for (; interned < n; ++interned)
            if (batch.sectors_[interned] == kNewSector) batch.sectors_[interned] = intern_sector(batch.rows_[interned].sector);
    } catch (...) {
        // New sectors that the batch would have held: no row holds them.
        for (std::size_t b = 0; b < interned; ++b) {
            const std::uint32_t id = batch.sectors_[b];
            if (id != kNoSector && sector_names_[id] && sector_holders_[id] == 0) free_sector(id);
        }
        batch.prepared_for_ = nullptr;  // its sector ids are stale now
        throw;
    }

    // Nothing below allocates or throws.
    take_room(batch.room_);
    index_.grow(batch.index_growth_);
    for (std::size_t b = 0; b < n; ++b) {
        const std::uint32_t pos = batch.positions_[b];
        if (pos < rows_.size()) {
            const std::uint32_t emptied =
                replace_row(pos, batch.rows_[b], batch.entries_[b], batch.sectors_[b], batch.same_search_[b]);
            if (emptied != kNoSector) batch.emptied_.push_back(emptied);
            continue;
        }
        index_.insert(batch.hashes_[b], pos);
        push_row(std::move(batch.rows_[b]), std::move(batch.entries_[b]), batch.sectors_[b]);
    }
    // A sector whose last row was replaced may have been taken again by a later row.
    for (const std::uint32_t id : batch.emptied_)
        if (sector_holders_[id] == 0 && sector_names_[id]) free_sector(id);
    batch.prepared_for_ = nullptr;
    ++version_;
}

void RowMap::drop_rows() noexcept {
    // Destroyed one by one, as any row holds whatever it may come to hold. A dropped map is
    // destroyed after the lock is released, so no frame waits for this.
    rows_.clear();
    search_.clear();
    for (const std::uint32_t id : held_sectors_) sector_holders_[id] = 0;
}

void RowMap::clear() noexcept {
    drop_rows();
    index_.clear();
    for (auto& keys : key_columns_) keys.clear();
    kept_.clear();
    summary_.clear();
    sector_names_.clear();
    sector_holders_.clear();
    held_sectors_.clear();
    sector_places_.clear();
    free_sectors_.clear();
    sector_ids_.clear();
    ++version_;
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
    ++version_;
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
    held_sectors_.swap(other.held_sectors_);
    sector_places_.swap(other.sector_places_);
    free_sectors_.swap(other.free_sectors_);
    sector_ids_.swap(other.sector_ids_);
    ++version_;
    ++other.version_;
}

}  // namespace varediz::model
