#include <malloc.h>

#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/message.hpp"

namespace varediz::model {

namespace {

// A grown column's old block and a replaced map's blocks go back into malloc's heap, where
// glibc keeps their pages resident unless they lie at its top: hand the free pages back.
// Called after a snapshot and after an update that grew the map, which come seldom.
void give_back_free_memory() noexcept { ::malloc_trim(0); }

void apply_snapshot(Store& store, RowMap& fresh) {
    {
        std::lock_guard guard(store.mutex);
        store.state.rows.swap(fresh);
        store.changed();
    }
    // `fresh` now holds the replaced rows; they are freed here, outside the lock.
    fresh = RowMap();
    give_back_free_memory();
}

void apply_update(Store& store, std::vector<SymbolRow>& symbols) {
    bool grew = false;
    {
        RowMap::Batch batch(std::move(symbols));
        // The feed task is the map's only writer, so it may read the map without the lock
        // while the frame reads it too, and the map stays as it was until the lock is taken:
        // the room the new rows need is made here, and the hold only takes it.
        store.state.rows.prepare(batch);
        grew = batch.grows_columns();
        std::lock_guard guard(store.mutex);
        store.state.rows.apply(batch);
        store.changed();
    }  // the lock is released before `batch`, the rows it replaced and the columns left are freed
    if (grew) give_back_free_memory();
}

void apply_after_hours(Store& store, std::vector<AhRow>& symbols) {
    {
        std::lock_guard guard(store.mutex);
        store.state.ah_rows.swap(symbols);
        store.changed();
    }
    // `symbols` now holds the previous list, freed by the caller after the lock is gone.
}

}  // namespace

std::optional<StoreChange> decode_change(std::string_view text) {
    try {
        RowMap fresh;
        auto message = decode_message(text, [&](SymbolRow&& row) {
            // Room for the rows of a text this size, without going far beyond: a guess too
            // large would keep pages resident for rows that never come.
            if (fresh.empty()) fresh.reserve(text.size() / 256);
            fresh.upsert(std::move(row));
        });
        if (!message) return std::nullopt;
        if (std::holds_alternative<Snapshot>(*message)) return StoreChange(std::move(fresh));
        if (auto* update = std::get_if<Update>(&*message)) return StoreChange(std::move(update->symbols));
        if (auto* after_hours = std::get_if<AfterHoursGainers>(&*message))
            return StoreChange(std::move(after_hours->symbols));
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        // Out of memory while decoding: the message is dropped like bad data.
        return std::nullopt;
    }
}

void apply_change(Store& store, StoreChange& change) {
    try {
        if (auto* snapshot = std::get_if<RowMap>(&change))
            apply_snapshot(store, *snapshot);
        else if (auto* update = std::get_if<std::vector<SymbolRow>>(&change))
            apply_update(store, *update);
        else if (auto* after_hours = std::get_if<std::vector<AhRow>>(&change))
            apply_after_hours(store, *after_hours);
    } catch (const std::bad_alloc&) {
        // Out of memory before anything changed: the message is dropped like bad data.
    }
}

void handle_message(const StoreHandle& store, std::string_view text) {
    if (auto change = decode_change(text)) apply_change(*store, *change);
}

}  // namespace varediz::model
