#pragma once

#include <boost/container/deque.hpp>
#include <boost/container/options.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "model/rows.hpp"
#include "model/search_text.hpp"
#include "model/sectors.hpp"
#include "model/tabs.hpp"
#include "model/view_keys.hpp"

namespace varediz::model {

// What the header summaries read of every row, kept in a dense column like the view keys so
// that a frame's summary pass reads 24 bytes per row instead of the whole row.
struct SummaryFields {
    double chg = 0;  // meaningful when has_chg
    double dvol = 0;
    std::uint32_t hodc = 0;
    std::uint32_t sector : 29 = kNoSector;  // an id of RowMap::sectors(); kNoSector when absent
    bool positive_last : 1 = false;
    bool has_chg : 1 = false;
};
static_assert(sizeof(SummaryFields) == 24);

// The `rows` map: one row per `sym`, at a position that never changes, since rows are only
// ever dropped all at once (a snapshot swaps in a whole new map). The rows are kept in a
// deque of large blocks, so that adding rows never moves the rows stored: a row holds texts
// that a move would copy, and moving 100,000 of them would take milliseconds. Beside the
// rows, dense columns by position hold what the views and the summaries read of each row
// (its ViewEntry and SummaryFields), so that a frame scans a few bytes per row instead of
// whole rows. An index finds a row's position from its `sym`; only the map's one writer uses
// it.
//
// An update is applied in two steps: prepare() works out where each row goes and makes the
// room the new rows need in the columns and the index (a copy of each column that is too
// small, with room to spare), while others may read the map, so that the map's only writer
// can do it without the lock; apply() then swaps the copies in and places the rows, in a short
// hold that copies no column and allocates only a block of rows per 1,024 new rows and the
// text of a new sector.
class RowMap {
public:
    using Rows = boost::container::deque<SymbolRow, void,
                                         boost::container::deque_options_t<boost::container::block_size<1024>>>;
    using const_iterator = Rows::const_iterator;

    RowMap() = default;
    RowMap(RowMap&& other) noexcept { swap(other); }
    RowMap& operator=(RowMap&& other) noexcept {
        RowMap(std::move(other)).swap(*this);
        return *this;
    }

    std::size_t size() const noexcept { return rows_.size(); }
    bool empty() const noexcept { return rows_.empty(); }
    const_iterator begin() const noexcept { return rows_.begin(); }
    const_iterator end() const noexcept { return rows_.end(); }
    const SymbolRow& operator[](std::size_t i) const noexcept { return rows_[i]; }

    // Null when no row has this `sym`. Reads the index: for the map's writer only.
    const SymbolRow* find(std::string_view sym) const noexcept;

    // By row position: scanner tab `tab`'s sort key of each row (view_keys.hpp), each row's
    // kept bits, search text and summary fields.
    std::span<const std::uint64_t> tab_keys(std::size_t tab) const noexcept { return columns_.keys[tab]; }
    std::span<const std::uint8_t> kept() const noexcept { return columns_.kept; }
    std::span<const SearchText> search_texts() const noexcept { return columns_.search; }
    std::span<const SummaryFields> summary_fields() const noexcept { return columns_.summary; }
    const SectorTable& sectors() const noexcept { return sectors_; }

    // Stores the row under its `sym`, replacing any row already stored there as a whole.
    // Grows the columns in place: not while others read the map.
    void upsert(SymbolRow&& row);
    void upsert(const SymbolRow& row) { upsert(SymbolRow(row)); }
    // Upserts every row in order, leaving them moved from. When it throws, the rows taken so
    // far stay stored.
    void upsert_all(std::vector<SymbolRow>& rows);

private:
    // The dense columns beside the rows, one element per row in each.
    struct Columns {
        std::array<std::vector<std::uint64_t>, kScannerTabs> keys;  // by tab
        std::vector<std::uint8_t> kept;                              // bit t: tab t keeps the row
        std::vector<SearchText> search;
        std::vector<SummaryFields> summary;
    };

public:
    // Rows to insert or replace together, with everything about them that does not depend on
    // the map (view keys, hashes) worked out before the lock.
    class Batch {
    public:
        explicit Batch(std::vector<SymbolRow> rows);
        std::size_t size() const noexcept { return items_.size(); }
        // Whether prepare() copied columns to grow them.
        bool grows_columns() const noexcept;

    private:
        friend class RowMap;
        struct Item {
            SymbolRow row;     // after apply(): the row it replaced, if any
            ViewEntry entry;   // the keys from the start; the search text once prepare() finds it needed
            std::uint32_t hash = 0;
            std::uint32_t sector = kNoSector;  // the id of its sector, or kNewSector until apply()
            std::uint32_t position = 0;        // where it goes (prepare())
            bool adds = false;                 // the first row of a new `sym`
            bool searched = false;             // entry.search is made
            // The row, the first of its `sym` in the batch, replaces a stored row of the same
            // name: the stored search text stays.
            bool same_search = false;
        };
        std::vector<Item> items_;

        // Filled in by prepare(), for the map `prepared_for_` as it was at `version_`.
        const RowMap* prepared_for_ = nullptr;
        std::uint64_t version_ = 0;
        Columns room_;  // the columns that must grow, copied with room; the others empty
        std::vector<std::uint32_t> emptied_;  // sector ids whose last row was replaced
    };

    // Works out where each row of the batch goes and makes the room they need: copies of the
    // columns with room for the new rows, and room in the index. Changes nothing that others
    // read (the index is the writer's alone), so the map's only writer may call it while others
    // read the map. Throws std::bad_alloc.
    void prepare(Batch& batch);

    // Upserts every row of the batch in order. Strong guarantee: when an allocation throws,
    // the map is unchanged. With the batch prepared for the map as it is, this only swaps in
    // the room and places the rows (blocks of rows and a new sector's text are the allocations
    // left); else it prepares first. Replaced rows and columns stay in the batch, so the caller
    // can free them after unlocking.
    void apply(Batch& batch);

    void clear() noexcept;
    void reserve(std::size_t n);
    void swap(RowMap& other) noexcept;

private:
    static constexpr std::uint32_t kNotFound = 0xFFFFFFFF;

    // The index holds each row's position with 32 bits of its `sym`'s hash above it, so that
    // growing the index never reads the rows. A lookup carries the rows, to compare names.
    struct SymKey {
        std::string_view sym;
        std::uint32_t hash;
        const Rows* rows;
    };
    struct IndexHash {
        using is_transparent = void;
        std::size_t operator()(std::uint64_t entry) const noexcept { return entry >> 32; }
        std::size_t operator()(const SymKey& key) const noexcept { return key.hash; }
    };
    struct IndexEqual {
        using is_transparent = void;
        bool operator()(std::uint64_t a, std::uint64_t b) const noexcept { return a == b; }
        bool operator()(const SymKey& key, std::uint64_t entry) const noexcept {
            return entry >> 32 == key.hash && (*key.rows)[static_cast<std::uint32_t>(entry)].sym == key.sym;
        }
        bool operator()(std::uint64_t entry, const SymKey& key) const noexcept { return (*this)(key, entry); }
    };
    static std::uint32_t sym_hash(std::string_view sym) noexcept;
    static std::uint64_t index_entry(std::uint32_t hash, std::uint32_t pos) noexcept {
        return std::uint64_t{hash} << 32 | pos;
    }
    std::uint32_t find_pos(std::string_view sym, std::uint32_t hash) const noexcept;
    // Room in the index for `n` entries, so that inserting up to them does not allocate.
    void reserve_index(std::size_t n);

    // Copies of the columns that have no room for `n` rows, with room; the others empty.
    Columns make_room(std::size_t n) const;
    // Takes room that make_room() made for the map as it is now, leaving the replaced columns
    // in `room`.
    void take_room(Columns& room) noexcept;
    // Adds the column entries and the index entry of the row at `pos`, the last row, whose
    // columns have room for it.
    void add_entries(std::uint32_t pos, std::uint32_t hash, ViewEntry&& entry, std::uint32_t sector) noexcept;
    // Swaps the row and its entry into place `pos`, so that the replaced row and search text
    // are freed with `row` and `entry`; with `same_search` the stored search text stays.
    // Returns the replaced row's sector, which it no longer holds.
    std::uint32_t replace_row(std::uint32_t pos, SymbolRow& row, ViewEntry& entry, std::uint32_t sector,
                              bool same_search = false) noexcept;

    Rows rows_;
    Columns columns_;
    boost::unordered_flat_set<std::uint64_t, IndexHash, IndexEqual> index_;
    SectorTable sectors_;
    // Moves with every change, so that a batch prepared for the map knows when it no longer
    // fits: each map starts from its own range of values.
    std::uint64_t version_ = new_version();
    static std::uint64_t new_version() noexcept;
};

}  // namespace varediz::model
