#include "model/row_map.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <utility>

namespace varediz::model {

namespace {

// Calls f(a's column, b's column) for each column of two sets of them, or f(column) for one.
template <class A, class B, class F>
void for_each_column(A& a, B& b, F f) {
    for (std::size_t t = 0; t < kScannerTabs; ++t) f(a.keys[t], b.keys[t]);
    f(a.kept, b.kept);
    f(a.search, b.search);
    f(a.summary, b.summary);
}
template <class A, class F>
void for_each_column(A& a, F f) {
    for_each_column(a, a, [&](auto& column, auto&) { f(column); });
}

// A copy of `column` with room for `n` elements, at least twice what it has room for, when
// it has less; else nothing. Copied, not moved: others may be reading `column`.
template <class T>
std::vector<T> copy_with_room(const std::vector<T>& column, std::size_t n) {
    std::vector<T> grown;
    if (n <= column.capacity()) return grown;
    grown.reserve(std::max(n, 2 * column.capacity()));
    for (const T& x : column) grown.push_back(x);
    return grown;
}

SummaryFields make_summary_fields(const SymbolRow& row, std::uint32_t sector) noexcept {
    SummaryFields k;
    k.chg = row.chg.value_or(0.0);
    k.has_chg = row.chg.has_value();
    k.dvol = row.dvol;
    k.hodc = row.hodc;
    k.sector = sector & kNoSector;  // ids stay below kNoSector (SectorTable::intern)
    k.positive_last = row.last > 0;
    return k;
}

}  // namespace

std::uint64_t RowMap::new_version() noexcept {
    // A map counts its changes in the low half, from a start of its own in the high half.
    static std::atomic<std::uint64_t> maps{0};
    return maps.fetch_add(1, std::memory_order_relaxed) << 32;
}

std::uint32_t RowMap::sym_hash(std::string_view sym) noexcept {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(sym));
}

std::uint32_t RowMap::find_pos(std::string_view sym, std::uint32_t hash) const noexcept {
    const auto it = index_.find(SymKey{sym, hash, &rows_});
    return it == index_.end() ? kNotFound : static_cast<std::uint32_t>(*it);
}

const SymbolRow* RowMap::find(std::string_view sym) const noexcept {
    const std::uint32_t pos = find_pos(sym, sym_hash(sym));
    return pos == kNotFound ? nullptr : &rows_[pos];
}

void RowMap::reserve_index(std::size_t n) {
    // reserve() would also shrink a table larger than `n` needs.
    if (n > index_.max_load()) index_.reserve(n);
}

RowMap::Columns RowMap::make_room(std::size_t n) const {
    Columns room;
    for_each_column(columns_, room, [n](const auto& column, auto& grown) { grown = copy_with_room(column, n); });
    return room;
}

void RowMap::take_room(Columns& room) noexcept {
    for_each_column(columns_, room, [](auto& column, auto& grown) {
        if (grown.capacity() != 0) column.swap(grown);
    });
}

void RowMap::add_entries(std::uint32_t pos, std::uint32_t hash, ViewEntry&& entry, std::uint32_t sector) noexcept {
    if (sector != kNoSector) sectors_.hold(sector);
    index_.insert(index_entry(hash, pos));
    columns_.summary.push_back(make_summary_fields(rows_[pos], sector));
    for (std::size_t t = 0; t < kScannerTabs; ++t) columns_.keys[t].push_back(entry.key[t]);
    columns_.kept.push_back(entry.kept);
    columns_.search.push_back(std::move(entry.search));
}

std::uint32_t RowMap::replace_row(std::uint32_t pos, SymbolRow& row, ViewEntry& entry, std::uint32_t sector,
                                  bool same_search) noexcept {
    // The new hold first, so that a sector the row keeps is never left without one.
    if (sector != kNoSector) sectors_.hold(sector);
    const std::uint32_t old = columns_.summary[pos].sector;
    std::swap(rows_[pos], row);
    columns_.summary[pos] = make_summary_fields(rows_[pos], sector);
    for (std::size_t t = 0; t < kScannerTabs; ++t) columns_.keys[t][pos] = entry.key[t];
    columns_.kept[pos] = entry.kept;
    if (!same_search) columns_.search[pos].swap(entry.search);
    if (old != kNoSector) sectors_.release(old);
    return old;
}

void RowMap::upsert_all(std::vector<SymbolRow>& rows) {
    for (SymbolRow& row : rows) upsert(std::move(row));
}

void RowMap::upsert(SymbolRow&& row) {
    ViewEntry entry = view_entry(row);
    const std::uint32_t hash = sym_hash(row.sym);
    if (const std::uint32_t pos = find_pos(row.sym, hash); pos != kNotFound) {
        const std::uint32_t sector = sectors_.intern(row.sector);  // the last that can throw
        SymbolRow replaced(std::move(row));
        if (const std::uint32_t old = replace_row(pos, replaced, entry, sector, false); old != kNoSector)
            sectors_.let_go_if_unheld(old);
        ++version_;
        return;
    }
    // Make room first: the pushes below then cannot throw, so a failed allocation leaves the
    // map unchanged.
    const std::size_t n = size() + 1;
    if (n > kNotFound) throw std::bad_alloc();  // positions are 32 bits
    for_each_column(columns_, [n](auto& column) {
        if (n > column.capacity()) column.reserve(std::max(n, 2 * column.capacity()));
    });
    reserve_index(n);
    const std::uint32_t sector = sectors_.intern(row.sector);
    try {
        rows_.push_back(std::move(row));
    } catch (...) {
        if (sector != kNoSector) sectors_.let_go_if_unheld(sector);
        throw;
    }
    add_entries(static_cast<std::uint32_t>(size() - 1), hash, std::move(entry), sector);
    ++version_;
}

RowMap::Batch::Batch(std::vector<SymbolRow> rows) {
    items_.reserve(rows.size());
    for (SymbolRow& row : rows) {
        Item& item = items_.emplace_back();
        item.entry = view_keys(row);
        item.hash = sym_hash(row.sym);
        item.row = std::move(row);
    }
}

bool RowMap::Batch::grows_columns() const noexcept {
    bool grows = false;
    for_each_column(room_, [&](const auto& column) { grows |= column.capacity() != 0; });
    return grows;
}

void RowMap::prepare(Batch& batch) {
    batch.prepared_for_ = nullptr;
    // A new `sym` goes after the stored rows, in the order of its first row in the batch;
    // later rows of the same `sym` replace that one.
    boost::unordered_flat_map<std::string_view, std::uint32_t> new_rows;
    std::size_t next = size();
    std::vector<bool> replaced(size());  // stored rows that an earlier row of the batch replaces
    for (Batch::Item& item : batch.items_) {
        const SymbolRow& row = item.row;
        std::uint32_t pos = find_pos(row.sym, item.hash);
        // Updates rarely rename: a row that keeps the stored row's name keeps its search text
        // too, which spares making one. Against a row replaced earlier in the batch, the name
        // it will meet is not known yet.
        item.same_search = false;
        if (pos != kNotFound) {
            item.same_search = !replaced[pos] && rows_[pos].name == row.name;
            replaced[pos] = true;
        }
        if (!item.same_search && !item.searched) {
            item.entry.search = SearchText(row.sym, row.name);
            item.searched = true;
        }
        item.adds = false;
        if (pos == kNotFound) {
            const auto [it, added] = new_rows.try_emplace(row.sym, static_cast<std::uint32_t>(next));
            if (added && ++next > kNotFound) throw std::bad_alloc();  // positions are 32 bits
            item.adds = added;
            pos = it->second;
        }
        item.position = pos;
        item.sector = sectors_.find(row.sector);
    }
    batch.room_ = make_room(next);
    reserve_index(next);
    batch.emptied_.clear();
    batch.emptied_.reserve(batch.items_.size());
    batch.prepared_for_ = this;
    batch.version_ = version_;
}

void RowMap::apply(Batch& batch) {
    // Everything that can fail comes first, while the map is unchanged: the new sectors, then
    // the new rows, whose blocks the deque allocates as they come.
    if (batch.prepared_for_ != this || batch.version_ != version_) prepare(batch);
    auto& items = batch.items_;
    std::size_t interned = 0, pushed = 0;
    try {
        for (; interned < items.size(); ++interned)
            if (items[interned].sector == kNewSector) items[interned].sector = sectors_.intern(items[interned].row.sector);
        for (; pushed < items.size(); ++pushed)
            if (items[pushed].adds) rows_.push_back(std::move(items[pushed].row));
    } catch (...) {
        for (std::size_t b = pushed; b-- > 0;) {
            if (!items[b].adds) continue;
            items[b].row = std::move(rows_.back());
            rows_.pop_back();
        }
        // New sectors that the batch would have held: no row holds them.
        for (std::size_t b = 0; b < interned; ++b)
            if (items[b].sector != kNoSector) sectors_.let_go_if_unheld(items[b].sector);
        batch.prepared_for_ = nullptr;  // its sector ids are stale now
        throw;
    }

    // Nothing below allocates or throws. A new row's entries are added where the batch meets
    // it, so that later rows of its `sym` replace it in order.
    take_room(batch.room_);
    for (Batch::Item& item : items) {
        if (item.adds) {
            add_entries(item.position, item.hash, std::move(item.entry), item.sector);
            continue;
        }
        const std::uint32_t old = replace_row(item.position, item.row, item.entry, item.sector, item.same_search);
        if (old != kNoSector && sectors_.holders(old) == 0) batch.emptied_.push_back(old);
    }
    // A sector whose last row was replaced may have been taken again by a later row.
    for (const std::uint32_t id : batch.emptied_) sectors_.let_go_if_unheld(id);
    batch.prepared_for_ = nullptr;
    ++version_;
}

void RowMap::clear() noexcept {
    rows_.clear();
    for_each_column(columns_, [](auto& column) { column.clear(); });
    index_.clear();
    sectors_.clear();
    ++version_;
}

void RowMap::reserve(std::size_t n) {
    for_each_column(columns_, [n](auto& column) { column.reserve(n); });
    reserve_index(n);
    ++version_;
}

void RowMap::swap(RowMap& other) noexcept {
    rows_.swap(other.rows_);
    for_each_column(columns_, other.columns_, [](auto& mine, auto& theirs) { mine.swap(theirs); });
    index_.swap(other.index_);
    sectors_.swap(other.sectors_);
    ++version_;
    ++other.version_;
}

}  // namespace varediz::model
