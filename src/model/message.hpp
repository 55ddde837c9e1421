#pragma once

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

// As above, except that when "type" says "snapshot" before "symbols" comes, the rows are
// not returned but upserted into `snapshot_rows` (empty) as they are read, which saves
// holding them twice. Throws std::bad_alloc; the map's contents count only when a snapshot
// is returned.
std::optional<FeedMessage> decode_message(std::string_view text, RowMap& snapshot_rows);

// Decodes outside the lock, then applies the message to the store in one hold.
// Never fails; undecodable texts and pings leave the store untouched. Called by one thread
// at a time (the feed task): as the only writer of the rows, it reads them without the lock
// to prepare an update.
void handle_message(const StoreHandle& store, std::string_view text);

}  // namespace varediz::model
