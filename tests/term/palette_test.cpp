// The background a terminal reports, the colours shown on it, and its answers told apart from
// keys.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "term/answers.hpp"
#include "term/palette.hpp"

namespace {

using namespace varediz::term;

TEST(Background, FromTheAnswerToOsc11) {
    const std::optional<Background> light = Background::Light, dark = Background::Dark, none = std::nullopt;
    const std::pair<const char*, std::optional<Background>> cases[] = {
        {"11;rgb:ffff/ffff/ffff", light}, {"11;rgb:0000/0000/0000", dark},
        // 1 to 4 hex digits a channel, each scaled on its own.
        {"11;rgb:f/f/f", light}, {"11;rgb:ff/ff/ff", light}, {"11;rgb:fff/fff/fff", light}, {"11;rgb:0/0/0", dark},
        {"11;rgb:1e1e/1e1e/2828", dark}, {"11;rgb:FFFF/FFFF/DDDD", light}, {"11;rgb:f/ff/fff", light},
        // By luminance, not by the channels' mean: green is light, red and blue are dark.
        {"11;rgb:00/ff/00", light}, {"11;rgb:ff/00/00", dark}, {"11;rgb:0000/0000/ffff", dark},
        {"11;rgb:ff/ff/00", light}, {"11;rgb:80/80/80", light}, {"11;rgb:7f/7f/7f", dark},
        {"11;rgba:ffff/ffff/ffff/ffff", light}, {"11;rgba:0000/0000/0000/ffff", dark},
        // Anything else names no background.
        {"11;rgb:fffff/0/0", none}, {"11;rgb:gg/00/00", none}, {"11;rgb:ff/ff", none}, {"11;rgb:ff/ff/ff/ff", none},
        {"11;rgb:ff//ff", none}, {"11;rgb:", none}, {"11;?", none}, {"10;rgb:ffff/ffff/ffff", none},
        {"11;#ffffff", none}, {"", none}, {"11;rgb:-1/0/0", none}, {"11;rgb:+f/f/f", none},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(background_from_answer(body), want) << body;
}

TEST(Background, LightChangesOnlyWhiteTextTheCurrentTabAndTheStripe) {
    const Cell plain{};
    const auto cell = [](Color fg, Color bg) {
        Cell c;
        c.ch = U'x';
        c.fg = fg;
        c.bg = bg;
        c.bold = true;
        return c;
    };
    struct Case {
        Cell drawn, light;
    };
    const Case cases[] = {
        {cell(colors::white, colors::fg_default), cell(colors::black, colors::fg_default)},  // symbols, the header
        {cell(colors::black, colors::white), cell(colors::white, colors::black)},            // the current tab
        {cell(colors::fg_default, colors::stripe), cell(colors::fg_default, colors::light_stripe)},
        {cell(colors::white, colors::stripe), cell(colors::black, colors::light_stripe)},
        {cell(colors::black, colors::cyan), cell(colors::black, colors::cyan)},  // the after-hours tab
        {cell(colors::dark_gray, colors::fg_default), cell(colors::dark_gray, colors::fg_default)},
        {cell(colors::yellow, colors::stripe), cell(colors::yellow, colors::light_stripe)},
        {cell(colors::green, colors::fg_default), cell(colors::green, colors::fg_default)},
        {cell(colors::cyan, colors::fg_default), cell(colors::cyan, colors::fg_default)},
        {plain, plain},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(for_background(c.drawn, Background::Light), c.light);
        EXPECT_EQ(for_background(c.drawn, Background::Dark), c.drawn);
    }
    EXPECT_EQ(colors::light_stripe, Color::rgb(232, 232, 240));
}

// What the terminal sends after the start-up queries, in pieces as reads may cut it.
TEST(Answers, ToldApartFromKeys) {
    struct Case {
        std::vector<std::string> reads;
        std::optional<Background> background;
        bool device_attributes;
        std::string keys;
        AnswerTail cut;
    };
    const Case cases[] = {
        {{"\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b[?62;22c"}, Background::Light, true, "", AnswerTail::None},
        {{"\x1b]11;rgb:0000/0000/0000\x07\x1b[?1;2c"}, Background::Dark, true, "", AnswerTail::None},
        // GNU screen: no answer to OSC 11, but DA1 ends the wait.
        {{"\x1b[?1;2c"}, std::nullopt, true, "", AnswerTail::None},
        // In pieces, with keys typed before, between and after.
        {{"q\x1b]1", "1;rgb:ff", "ff/ffff/ffff\x1b", "\\x\x1b[A\x1b[?6", "2c"}, Background::Light, true, "q" "x\x1b[A",
         AnswerTail::None},
        {{"\x1bj\x1b\x1b]11;rgb:f/f/f\x07"}, Background::Light, false, "\x1bj\x1b", AnswerTail::None},
        // An OSC ended by a bare Esc: what follows the Esc is read as ever.
        {{"\x1b]11;rgb:f/f/f\x1bj"}, Background::Light, false, "\x1bj", AnswerTail::None},
        // Cut off at the time limit: the rest is still to come.
        {{"\x1b]11;rgb:ffff/ff"}, std::nullopt, false, "", AnswerTail::Osc},
        {{"\x1b]11;rgb:ffff/ffff/ffff\x1b"}, std::nullopt, false, "", AnswerTail::OscEsc},
        {{"\x1b]11;rgb:ffff/ffff/ffff\x07\x1b[?6"}, Background::Light, false, "", AnswerTail::Csi},
        {{"\x1b"}, std::nullopt, false, "", AnswerTail::Esc},
        // An answer that names no colour changes nothing; a body too long is not kept.
        {{"\x1b]11;rgb:zz/zz/zz\x07\x1b[?1c"}, std::nullopt, true, "", AnswerTail::None},
        {{"\x1b]11;rgb:ffff/ffff/ffff" + std::string(1000, 'f') + "\x07"}, std::nullopt, false, "", AnswerTail::None},
    };
    for (const Case& c : cases) {
        AnswerScanner scanner;
        std::string all;
        for (const std::string& r : c.reads) {
            scanner.feed(r);
            all += r;
        }
        EXPECT_EQ(scanner.background(), c.background) << all;
        EXPECT_EQ(scanner.device_attributes(), c.device_attributes) << all;
        EXPECT_EQ(scanner.keys(), c.keys) << all;
        EXPECT_EQ(scanner.cut(), c.cut) << all;
        // Byte by byte the same.
        AnswerScanner bytes;
        for (const char b : all) bytes.feed(std::string_view(&b, 1));
        EXPECT_EQ(bytes.background(), c.background) << all;
        EXPECT_EQ(bytes.keys(), c.keys) << all;
    }
}

}  // namespace
