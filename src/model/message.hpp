#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "model/store.hpp"

namespace varediz::model {

struct Snapshot {
    std::vector<SymbolRow> symbols;
    bool operator==(const Snapshot&) const = default;
};
struct Update {
    std::vector<SymbolRow> symbols;
    bool operator==(const Update&) const = default;
};
struct AfterHoursGainers {
    std::vector<AhRow> symbols;
    bool operator==(const AfterHoursGainers&) const = default;
};
struct Ping {
    bool operator==(const Ping&) const = default;
};

using FeedMessage = std::variant<Snapshot, Update, AfterHoursGainers, Ping>;

// Decodes one feed text strictly; nullopt when any rule is broken. Nothing partial is returned.
std::optional<FeedMessage> decode_message(std::string_view text);

// Takes a snapshot's rows one at a time, in message order, as they are decoded.
using SnapshotRowSink = std::function<void(SymbolRow&&)>;

// As above, except that a snapshot's rows are not returned but handed to `snapshot_rows` as
// they are read, which saves holding them twice; they count only when a snapshot is returned.
// Throws std::bad_alloc.
std::optional<FeedMessage> decode_message(std::string_view text, const SnapshotRowSink& snapshot_rows);

// A decoded message as the store takes it: the rows of a snapshot, already in a map of their
// own, the rows of an update, or the after-hours list.
using StoreChange = std::variant<RowMap, std::vector<SymbolRow>, std::vector<AhRow>>;

// Decodes a feed text without the store; nullopt for pings and for texts that are dropped
// (undecodable, or out of memory).
std::optional<StoreChange> decode_change(std::string_view text);

// Applies a decoded message in one hold of the lock; the rows it replaces are freed after.
// Only the store's one writer calls it, one message at a time: it reads the rows without the
// lock to prepare an update. Out of memory, the store is left as it was.
void apply_change(Store& store, StoreChange& change);

// decode_change, then apply_change, on the calling thread. Never fails; undecodable texts and
// pings leave the store untouched. Called by one thread at a time, as the store's only writer.
void handle_message(const StoreHandle& store, std::string_view text);

}  // namespace varediz::model
