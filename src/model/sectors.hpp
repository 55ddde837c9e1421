#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/optional_text.hpp"

namespace varediz::model {

// Sector ids take 29 bits, so that the summary fields' flags share their word.
inline constexpr std::uint32_t kNoSector = (std::uint32_t{1} << 29) - 1;
// What SectorTable::find gives for a text it does not know.
inline constexpr std::uint32_t kNewSector = kNoSector + 1;

// The sector texts that rows hold, each under a small id, so that a row's summary fields
// hold an id and the header's pass groups rows by it. The ids that rows hold are listed in
// held(), where place(id) finds them: a pass keeps one group per held sector, however many
// ids there are. A sector that no row holds any more is let go, its text freed and its id
// given to the next new sector, so a feed that keeps renaming sectors does not grow it.
class SectorTable {
public:
    // Ids are below size().
    std::size_t size() const noexcept { return by_id_.size(); }
    std::string_view name(std::uint32_t id) const noexcept { return *by_id_[id].name; }
    std::span<const std::uint32_t> held() const noexcept { return held_; }
    // Where a held id stands in held().
    std::uint32_t place(std::uint32_t id) const noexcept { return by_id_[id].place; }
    std::uint32_t holders(std::uint32_t id) const noexcept { return by_id_[id].holders; }

    // The id of a text: kNoSector for none, kNewSector when it is not here.
    std::uint32_t find(const OptionalText& sector) const noexcept;
    // The id of a text, added with no holder when new. Throws std::bad_alloc and then adds
    // nothing.
    std::uint32_t intern(const OptionalText& sector);

    // A row takes or leaves the sector (not kNoSector).
    void hold(std::uint32_t id) noexcept { ++by_id_[id].holders; }
    void release(std::uint32_t id) noexcept { --by_id_[id].holders; }
    // Lets the sector go when no row holds it, unless it was let go already.
    void let_go_if_unheld(std::uint32_t id) noexcept;

    void clear() noexcept;
    void swap(SectorTable& other) noexcept;

private:
    struct Sector {
        const std::string* name = nullptr;  // the key in ids_; null for a free id
        std::uint32_t holders = 0;
        std::uint32_t place = 0;  // in held_
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    // The texts live in the map's nodes, which never move.
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> ids_;
    std::vector<Sector> by_id_;
    std::vector<std::uint32_t> held_;
    std::vector<std::uint32_t> free_;  // ids to give out again
};

}  // namespace varediz::model
