#pragma once

#include <cmath>

#include "term/cells.hpp"

// Every style the screen draws with, by what it marks; the colours are the terminal's palette
// (term/cells.hpp).
namespace varediz::screen::styles {

namespace colors = term::colors;
using term::Style;

inline constexpr Style kPlain{};
// Labels, separators of lesser weight, and the mark of a missing value.
inline constexpr Style kDim = term::fg(colors::dark_gray);
// Keys in the footer, and the search being typed.
inline constexpr Style kKey = term::fg(colors::yellow);
// A search that filters the table.
inline constexpr Style kFilter = term::fg(colors::cyan);
inline constexpr Style kSym = term::bold(term::fg(colors::white));

inline constexpr Style kConnected = term::fg(colors::green);
inline constexpr Style kDisconnected = term::fg(colors::red);
inline constexpr Style kUp = term::fg(colors::green);
inline constexpr Style kDown = term::fg(colors::red);
// High-of-day breaks: the count in the table when there are any, the leaders in the header.
inline constexpr Style kHodBreaks = term::fg(colors::yellow);
inline constexpr Style kHodLeader = term::bold(kHodBreaks);
// A relative volume of 2 or more stands out.
inline constexpr Style kHighRvol = term::fg(colors::cyan);
inline constexpr Style kRvol = term::fg(colors::white);

inline constexpr Style kSelectedTab{colors::black, colors::white, true, false};
inline constexpr Style kSelectedAfterHours{colors::black, colors::cyan, true, false};
inline constexpr Style kScannerHeader{colors::white, term::Color::keep(), true, true};
inline constexpr Style kAfterHoursHeader{colors::cyan, term::Color::keep(), true, true};
// Every other table row, behind its cells.
inline constexpr Style kStripe{term::Color::keep(), colors::stripe, false, false};

// Green above 0, red below, white at 0; a value that is not a finite number shows as the
// no-value mark, so it takes that mark's style.
constexpr Style sign(double v) {
    if (!std::isfinite(v)) return kDim;
    if (v > 0) return kUp;
    if (v < 0) return kDown;
    return term::fg(colors::white);
}

}  // namespace varediz::screen::styles
