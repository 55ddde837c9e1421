#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "model/field_value.hpp"
#include "model/rows.hpp"

namespace varediz::model {

// The fields of each row type: their JSON keys in field order (the order of the positional
// form), which of them a row must have, and how a value goes into each. RowFields<Row>::set
// returns false for a value the field's type does not accept.
template <class Row>
struct RowFields;

template <>
struct RowFields<SymbolRow> {
    static constexpr std::array<std::string_view, 15> keys = {
        "sym", "name", "last", "chg", "vol", "rvol", "float", "gap", "hod", "hodc", "dvol", "mcap", "sector", "tc", "vpm",
    };
    // Bit i: field i is required (sym, last, vol, hod, hodc, dvol, tc, vpm).
    static constexpr std::uint32_t required = 0b110'0111'0001'0101;

    static bool set(SymbolRow& r, std::size_t field, const FieldValue& v) {
        switch (field) {
            case 0: return take(v, r.sym);
            case 1: return take(v, r.name);
            case 2: return take(v, r.last);
            case 3: return take(v, r.chg);
            case 4: return take(v, r.vol);
            case 5: return take(v, r.rvol);
            case 6: return take(v, r.float_shares);
            case 7: return take(v, r.gap);
            case 8: return take(v, r.hod);
            case 9: return take(v, r.hodc);
            case 10: return take(v, r.dvol);
            case 11: return take(v, r.mcap);
            case 12: return take(v, r.sector);
            case 13: return take(v, r.tc);
            case 14: return take(v, r.vpm);
        }
        return false;
    }
};

template <>
struct RowFields<AhRow> {
    static constexpr std::array<std::string_view, 7> keys = {"sym", "name", "last", "prev", "chg", "vol", "dvol"};
    // Every field but name.
    static constexpr std::uint32_t required = 0b111'1101;

    static bool set(AhRow& r, std::size_t field, const FieldValue& v) {
        switch (field) {
            case 0: return take(v, r.sym);
            case 1: return take(v, r.name);
            case 2: return take(v, r.last);
            case 3: return take(v, r.prev);
            case 4: return take(v, r.chg);
            case 5: return take(v, r.vol);
            case 6: return take(v, r.dvol);
        }
        return false;
    }
};

}  // namespace varediz::model
