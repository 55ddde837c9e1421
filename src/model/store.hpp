#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/column.hpp"
#include "model/optional_double.hpp"
#include "model/optional_text.hpp"
#include "model/shared_text.hpp"
#include "model/sym_index.hpp"

namespace varediz::model {

struct SymbolRow {
    std::string sym;
    OptionalText name;
    double last = 0;
    OptionalDouble chg;
    std::int64_t vol = 0;
    OptionalDouble rvol;
    std::optional<std::int64_t> float_shares;  // JSON key "float"
    OptionalDouble gap;
    double hod = 0;
    std::uint32_t hodc = 0;
    double dvol = 0;
    OptionalDouble mcap;
    SharedText sector;
    std::int64_t tc = 0;
    std::int64_t vpm = 0;
    // The upper-case name that the search reads is kept by the row map (SearchText), not
    // here: there it costs no heap text for most rows.

    bool operator==(const SymbolRow&) const = default;
};

struct AhRow {
    std::string sym;
    OptionalText name;
    double last = 0;
    double prev = 0;
    double chg = 0;
    std::int64_t vol = 0;
    double dvol = 0;
    // Upper-case form of `name` for the search filter, computed once when the row is decoded
    // so that no frame has to case-map names. Empty when `name` is absent.
    std::string name_upper;

    bool operator==(const AhRow&) const = default;
};

// The nine views by their number in `AppState::tab`: eight scanner tabs, then after hours.
enum class Tab : std::size_t { Volume, Gainers, Losers, Gaps, Active, Hod, VolPerMin, All, AfterHours };
inline constexpr std::size_t kAfterHoursTab = static_cast<std::size_t>(Tab::AfterHours);
inline constexpr std::size_t kScannerTabs = kAfterHoursTab;

// Which bytes and byte pairs occur in a text, hashed into bits. A text can only contain a
// search text whose bits it has all, so most rows are turned down without reading them.
struct TextMask {
    std::uint64_t bytes = 0;
    std::array<std::uint64_t, 2> pairs{};

    void add(std::string_view text) noexcept;
    // The bits that add() gives two texts that lie one after the other: the first `split`
    // bytes of `text`, then the rest of its `size` bytes, at most kTwoMax in all. `text` is
    // read up to kTwoRead bytes whatever the size. Several bytes at a time where the CPU can.
    static constexpr std::size_t kTwoMax = 36;
    static constexpr std::size_t kTwoRead = 40;
    void add_two(const char* text, std::size_t split, std::size_t size) noexcept;
    bool operator==(const TextMask&) const = default;
    bool covers(const TextMask& needle) const noexcept {
        return (bytes & needle.bytes) == needle.bytes && (pairs[0] & needle.pairs[0]) == needle.pairs[0] &&
               (pairs[1] & needle.pairs[1]) == needle.pairs[1];
    }
};

// What the search reads of a row: the mask of `sym` and, when there is a name, of its
// upper-case form, and both texts themselves, inside when they fit in one cache line with
// the mask (most rows), else in one heap block of their own.
class SearchText {
public:
    static constexpr std::size_t kInline = 36;

    SearchText() noexcept = default;
    // The name is upper-cased here, once per stored row, so that no frame case-maps names.
    SearchText(std::string_view sym, const OptionalText& name);
    SearchText(const SearchText&) = delete;
    SearchText& operator=(const SearchText&) = delete;
    SearchText(SearchText&& other) noexcept
        : mask_(other.mask_),
          far_(std::exchange(other.far_, false)),
          has_name_(other.has_name_),
          sym_size_(other.sym_size_),
          name_size_(other.name_size_),
          text_(other.text_) {}
    SearchText& operator=(SearchText&& other) noexcept {
        SearchText(std::move(other)).swap(*this);
        return *this;
    }
    ~SearchText();
    void swap(SearchText& other) noexcept;

    const TextMask& mask() const noexcept { return mask_; }
    bool on_heap() const noexcept { return far_; }
    bool has_name() const noexcept { return has_name_; }
    std::string_view sym() const noexcept;
    std::string_view name_upper() const noexcept;  // empty when there is no name
    bool operator==(const SearchText& other) const noexcept {
        return mask_ == other.mask_ && has_name_ == other.has_name_ && sym() == other.sym() &&
               name_upper() == other.name_upper();
    }

private:
    // Out of line, `text_` holds the block's address, then the two sizes (memcpy'd: the
    // array has no alignment). The block holds `sym` then the upper-case name.
    struct Far {
        char* block;
        std::uint32_t sym_size;
        std::uint32_t name_size;
    };
    Far far() const noexcept;

    TextMask mask_;
    bool far_ = false;
    bool has_name_ = false;
    std::uint8_t sym_size_ = 0;  // inline sizes
    std::uint8_t name_size_ = 0;
    std::array<char, kInline> text_{};
};
static_assert(sizeof(SearchText) == 64);
// Its texts are inside or in a block it points to, never pointing into itself.
template <>
inline constexpr bool kRelocatableByBytes<SearchText> = true;

// What every frame's scanner views read of every row, worked out once when the row is
// stored: for each scanner tab, whether the tab keeps the row (its filter and a positive
// `last`) and the row's sort key in the tab's order; and what the search reads.
// Defined with the views.
struct ViewKeys {
    ViewKeys() = default;
    // Leaves `key` for the caller to fill: every row stored fills it whole.
    explicit ViewKeys(SearchText&& s) noexcept : search(std::move(s)) {}

    std::array<std::uint64_t, kScannerTabs> key;
    std::uint8_t kept = 0;  // bit t: tab t keeps the row
    SearchText search;
};
static_assert(kScannerTabs <= 8, "ViewKeys::kept has one bit per scanner tab");
// Throws std::bad_alloc only for a row whose texts do not fit in its SearchText.
ViewKeys view_keys(const SymbolRow& row);

// Gainers and Losers order rows by the same key in opposite directions, so they share one
// key column, which Losers reads inverted (checked against the tab table with the views).
inline constexpr std::size_t kKeyColumns = kScannerTabs - 1;
inline constexpr std::array<std::uint8_t, kScannerTabs> kKeyColumnOf = {0, 1, 1, 2, 3, 4, 5, 6};
inline constexpr std::array<bool, kScannerTabs> kKeyInverted = {false, false, true, false, false, false, false, false};
inline constexpr std::array<std::uint8_t, kKeyColumns> kKeyColumnTab = {0, 1, 3, 4, 5, 6, 7};

// One scanner tab's sort keys by row position.
class TabKeys {
public:
    TabKeys(std::span<const std::uint64_t> keys, bool inverted) noexcept
        : keys_(keys), flip_(inverted ? ~std::uint64_t{0} : 0) {}
    std::size_t size() const noexcept { return keys_.size(); }
    std::uint64_t operator[](std::size_t i) const noexcept { return keys_[i] ^ flip_; }

private:
    std::span<const std::uint64_t> keys_;
    std::uint64_t flip_;
};

// Sector ids take 29 bits, so that the summary keys' flags share their word.
inline constexpr std::uint32_t kNoSector = (std::uint32_t{1} << 29) - 1;

// What the header summaries read of every row, kept in a dense column like the view keys so
// that a frame's summary pass reads 24 bytes per row instead of the whole row.
struct SummaryKeys {
    double chg = 0;  // meaningful when has_chg
    double dvol = 0;
    std::uint32_t hodc = 0;
    std::uint32_t sector : 29 = kNoSector;  // RowMap::sector_name(sector); kNoSector when absent
    bool positive_last : 1 = false;
    bool has_chg : 1 = false;
    // The row or its search text holds a heap block; other rows own nothing but their
    // sector's reference, which RowMap drops a whole sector at a time.
    bool on_heap : 1 = false;
};
static_assert(sizeof(SummaryKeys) == 24);

// The `rows` map: one row per `sym`. Rows live in a column of their own where they never
// move (StableColumn); a hash index maps each `sym` to its slot. Rows are only ever dropped
// all at once (a snapshot swaps in a whole new map), so slots never change. Each row's
// ViewKeys are kept in dense columns beside the rows (Column), so that a view scans a few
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
    std::size_t capacity() const noexcept { return room(); }
    const_iterator begin() const noexcept { return rows_.begin(); }
    const_iterator end() const noexcept { return rows_.end(); }
    const SymbolRow& operator[](std::size_t i) const noexcept { return rows_[i]; }

    // Null when no row has this `sym`.
    const SymbolRow* find(std::string_view sym) const noexcept;

    // By row position: scanner tab `tab`'s sort key of each row, and each row's kept bits.
    TabKeys tab_keys(std::size_t tab) const noexcept { return {key_columns_[kKeyColumnOf[tab]], kKeyInverted[tab]}; }
    std::span<const std::uint8_t> kept() const noexcept { return kept_; }
    std::span<const SearchText> search_texts() const noexcept { return search_; }
    std::span<const SummaryKeys> summary_keys() const noexcept { return summary_; }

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
        Column<SummaryKeys>::Room summary;
    };

public:
    // Rows to insert or replace together, with everything about them that does not depend on
    // the map (view keys, hashes) worked out before the lock.
    class Batch {
    public:
        explicit Batch(std::vector<SymbolRow> rows);
        std::size_t size() const noexcept { return rows_.size(); }

    private:
        friend class RowMap;
        std::vector<SymbolRow> rows_;  // after apply(): the rows that were replaced
        std::vector<ViewKeys> keys_;
        std::vector<std::uint64_t> hashes_;
        std::vector<std::uint32_t> sectors_;  // each row's sector id, filled in by apply()

        // Filled in by prepare(), for the map `prepared_for_` as it was at `version_`.
        const RowMap* prepared_for_ = nullptr;
        std::uint64_t version_ = 0;
        std::vector<std::uint32_t> positions_;  // where each row goes
        Room room_;
        SymIndex::Growth index_growth_;
        std::vector<std::uint32_t> emptied_;  // sector ids whose last row was replaced
        std::vector<SharedText> released_;    // after apply(): texts of sectors no row holds
    };

    // Works out where each row of the batch goes and makes the room they need: pages touched,
    // or copied into larger ones, and index tables allocated. Reads the map and changes
    // nothing, so the map's only writer may call it while others read the map. Throws
    // std::bad_alloc.
    void prepare(Batch& batch) const;

    // Upserts every row of the batch in order. Strong guarantee: when making room throws, the
    // map is unchanged; after that nothing can fail. With the batch prepared for the map as it
    // is, this only takes the room and places the rows (a new sector's id is the one
    // allocation left); else it prepares first. Replaced rows, and the texts of sectors that
    // no row holds any more, stay in the batch, so the caller can free them after unlocking.
    void apply(Batch& batch);

    void clear() noexcept;
    void reserve(std::size_t n);
    void swap(RowMap& other) noexcept;

private:
    static constexpr std::uint32_t kNoPlaces = 0;

    std::size_t room() const noexcept;  // rows that fit in every column without growing
    Room make_room(std::size_t n) const;
    void take_room(Room& room) noexcept;
    // Destroys every row and search text, leaving the columns empty with their pages.
    void drop_rows() noexcept;
    void reserve_rows(std::size_t n);
    void push_row(SymbolRow&& row, ViewKeys&& keys, std::uint32_t sector) noexcept;
    // Swaps the row and its keys into place `pos`, so that the replaced row and search text
    // are freed with `row` and `keys`. Returns the replaced row's sector when no row holds it
    // any more, else kNoSector.
    std::uint32_t replace_row(std::uint32_t pos, SymbolRow& row, ViewKeys& keys, std::uint32_t sector) noexcept;
    std::uint32_t find_pos(std::uint64_t hash, std::string_view sym) const noexcept;
    // The id of a sector text, added when new, with no rows yet. Throws std::bad_alloc and
    // then adds nothing.
    std::uint32_t intern_sector(const SharedText& sector);
    // Lets go of a sector that no row holds: its text goes to `out` (empty), its id is free.
    void free_sector(std::uint32_t id, SharedText& out) noexcept;
    struct RecentSector {
        const std::string* text = nullptr;
        std::uint32_t id = 0;
    };
    RecentSector& recent_sector(const std::string* text) noexcept {
        return recent_sectors_[(reinterpret_cast<std::uintptr_t>(text) >> 4) % recent_sectors_.size()];
    }

    StableColumn<SymbolRow> rows_;
    SymIndex index_;
    std::array<Column<std::uint64_t>, kKeyColumns> key_columns_;
    Column<std::uint8_t> kept_;
    Column<SearchText> search_;
    Column<SummaryKeys> summary_;
    // Sectors by id, empty for a free id, and ids by the address of the shared text. Keeping
    // the texts here keeps each address taken by its text for as long as the map knows it.
    std::vector<SharedText> sector_names_;
    std::vector<std::uint32_t> sector_holders_;  // by id, the rows that hold it
    std::vector<std::uint32_t> held_sectors_;
    std::vector<std::uint32_t> sector_places_;  // see sector_places()
    std::vector<std::uint32_t> free_sectors_;
    std::unordered_map<const std::string*, std::uint32_t> sector_ids_;
    // The ids last found, by address: a row's sector is nearly always here, which spares the
    // hash map's division and pointer chase for each row of a snapshot.
    std::array<RecentSector, 64> recent_sectors_{};
    // Moves with every change, so that a batch prepared for the map knows when it no longer
    // fits: each map starts from its own range of values.
    std::uint64_t version_ = new_version();
    static std::uint64_t new_version() noexcept;
};

struct AppState {
    explicit AppState(std::size_t max_rows_) : max_rows(max_rows_) {}

    // Feed fields, written by the feed task.
    RowMap rows;
    std::vector<AhRow> ah_rows;
    bool connected = false;

    // View fields, written by handle_key only.
    std::size_t tab = 0;  // a Tab's number
    std::size_t scroll = 0;
    std::string search;
    bool search_mode = false;

    std::size_t max_rows;
};

// The one lock and the record it guards, shared by the terminal loop and the feed task.
struct Store {
    explicit Store(std::size_t max_rows) : state(max_rows) {}
    std::mutex mutex;
    AppState state;

    // Counts the changes of the feed fields: bumped under the lock by every applied message
    // and every change of `connected`, after the change. The terminal loop reads it without
    // the lock to skip frames that would come out the same; a frame drawn after reading the
    // count shows at least that change.
    std::atomic<std::uint64_t> generation{0};
    void changed() noexcept { generation.fetch_add(1, std::memory_order_release); }
};

using StoreHandle = std::shared_ptr<Store>;

inline StoreHandle make_store(std::size_t max_rows) { return std::make_shared<Store>(max_rows); }

// Sets `connected` in one short hold of the lock.
void set_connected(Store& store, bool value);

}  // namespace varediz::model

static_assert(std::is_nothrow_move_constructible_v<varediz::model::SymbolRow>);
static_assert(std::is_nothrow_swappable_v<varediz::model::SymbolRow>);
