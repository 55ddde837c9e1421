// The frame writer hands ncurses only the cells that changed. Whatever the frames, what ncurses
// holds and shows afterwards must be what it holds and shows when every frame goes whole.
#include <gtest/gtest.h>

#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "term/cells.hpp"
#include "term/frame_writer.hpp"

namespace {

using namespace varediz::term;

// An ncurses screen of a terminal type, drawing into /dev/null, with a writer of its own.
class NullScreen {
public:
    explicit NullScreen(const char* term) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        out_ = std::fopen("/dev/null", "w");
        in_ = std::fopen("/dev/null", "r");
        screen_ = newterm(term, out_, in_);
        if (screen_ == nullptr) return;
        set_term(screen_);
        if (has_colors()) {
            start_color();
            use_default_colors();
        }
        writer_.emplace();
    }
    ~NullScreen() {
        if (screen_ != nullptr) {
            set_term(screen_);
            endwin();
            delscreen(screen_);
        }
        if (in_ != nullptr) std::fclose(in_);
        if (out_ != nullptr) std::fclose(out_);
    }
    NullScreen(const NullScreen&) = delete;
    NullScreen& operator=(const NullScreen&) = delete;
    bool ok() const { return screen_ != nullptr; }

    // Hands the frame over as the terminal does, resizing the screen to it first; `whole`
    // hands it over with a new writer, which knows of no frame before.
    void show(const Buffer& frame, bool whole) {
        set_term(screen_);
        if (LINES != frame.height() || COLS != frame.width()) resize_term(frame.height(), frame.width());
        if (whole) writer_.emplace();
        writer_->write(frame);
        wnoutrefresh(stdscr);
        doupdate();
    }

    // Resizes to another size and back between frames, as a resize event tells the terminal.
    void resize_away_and_back() {
        set_term(screen_);
        const int rows = LINES, cols = COLS;
        resize_term(rows / 2, cols / 2);
        resize_term(rows, cols);
        writer_->forget();
    }

    // The character the standard window holds at a cell.
    wchar_t char_at(int y, int x) const {
        set_term(screen_);
        cchar_t cc;
        wchar_t text[CCHARW_MAX + 1] = {};
        attr_t attrs = 0;
        short pair = 0;
        mvwin_wch(stdscr, y, x, &cc);
        getcchar(&cc, text, &attrs, &pair, nullptr);
        return text[0];
    }

    // Every cell of a window as text: the character, its attributes and its colours.
    std::vector<std::string> cells(WINDOW* (*window)()) const {
        set_term(screen_);
        WINDOW* w = window();
        // Reading moves the window's cursor, and curscr's is where ncurses thinks the
        // terminal's is: put it back.
        int cursor_y = 0, cursor_x = 0;
        getyx(w, cursor_y, cursor_x);
        std::vector<std::string> out;
        for (int y = 0; y < getmaxy(w); ++y) {
            for (int x = 0; x < getmaxx(w); ++x) {
                cchar_t cc;
                wchar_t text[CCHARW_MAX + 1] = {};
                attr_t attrs = 0;
                short pair_short = 0;
                int pair = 0;
                int fg = 0, bg = 0;
                mvwin_wch(w, y, x, &cc);
                getcchar(&cc, text, &attrs, &pair_short, &pair);
                extended_pair_content(pair, &fg, &bg);
                std::string cell = std::to_string(y) + "," + std::to_string(x) + ": ";
                for (const wchar_t* c = text; *c != 0; ++c) cell += std::to_string(static_cast<long>(*c)) + " ";
                cell += "attrs " + std::to_string(attrs & ~A_COLOR) + " fg " + std::to_string(fg) + " bg " +
                        std::to_string(bg);
                out.push_back(cell);
            }
        }
        wmove(w, cursor_y, cursor_x);
        return out;
    }

private:
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
    SCREEN* screen_ = nullptr;
    std::optional<FrameWriter> writer_;
};

WINDOW* standard_window() { return stdscr; }
WINDOW* shown_window() { return curscr; }

struct Step {
    Buffer frame;
    bool resized_before = false;  // the screen was resized away and back before this frame
};

Buffer frame(std::uint16_t width, std::uint16_t height, const std::function<void(Buffer&)>& draw) {
    Buffer buf(width, height);
    draw(buf);
    return buf;
}

// The base frame of most cases: a box, text, colours, a striped row.
void base(Buffer& b) {
    draw_box(b, b.area(), Style{});
    b.put(1, 1, "AAPL 187.20 +1.5%", fg(colors::green));
    b.put(1, 2, "株式 x", bold(fg(colors::dark_gray)));
    b.set_style(Rect{1, 3, static_cast<std::uint16_t>(b.width() - 2), 1}, Style{Color::keep(), colors::stripe, false, false});
    b.put(1, 3, "striped", fg(colors::white));
}

struct Case {
    const char* name;
    std::vector<Step> steps;
};

std::vector<Case> cases() {
    const auto f = [](const std::function<void(Buffer&)>& draw) { return frame(24, 6, draw); };
    return {
        {"the same frame again", {{f(base)}, {f(base)}}},
        {"a cell changes and changes back",
         {{f(base)}, {f([](Buffer& b) { base(b); b.put(6, 1, "9", Style{}); })}, {f(base)}}},
        {"only the style of a cell changes",
         {{f(base)},
          {f([](Buffer& b) { base(b); b.at(3, 1).bold = true; })},
          {f([](Buffer& b) { base(b); b.at(3, 1).fg = colors::red; })},
          {f([](Buffer& b) { base(b); b.at(3, 1).bg = colors::stripe; })},
          {f([](Buffer& b) { base(b); b.at(3, 1).underline = true; })},
          {f(base)}}},
        {"the first and the last cell of a row, and the bottom-right cell",
         {{f(base)},
          {f([](Buffer& b) {
              base(b);
              b.put(0, 1, "<", Style{});
              b.put(23, 1, ">", Style{});
              b.put(23, 5, "#", fg(colors::yellow));
          })},
          {f(base)}}},
        {"wide characters replaced by narrow ones, moved, and back",
         {{f(base)},
          {f([](Buffer& b) { base(b); b.put(1, 2, "abcd", Style{}); })},
          {f([](Buffer& b) { base(b); b.put(1, 2, "a株式", Style{}); })},
          {f([](Buffer& b) { base(b); b.put(2, 2, "x", Style{}); })},
          {f(base)}}},
        {"a blank frame between full ones", {{f(base)}, {f([](Buffer&) {})}, {f(base)}}},
        {"the size changes and changes back",
         {{f(base)}, {frame(12, 4, base)}, {frame(30, 8, base)}, {f(base)}, {f(base)}}},
        {"the screen is resized away and back between two equal frames",
         {{f(base)}, {f(base), true}, {f([](Buffer& b) { base(b); b.put(2, 4, "z", Style{}); }), true}}},
    };
}

// What the screen holds and shows after each step, the frames handed over whole or not. One
// screen at a time: resize_term resizes the windows of every screen.
std::vector<std::vector<std::string>> run(const char* term, const std::vector<Step>& steps, bool whole) {
    NullScreen screen(term);
    if (!screen.ok()) {
        // Debian's ncurses-base has both types; without them the comparison would prove nothing.
        ADD_FAILURE() << "no terminfo entry for " << term;
        return {};
    }
    std::vector<std::vector<std::string>> out;
    for (const Step& step : steps) {
        if (step.resized_before) screen.resize_away_and_back();
        screen.show(step.frame, whole);
        // Every character of the frame is in the window, right halves of wide ones aside.
        for (std::uint16_t y = 0; y < step.frame.height(); ++y)
            for (std::uint16_t x = 0; x < step.frame.width(); ++x)
                if (const char32_t ch = step.frame.at(x, y).ch; ch != 0) {
                    EXPECT_EQ(static_cast<char32_t>(screen.char_at(y, x)), ch) << "at " << x << "," << y;
                }
        out.push_back(screen.cells(standard_window));
        out.push_back(screen.cells(shown_window));
    }
    return out;
}

TEST(FrameWriter, OnlyChangedCellsLeaveTheScreenAsWholeFramesDo) {
    // 256 colours; 8 colours, where bright colours are bold and dark gray is dimmed.
    for (const char* term : {"xterm-256color", "xterm"}) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(term) + ": " + c.name);
            EXPECT_EQ(run(term, c.steps, false), run(term, c.steps, true));
        }
    }
}

}  // namespace
