/*
 * Turns a terminal's colour answer into a light or dark verdict and recolours cells to match.
 * background_from_answer() reduces the channels to one luminance; for_background() takes the
 * resulting Background and adapts a single cell, keeping no state.
 */
#include "term/palette.hpp"

#include <array>
#include <charconv>

namespace varediz::term {

namespace {

// One channel of 1 to 4 hex digits, scaled to 0..1 as X11 scales them.
std::optional<double> channel(std::string_view digits) {
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // from_chars stops at the first character that is no hex digit, so "1g" needs the end check to
    // fail.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    // The divisor is the largest value of that length: "8" gives 8/15, "80" gives 128/255.
    return value / double((1u << (4 * digits.size())) - 1);
}

}  // namespace

std::optional<Background> background_from_answer(std::string_view body) {
    constexpr std::string_view kIntro = "11;";
    if (!body.starts_with(kIntro)) return std::nullopt;
    body.remove_prefix(kIntro.size());
    std::size_t channels = 3;
    if (body.starts_with("rgb:")) {
        body.remove_prefix(4);
    } else if (body.starts_with("rgba:")) {
        body.remove_prefix(5);
        channels = 4;
    } else {
        return std::nullopt;
    }
    std::array<double, 4> rgb{};
    for (std::size_t i = 0; i < channels; ++i) {
        // The last channel takes all that is left, so a surplus slash fails among its digits.
        const std::size_t slash = i + 1 < channels ? body.find('/') : body.size();
        if (slash == std::string_view::npos) return std::nullopt;
        const auto value = channel(body.substr(0, slash));
        if (!value) return std::nullopt;
        rgb[i] = *value;
        body.remove_prefix(i + 1 < channels ? slash + 1 : slash);
    }
    // Rec. 709 weights: a saturated green is light, a saturated blue is dark.
    const double luminance = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    return luminance > 0.5 ? Background::Light : Background::Dark;
}

Cell for_background(Cell cell, Background background) {
    if (background == Background::Dark) return cell;
    // The else below matters: a separate test would turn the swapped white text black on black.
    if (cell.fg == colors::black && cell.bg == colors::white) {
        cell.fg = colors::white;
        cell.bg = colors::black;
    } else if (cell.fg == colors::white) {
        cell.fg = colors::black;
    }
    if (cell.bg == colors::stripe) cell.bg = colors::light_stripe;
    return cell;
}

}  // namespace varediz::term
