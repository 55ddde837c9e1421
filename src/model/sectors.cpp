#include "model/sectors.hpp"

#include <algorithm>
#include <new>
#include <utility>

namespace varediz::model {

std::uint32_t SectorTable::find(const OptionalText& sector) const noexcept {
    if (!sector) return kNoSector;
    const auto it = ids_.find(*sector);
    return it == ids_.end() ? kNewSector : it->second;
}

std::uint32_t SectorTable::intern(const OptionalText& sector) {
    if (const std::uint32_t id = find(sector); id != kNewSector) return id;
    if (free_.empty()) {
        // Only a feed whose rows hold half a billion distinct sectors gets here; its message
        // is dropped like one that does not fit in memory.
        if (by_id_.size() >= kNoSector) throw std::bad_alloc();
        // Every list gets room for as many ids, so that nothing after the map's insert
        // throws and letting go never allocates.
        if (by_id_.size() == by_id_.capacity()) {
            const std::size_t n = std::max<std::size_t>(16, 2 * by_id_.size());
            held_.reserve(n);
            free_.reserve(n);
            by_id_.reserve(n);
        }
    }
    const auto id = free_.empty() ? static_cast<std::uint32_t>(by_id_.size()) : free_.back();
    const std::string* name = &ids_.emplace(std::string(*sector), id).first->first;
    if (free_.empty())
        by_id_.emplace_back();
    else
        free_.pop_back();
    by_id_[id] = {name, 0, static_cast<std::uint32_t>(held_.size())};
    held_.push_back(id);
    return id;
}

void SectorTable::let_go_if_unheld(std::uint32_t id) noexcept {
    Sector& s = by_id_[id];
    if (s.holders != 0 || !s.name) return;
    ids_.erase(ids_.find(*s.name));
    s.name = nullptr;
    // The last held id takes its place.
    const std::uint32_t last = held_.back();
    held_[s.place] = last;
    by_id_[last].place = s.place;
    held_.pop_back();
    free_.push_back(id);
}

void SectorTable::clear() noexcept {
    ids_.clear();
    by_id_.clear();
    held_.clear();
    free_.clear();
}

void SectorTable::swap(SectorTable& other) noexcept {
    ids_.swap(other.ids_);
    by_id_.swap(other.by_id_);
    held_.swap(other.held_);
    free_.swap(other.free_);
}

}  // namespace varediz::model
