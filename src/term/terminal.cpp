#include "term/terminal.hpp"

#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "term/input.hpp"

namespace varediz::term {

namespace {

// Saved for emergency_restore(), which runs in a signal handler and so can reach nothing but
// file-scope data. The modes and the sequence are written while g_saved is false; the handler
// reads them only after seeing it true. A lock-free atomic is safe to touch in a handler, and
// its store keeps the writes before it from being moved after it.
struct termios g_saved_modes;
std::atomic<bool> g_saved{false};
static_assert(std::atomic<bool>::is_always_lock_free);
char g_restore_seq[256];
std::size_t g_restore_len = 0;

void append_seq(const char* s) {
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
    const std::size_t n = std::strlen(s);
    if (g_restore_len + n >= sizeof g_restore_seq) return;
    std::memcpy(g_restore_seq + g_restore_len, s, n);
    g_restore_len += n;
}

char* cap(const char* name) { return tigetstr(const_cast<char*>(name)); }

// ncurses needs a UTF-8 character type to draw the box and symbol characters; fall back to the
// C library's built-in UTF-8 locale when the environment names another one.
void use_utf8_locale() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// xterm's colours for palette entries 8 to 15, for direct-colour terminals where numbers above
// 7 are read as RGB values.
constexpr std::array<std::uint32_t, 8> kBright = {0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                                  0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
constexpr std::array<std::array<int, 3>, 16> kBasic = {{{0, 0, 0}, {205, 0, 0}, {0, 205, 0}, {205, 205, 0},
                                                        {0, 0, 238}, {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                                                        {127, 127, 127}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
                                                        {92, 92, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}}};

std::array<int, 3> palette_rgb(int i) {
    if (i < 16) return kBasic[static_cast<std::size_t>(i)];
    if (i < 232) {
        static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
        const int k = i - 16;
        return {kLevels[k / 36], kLevels[(k / 6) % 6], kLevels[k % 6]};
    }
    const int v = 8 + 10 * (i - 232);
    return {v, v, v};
}

int nearest_palette(int r, int g, int b, int count) {
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < count; ++i) {
        const auto c = palette_rgb(i);
        const long d = long(c[0] - r) * (c[0] - r) + long(c[1] - g) * (c[1] - g) + long(c[2] - b) * (c[2] - b);
        if (best_d < 0 || d < best_d) best = i, best_d = d;
    }
    return best;
}

// Gaps allowed inside an escape sequence, as ncurses allows after an Esc; and a bound on its
// length.
constexpr int kSequenceGapMs = 25;
constexpr std::size_t kMaxSequence = 64;

std::optional<Event> event_from_input(int status, wint_t value);
std::optional<Event> after_escape();

}  // namespace

struct Terminal::Impl {
    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (screen != nullptr) delscreen(screen);
    }

    SCREEN* screen = nullptr;
    Buffer frame;
    std::optional<FrameWriter> writer;
    bool restored = false;
    int early_errors = 0;
};

FrameWriter::FrameWriter() {
    if (has_colors()) {
        colors_ = true;
        palette_ = COLORS;
        direct_ = tigetflag(const_cast<char*>("RGB")) > 0 || COLORS >= 0x1000000;
    }
    gray_by_attribute_ = !direct_ && palette_ < 16;
    if (const char* dim = cap("dim"); dim != nullptr && dim != reinterpret_cast<const char*>(-1)) gray_dim_ = true;
}

int FrameWriter::color_number(const Color& c, bool* bright) {
    switch (c.kind) {
        case Color::Kind::Keep:
        case Color::Kind::Default: return -1;
        case Color::Kind::Indexed:
            if (direct_) return c.index < 8 ? c.index : int(kBright[c.index - 8u]);
            if (c.index < palette_) return c.index;
            if (bright) *bright = true;
            return c.index % 8;
        case Color::Kind::Rgb:
            if (direct_) return (c.r << 16) | (c.g << 8) | c.b;
            // Every striped cell asks for the same colour: remember the last answer
            // instead of searching the palette once per cell and frame.
            if (const int rgb = (c.r << 16) | (c.g << 8) | c.b; rgb != last_rgb_) {
                last_rgb_ = rgb;
                last_number_ = nearest_palette(c.r, c.g, c.b, palette_ >= 256 ? 256 : std::min(palette_, 16));
            }
            return last_number_;
    }
    return -1;
}

void FrameWriter::put(std::uint16_t x, std::uint16_t y, const Cell& cell) {
    if (cell.ch == 0) return;  // right half of a wide character
    attr_t attrs = A_NORMAL;
    if (cell.bold) attrs |= A_BOLD;
    if (cell.underline) attrs |= A_UNDERLINE;
    int pair = 0;
    const bool gray = gray_by_attribute_ && cell.fg == colors::dark_gray;
    if (gray && gray_dim_) attrs |= A_DIM;
    if (colors_) {
        bool bright = false;
        const int fg = gray ? -1 : color_number(cell.fg, &bright);
        const int bg = color_number(cell.bg, nullptr);
        if (bright) attrs |= A_BOLD;
        if (fg != -1 || bg != -1) pair = std::max(alloc_pair(fg, bg), 0);
    }
    wchar_t text[2] = {static_cast<wchar_t>(cell.ch), L'\0'};
    cchar_t cc;
    setcchar(&cc, text, attrs, static_cast<short>(pair < 0x7FFF ? pair : 0), &pair);
    // The bottom-right cell reports an error for the scroll it cannot do; the cell is drawn
    // all the same.
    mvwadd_wch(stdscr, y, x, &cc);
}

void FrameWriter::write(const Buffer& frame) {
    const bool whole = !shown_valid_ || shown_.width() != frame.width() || shown_.height() != frame.height();
    shown_valid_ = false;  // until the whole frame is in the window
    const std::size_t width = frame.width();
    // Most rows of most frames are unchanged: compare them as bytes first.
    static_assert(std::has_unique_object_representations_v<Cell>);
    for (std::uint16_t y = 0; y < frame.height() && width > 0; ++y) {
        const Cell* now = &frame.at(0, y);
        std::size_t first = 0, end = width;
        if (!whole) {
            const Cell* before = &shown_.at(0, y);
            if (std::memcmp(now, before, width * sizeof(Cell)) == 0) continue;
            while (now[first] == before[first]) ++first;
            while (now[end - 1] == before[end - 1]) --end;
        }
        for (std::size_t x = first; x < end; ++x) put(static_cast<std::uint16_t>(x), y, now[x]);
    }
    shown_ = frame;
    shown_valid_ = true;
}

void emergency_restore() noexcept {
    if (!g_saved) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
    if (g_restore_len > 0) {
        [[maybe_unused]] auto n = ::write(STDOUT_FILENO, g_restore_seq, g_restore_len);
    }
}

Terminal::Terminal() : impl_(std::make_unique<Impl>()) {
    use_utf8_locale();
    const bool have_modes = tcgetattr(STDIN_FILENO, &g_saved_modes) == 0;
    impl_->screen = newterm(nullptr, stdout, stdin);
    if (impl_->screen == nullptr)
        throw TerminalError("cannot open the terminal (is TERM set to a known terminal type?)");
    set_term(impl_->screen);

    g_restore_len = 0;
    append_seq("\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l");
    append_seq(cap("rmcup"));
    append_seq(cap("cnorm"));
    g_saved = have_modes;

    if (raw() == ERR || noecho() == ERR || nonl() == ERR || keypad(stdscr, TRUE) == ERR) {
        abandon();
        throw TerminalError("cannot switch the terminal to raw mode");
    }
    set_escdelay(kSequenceGapMs);
    curs_set(0);
    leaveok(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    mouseinterval(0);
    mousemask(ALL_MOUSE_EVENTS | REPORT_MOUSE_POSITION, nullptr);

    if (has_colors()) {
        start_color();
        use_default_colors();
    }
    impl_->writer.emplace();
    // Take the alternate screen at once rather than at the first refresh.
    clearok(curscr, TRUE);
    if (refresh() == ERR) {
        abandon();
        throw TerminalError("cannot draw on the terminal");
    }
}

// The screen goes with impl_, after the terminal is put back.
Terminal::~Terminal() {
    if (!impl_->restored) {
        try {
            restore();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Failed to show the cursor: %s\n", e.what());
        }
    }
}

void Terminal::abandon() noexcept {
    try {
        restore();
    } catch (const TerminalError&) {
        // The error that stopped the construction is the one to report.
    }
}

void Terminal::restore() {
    if (impl_->restored) return;
    impl_->restored = true;
    mousemask(0, nullptr);
    curs_set(1);
    const int rc = endwin();
    g_saved = false;
    std::fflush(stdout);
    if (rc == ERR) throw TerminalError("cannot restore the terminal");
}

std::optional<Size> Terminal::size() const {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return std::nullopt;
    return Size{ws.ws_col, ws.ws_row};
}

Buffer& Terminal::begin_frame() {
    if (auto s = size(); s && (s->rows != LINES || s->cols != COLS)) {
        resize_term(s->rows, s->cols);
        impl_->writer->forget();
    }
    const auto w = static_cast<std::uint16_t>(std::max(COLS, 0));
    const auto h = static_cast<std::uint16_t>(std::max(LINES, 0));
    if (impl_->frame.width() != w || impl_->frame.height() != h)
        impl_->frame.resize(w, h);
    else
        impl_->frame.clear();
    return impl_->frame;
}

void Terminal::end_frame() {
    impl_->writer->write(impl_->frame);
    if (wnoutrefresh(stdscr) == ERR || doupdate() == ERR) throw TerminalError("cannot draw on the terminal");
}

std::optional<Event> Terminal::poll(std::chrono::milliseconds timeout) {
    const auto started = std::chrono::steady_clock::now();
    InputRead read = read_input(timeout);
    if (!read.got) {
        // A time-out, or a signal. Input that has ended (the terminal went away without a
        // hang-up signal) also reads as an error, at once and every time: give up then
        // rather than spin.
        if (std::chrono::steady_clock::now() - started >= timeout / 2) {
            impl_->early_errors = 0;
        } else if (++impl_->early_errors >= 50) {
            throw TerminalError("the terminal's input has ended");
        }
        return std::nullopt;
    }
    impl_->early_errors = 0;
    // ncurses has resized its windows, perhaps to another size and back: what they hold is
    // not the last frame any more.
    if (read.event && std::holds_alternative<ResizeEvent>(*read.event)) impl_->writer->forget();
    return std::move(read.event);
}

InputRead read_input(std::chrono::milliseconds timeout) {
    wtimeout(stdscr, static_cast<int>(timeout.count()));
    wint_t value = 0;
    const int status = wget_wch(stdscr, &value);
    if (status == ERR) return {};
    return {true, event_from_input(status, value)};
}

namespace {

std::optional<Event> event_from_input(int status, wint_t value) {
    if (status == KEY_CODE_YES) {
        switch (value) {
            case KEY_MOUSE: {
                MEVENT ev;
                getmouse(&ev);
                return MouseEvent{};
            }
            case KEY_RESIZE: return ResizeEvent{};
            case KEY_UP: return KeyEvent::key(KeyCode::Up);
            case KEY_DOWN: return KeyEvent::key(KeyCode::Down);
            case KEY_LEFT: return KeyEvent::key(KeyCode::Left);
            case KEY_RIGHT: return KeyEvent::key(KeyCode::Right);
            case KEY_SR: return KeyEvent::key(KeyCode::Up, mods::shift);
            case KEY_SF: return KeyEvent::key(KeyCode::Down, mods::shift);
            case KEY_SLEFT: return KeyEvent::key(KeyCode::Left, mods::shift);
            case KEY_SRIGHT: return KeyEvent::key(KeyCode::Right, mods::shift);
            case KEY_SHOME: return KeyEvent::key(KeyCode::Home, mods::shift);
            case KEY_SEND: return KeyEvent::key(KeyCode::End, mods::shift);
            case KEY_SPREVIOUS: return KeyEvent::key(KeyCode::PageUp, mods::shift);
            case KEY_SNEXT: return KeyEvent::key(KeyCode::PageDown, mods::shift);
            case KEY_SDC: return KeyEvent::key(KeyCode::Delete, mods::shift);
            case KEY_SIC: return KeyEvent::key(KeyCode::Insert, mods::shift);
            case KEY_HOME: return KeyEvent::key(KeyCode::Home);
            case KEY_END: return KeyEvent::key(KeyCode::End);
            case KEY_PPAGE: return KeyEvent::key(KeyCode::PageUp);
            case KEY_NPAGE: return KeyEvent::key(KeyCode::PageDown);
            case KEY_BACKSPACE: return KeyEvent::key(KeyCode::Backspace);
            case KEY_ENTER: return KeyEvent::key(KeyCode::Enter);
            case KEY_DC: return KeyEvent::key(KeyCode::Delete);
            case KEY_IC: return KeyEvent::key(KeyCode::Insert);
            case KEY_BTAB: return KeyEvent::key(KeyCode::BackTab, mods::shift);
            default: break;
        }
        if (value >= KEY_F(1) && value <= KEY_F(63)) {
            KeyEvent key = KeyEvent::key(KeyCode::F);
            key.number = static_cast<std::uint8_t>(value - KEY_F0);
            return key;
        }
        if (const char* name = keyname(static_cast<int>(value))) {
            if (auto key = key_from_extended_name(name)) return *key;
        }
        return std::nullopt;
    }
    if (value == 0x1B) return after_escape();
    return key_from_char(static_cast<char32_t>(value));
}

std::optional<Event> after_escape() {
    // An Esc followed at once by another key is that key with Alt.
    wtimeout(stdscr, 0);
    wint_t next = 0;
    const int st = wget_wch(stdscr, &next);
    if (st == KEY_CODE_YES) ungetch(static_cast<int>(next));
    if (st != OK) return KeyEvent::key(KeyCode::Esc);
    if (next != '[' && next != 'O') return with_alt(key_from_char(static_cast<char32_t>(next)));

    // A sequence ncurses does not know for this terminal type (Control+Up under "screen"):
    // read it to its end so that it is one key, or nothing, and never a row of characters.
    std::string body(1, static_cast<char>(next));
    wtimeout(stdscr, kSequenceGapMs);
    for (;;) {
        const int got = wget_wch(stdscr, &next);
        if (got == ERR) {
            // Nothing more came: "Esc [" alone is Alt+[; a cut sequence is dropped.
            if (body.size() == 1) return with_alt(key_from_char(static_cast<char32_t>(body[0])));
            return std::nullopt;
        }
        if (got == KEY_CODE_YES || next > 0xFF) {
            // A decoded key inside a sequence: the sequence was cut; the key stands on its own.
            if (got == KEY_CODE_YES) ungetch(static_cast<int>(next)); else unget_wch(static_cast<wchar_t>(next));
            return std::nullopt;
        }
        body.push_back(static_cast<char>(next));
        switch (sequence_state(body)) {
            case SequenceState::Complete: return event_from_sequence(body);
            case SequenceState::Broken:
                // The byte that broke it (an Esc, a control key) starts the next input.
                unget_wch(static_cast<wchar_t>(next));
                return std::nullopt;
            case SequenceState::Incomplete:
                // Nothing sent by a terminal is this long; drop it rather than grow without end.
                if (body.size() >= kMaxSequence) return std::nullopt;
                break;
        }
    }
}

}  // namespace

}  // namespace varediz::term
