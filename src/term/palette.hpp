#pragma once

#include <optional>
#include <string_view>

#include "term/cells.hpp"

// The screen is drawn for a dark background. On a light one a few colours would vanish (white
// text) or turn dark behind dark text (the stripe), so those cells change as they go out; this
// is the one place that knows which.
namespace varediz::term {

enum class Background : std::uint8_t { Dark, Light };

// The background an answer to OSC 11 names: `body` is what came between "Esc ]" and its end
// (BEL or ST), "11;rgb:R/G/B" with 1 to 4 hex digits a channel ("rgba:" with a fourth).
// Light when its luminance is above one half; nullopt for anything else.
std::optional<Background> background_from_answer(std::string_view body);

// A frame's cell as it is shown on that background: on a light one white text is black, black
// on white (the current tab) is white on black and the stripe is a light tint of its hue.
// On a dark one every cell is shown as drawn.
Cell for_background(Cell cell, Background background);

}  // namespace varediz::term
