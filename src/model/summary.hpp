#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "model/store.hpp"

namespace varediz::model {

// The first entries of a list, at most three.
template <class T>
struct Top3 {
    std::array<T, 3> items{};
    std::size_t size = 0;
    const T* begin() const { return items.data(); }
    const T* end() const { return items.data() + size; }
};

// What the header lines show, computed over all of `rows` (no search, no row limit). Each
// list holds the first three of a stable sort, largest first, of the rows in map order.
struct Summary {
    struct Sector {
        std::string_view name;  // uncut
        double mean = 0;
    };
    std::size_t symbols = 0, up = 0, down = 0, hod_breaks = 0;
    Top3<Sector> sectors;            // by absolute mean
    Top3<const SymbolRow*> leaders;  // by dvol, among rows with a positive last
    Top3<const SymbolRow*> hod;      // by hodc, among rows with hodc not 0
};

// One pass over the rows. The texts and pointers refer into `rows`.
Summary summarize(const RowMap& rows);

}  // namespace varediz::model
