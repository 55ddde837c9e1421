#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "model/optional_double.hpp"
#include "model/optional_text.hpp"
#include "model/search_text.hpp"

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
    OptionalText sector;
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
    // What the search reads, made once when the row is decoded so that no frame case-maps
    // names; a SymbolRow's lives beside it in the row map.
    SearchText search;

    bool operator==(const AhRow&) const = default;
};

}  // namespace varediz::model

static_assert(std::is_nothrow_move_constructible_v<varediz::model::SymbolRow>);
static_assert(std::is_nothrow_swappable_v<varediz::model::SymbolRow>);
