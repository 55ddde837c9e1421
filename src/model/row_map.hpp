#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/column.hpp"
#include "model/rows.hpp"
#include "model/search_text.hpp"
#include "model/sym_index.hpp"
#include "model/tabs.hpp"

namespace varediz::model {

// What every frame's scanner views read of every row, worked out once when the row is
// stored: for each scanner tab, whether the tab keeps the row (its filter and a positive
// `last`) and the row's sort key in the tab's order; and what the search reads.
struct ViewEntry {
    ViewEntry() = default;
    // Leaves `key` for the caller to fill: every row stored fills it whole.
    explicit ViewEntry(SearchText&& s) noexcept : search(std::move(s)) {}

    std::array<std::uint64_t, kScannerTabs> key;
    std::uint8_t kept = 0;  // bit t: tab t keeps the row
    SearchText search;
};
static_assert(kScannerTabs <= 8, "ViewEntry::kept has one bit per scanner tab");
// Throws std::bad_alloc only for a row whose texts do not fit in its SearchText.
ViewEntry view_entry(const SymbolRow& row);

// One scanner tab's sort keys by row position.
class TabOrder {
public:
    TabOrder(std::span<const std::uint64_t> keys, bool inverted) noexcept
        : keys_(keys), flip_(inverted ? ~std::uint64_t{0} : 0) {}
    std::size_t size() const noexcept { return keys_.size(); }
    std::uint64_t operator[](std::size_t i) const noexcept { return keys_[i] ^ flip_; }

private:
    std::span<const std::uint64_t> keys_;
    std::uint64_t flip_;
};

// Sector ids take 29 bits, so that the summary fields' flags share their word.
inline constexpr std::uint32_t kNoSector = (std::uint32_t{1} << 29) - 1;

// What the header summaries read of every row, kept in a dense column like the view entries so
// that a frame's summary pass reads 24 bytes per row instead of the whole row.
struct SummaryFields {
    double chg = 0;  // meaningful when has_chg
    double dvol = 0;
    std::uint32_t hodc = 0;
    std::uint32_t sector : 29 = kNoSector;  // RowMap::sector_name(sector); kNoSector when absent
    bool positive_last : 1 = false;
    bool has_chg : 1 = false;
};
static_assert(sizeof(SummaryFields) == 24);

// The `rows` map: one row per `sym`. Rows live in a column of their own where they never
// move (StableColumn); a hash index maps each `sym` to its slot. Rows are only ever dropped
// all at once (a snapshot swaps in a whole new map), so slots never change. Each row's
// ViewEntry values are kept in dense columns beside the rows (Column), so that a view scans a few
// bytes per row instead of whole rows. Every column takes memory in proportion to what it
// holds, and the index grows a shard at a time (SymIndex).
//
// An update is applied in two steps: prepare() works out where each row goes and makes the
// room the new rows need, reading the map but changing nothing, so that the map's only writer
// can do it without the lock while the frame reads; apply() then takes that room and places
// the rows, in a short hold that faults in no page and allocates only for a new sector.
class RowMap {
public:
    using const_iterator = StableColumn<SymbolRow>::const_iterator;

    RowMap() = default;
    RowMap(RowMap&& other) noexcept { swap(other); }
    RowMap& operator=(RowMap&& other) noexcept {
        RowMap(std::move(other)).swap(*this);
        return *this;
    }
    ~RowMap() { drop_rows(); }

    std::size_t size() const noexcept { return rows_.size(); }
    bool empty() const noexcept { return rows_.empty(); }
    // Rows that fit in room made ready, without growing any column.
    std::size_t capacity() const noexcept;
    const_iterator begin() const noexcept { return rows_.begin(); }
    const_iterator end() const noexcept { return rows_.end(); }
    const SymbolRow& operator[](std::size_t i) const noexcept { return rows_[i]; }

    // Null when no row has this `sym`.
    const SymbolRow* find(std::string_view sym) const noexcept;

    // By row position: scanner tab `tab`'s sort key of each row, and each row's kept bits.
    TabOrder tab_order(std::size_t tab) const noexcept { return {key_columns_[kKeyColumnOf[tab]], kKeyInverted[tab]}; }
    std::span<const std::uint8_t> kept() const noexcept { return kept_; }
    std::span<const SearchText> search_texts() const noexcept { return search_; }
    std::span<const SummaryFields> summary_fields() const noexcept { return summary_; }

    // Sectors have ids below sector_count(); an id that no row holds any more is given to
    // the next new sector, and its text is let go.
    std::size_t sector_count() const noexcept { return sector_names_.size(); }
    std::string_view sector_name(std::uint32_t id) const noexcept { return *sector_names_[id]; }
    // The ids of the sectors that rows hold now, each once, in no order.
    std::span<const std::uint32_t> held_sectors() const noexcept { return held_sectors_; }
    // By id, where the id stands in held_sectors(); then one entry more, at sector_count(),
    // which holds held_sectors().size(), for ids from sector_count() on (kNoSector). So a
    // pass over the rows can keep one entry per held sector, plus one for the rest.
    std::span<const std::uint32_t> sector_places() const noexcept {
        if (sector_places_.empty()) return {&kNoPlaces, 1};
        return sector_places_;
    }

    // Stores the row under its `sym`, replacing any row already stored there as a whole.
    void upsert(SymbolRow&& row);
    void upsert(const SymbolRow& row) { upsert(SymbolRow(row)); }
    // Starts loading the index where upserting this `sym` will look, for an upsert soon, and
    // returns the hash that upsert(row, hash) takes.
    std::uint64_t prefetch(std::string_view sym) const noexcept {
        const std::uint64_t hash = SymIndex::hash(sym);
        index_.prefetch(hash);
        return hash;
    }
    // As upsert(row), with `hash` from prefetch(row.sym).
    void upsert(SymbolRow&& row, std::uint64_t hash);
    // Upserts every row in order, leaving them moved from. Faster than one at a time, for
    // filling a map from a snapshot. When it throws, the rows taken so far stay stored.
    void upsert_all(std::vector<SymbolRow>& rows);

private:
    // Room in every column for more rows, made without changing the map (make_room).
    struct Room {
        StableColumn<SymbolRow>::Room rows;
        std::array<Column<std::uint64_t>::Room, kKeyColumns> keys;
        Column<std::uint8_t>::Room kept;
        Column<SearchText>::Room search;
        Column<SummaryFields>::Room summary;
    };

public:
    // Rows to insert or replace together, with everything about them that does not depend on
    // the map (view entries, hashes) worked out before the lock.
    class Batch {
    public:
        explicit Batch(std::vector<SymbolRow> rows);
        std::size_t size() const noexcept { return rows_.size(); }

    private:
        friend class RowMap;
        std::vector<SymbolRow> rows_;  // after apply(): the rows that were replaced
        // Keys from the start; a search text only once prepare() finds the row needs one.
        std::vector<ViewEntry> entries_;
        std::vector<std::uint8_t> searched_;  // entries_[b].search is made
        std::vector<std::uint64_t> hashes_;
        std::vector<std::uint32_t> sectors_;  // each row's sector id, or kNewSector until apply()

        // Filled in by prepare(), for the map `prepared_for_` as it was at `version_`.
        const RowMap* prepared_for_ = nullptr;
        std::uint64_t version_ = 0;
        std::vector<std::uint32_t> positions_;  // where each row goes
        // Set when the row, the first of its `sym` in the batch, replaces a stored row of the
        // same name: the stored search text stays.
        std::vector<std::uint8_t> same_search_;
        Room room_;
        SymIndex::Growth index_growth_;
        std::vector<std::uint32_t> emptied_;  // sector ids whose last row was replaced
    };

    // Works out where each row of the batch goes and makes the room they need: pages touched,
    // or copied into larger ones, and index tables allocated. Reads the map and changes
    // nothing, so the map's only writer may call it while others read the map. Throws
    // std::bad_alloc.
    void prepare(Batch& batch) const;

    // Upserts every row of the batch in order. Strong guarantee: when making room throws, the
    // map is unchanged; after that nothing can fail. With the batch prepared for the map as it
    // is, this only takes the room and places the rows (a new sector's text is the one
    // allocation left); else it prepares first. Replaced rows stay in the batch, so the caller
    // can free them after unlocking.
    void apply(Batch& batch);

    void clear() noexcept;
    void reserve(std::size_t n);
    void swap(RowMap& other) noexcept;

private:
    static constexpr std::uint32_t kNoPlaces = 0;
    static constexpr std::uint32_t kNewSector = kNoSector + 1;

    Room make_room(std::size_t n) const;
    void take_room(Room& room) noexcept;
    // Destroys every row and search text, leaving the columns empty with their pages.
    void drop_rows() noexcept;
    void reserve_rows(std::size_t n);
    void push_row(SymbolRow&& row, ViewEntry&& keys, std::uint32_t sector) noexcept;
    // Swaps the row and its keys into place `pos`, so that the replaced row and search text
    // are freed with `row` and `keys`; with `same_search` the stored search text stays. Returns
    // the replaced row's sector when no row holds it any more, else kNoSector.
    std::uint32_t replace_row(std::uint32_t pos, SymbolRow& row, ViewEntry& keys, std::uint32_t sector,
                              bool same_search = false) noexcept;
    std::uint32_t find_pos(std::uint64_t hash, std::string_view sym) const noexcept;
    // The id of a sector text that the map knows, kNoSector for none, else kNewSector.
    std::uint32_t known_sector(const OptionalText& sector) const noexcept;
    // The id of a sector text, added when new, with no rows yet. Throws std::bad_alloc and
    // then adds nothing.
    std::uint32_t intern_sector(const OptionalText& sector);
    // Lets go of a sector that no row holds: its text is freed, its id serves a new one.
    void free_sector(std::uint32_t id) noexcept;

    StableColumn<SymbolRow> rows_;
    SymIndex index_;
    std::array<Column<std::uint64_t>, kKeyColumns> key_columns_;
    Column<std::uint8_t> kept_;
    Column<SearchText> search_;
    Column<SummaryFields> summary_;
    // The map's sectors: ids by text, which owns the texts (a node's key never moves), and
    // the texts by id, null for a free id.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> sector_ids_;
    std::vector<const std::string*> sector_names_;
    std::vector<std::uint32_t> sector_holders_;  // by id, the rows that hold it
    std::vector<std::uint32_t> held_sectors_;
    std::vector<std::uint32_t> sector_places_;  // see sector_places()
    std::vector<std::uint32_t> free_sectors_;
    // Moves with every change, so that a batch prepared for the map knows when it no longer
    // fits: each map starts from its own range of values.
    std::uint64_t version_ = new_version();
    static std::uint64_t new_version() noexcept;
};

}  // namespace varediz::model
