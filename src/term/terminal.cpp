#include "term/terminal.hpp"

#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "term/answers.hpp"
#include "term/frame_writer.hpp"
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

// The screen is drawn by moving the cursor: a terminal type that cannot (dumb, a printing
// terminal) would only show a stream of blanks. Throws TerminalError before anything is sent.
void require_cursor_addressing() {
    int status = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &status) != OK)
        throw TerminalError("cannot open the terminal (is TERM set to a known terminal type?)");
    const char* move = cap("cup");
    const bool usable = move != nullptr && move != reinterpret_cast<const char*>(-1) && tigetflag(const_cast<char*>("hc")) <= 0;
    del_curterm(cur_term);
    if (!usable) {
        const char* type = std::getenv("TERM");
        throw TerminalError(std::string("the terminal type '") + (type ? type : "") +
                            "' cannot move the cursor, so the screen cannot be drawn");
    }
}

// How long start-up waits for the terminal to tell its background.
constexpr std::chrono::milliseconds kAnswerLimit{100};

// Asks the terminal (in raw mode by now) for its background. Keys typed during the wait go
// back to the input, and an answer cut off at the limit is dropped as its rest comes in. Where
// no answer comes in time the screen is drawn for a dark background, as it always was.
Background ask_background_once() {
    // The answer comes on the terminal asked, so only a terminal that is both input and output
    // is asked. The Linux console prints what it cannot parse, and it is dark.
    struct stat in {}, out {};
    const char* type = std::getenv("TERM");
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || fstat(STDIN_FILENO, &in) != 0 ||
        fstat(STDOUT_FILENO, &out) != 0 || in.st_rdev != out.st_rdev || (type != nullptr && std::strncmp(type, "linux", 5) == 0))
        return Background::Dark;
    std::fflush(stdout);
    const Answers answers = ask_background(STDIN_FILENO, STDOUT_FILENO, kAnswerLimit);
    for (auto c = answers.keys.rbegin(); c != answers.keys.rend(); ++c) ungetch(static_cast<unsigned char>(*c));
    expect_answer_tail(answers.cut);
    return answers.background.value_or(Background::Dark);
}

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

void emergency_restore() noexcept {
    if (!g_saved) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
    if (g_restore_len > 0) {
        [[maybe_unused]] auto n = ::write(STDOUT_FILENO, g_restore_seq, g_restore_len);
    }
}

Terminal::Terminal() : impl_(std::make_unique<Impl>()) {
    use_utf8_locale();
    require_cursor_addressing();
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
    const Background background = ask_background_once();
    curs_set(0);
    leaveok(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    mouseinterval(0);
    mousemask(ALL_MOUSE_EVENTS | REPORT_MOUSE_POSITION, nullptr);

    if (has_colors()) {
        start_color();
        use_default_colors();
    }
    impl_->writer.emplace(background);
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

}  // namespace varediz::term
