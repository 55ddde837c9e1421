// Escape sequences as one key each: the decoder's table, and the whole read path under several
// terminal types, with ncurses reading the bytes from a pipe as it reads a real terminal.
#include <gtest/gtest.h>

#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "term/input.hpp"
#include "term/terminal.hpp"

namespace {

using namespace varediz::term;
using namespace std::chrono_literals;

std::string describe(const KeyEvent& k) {
    static const char* const kNames[] = {"char", "Backspace", "Enter", "Left", "Right", "Up", "Down", "Home",
                                         "End", "PageUp", "PageDown", "Tab", "BackTab", "Delete", "Insert",
                                         "Esc", "F", "Null"};
    std::string out = kNames[static_cast<int>(k.code)];
    if (k.code == KeyCode::Char) {
        out += ' ';
        varediz::utf8::append(out, k.ch);
    }
    if (k.code == KeyCode::F) out += std::to_string(k.number);
    if (k.modifiers & mods::shift) out += "+Shift";
    if (k.modifiers & mods::alt) out += "+Alt";
    if (k.modifiers & mods::control) out += "+Control";
    return out;
}

std::string describe(const std::optional<Event>& e) {
    if (!e) return "dropped";
    if (const auto* k = std::get_if<KeyEvent>(&*e)) return describe(*k);
    if (std::holds_alternative<MouseEvent>(*e)) return "mouse";
    if (const auto* f = std::get_if<FocusEvent>(&*e)) return f->gained ? "focus in" : "focus out";
    return "resize";
}

struct SequenceCase {
    const char* body;  // what follows the Esc
    const char* event;
};

TEST(EscapeSequence, DecodesKnownKeysWithModifiersAndDropsTheRest) {
    const SequenceCase cases[] = {
        {"[A", "Up"}, {"OA", "Up"}, {"[B", "Down"}, {"[C", "Right"}, {"OD", "Left"},
        {"[H", "Home"}, {"OF", "End"}, {"[1~", "Home"}, {"[4~", "End"}, {"[7~", "Home"}, {"[8~", "End"},
        {"[2~", "Insert"}, {"[3~", "Delete"}, {"[5~", "PageUp"}, {"[6~", "PageDown"}, {"[Z", "BackTab+Shift"},
        {"OM", "Enter"},
        // xterm's modifier parameter.
        {"[1;5A", "Up+Control"}, {"[1;2C", "Right+Shift"}, {"[1;3B", "Down+Alt"}, {"[1;8D", "Left+Shift+Alt+Control"},
        {"[1;9A", "Up+Alt"}, {"[1;16A", "Up+Shift+Alt+Control"}, {"[1;1A", "Up"}, {"[1;5H", "Home+Control"},
        {"[1;2F", "End+Shift"}, {"[5;5~", "PageUp+Control"}, {"[6;3~", "PageDown+Alt"}, {"[3;2~", "Delete+Shift"},
        {"O5A", "Up+Control"}, {"O1;5A", "Up+Control"},
        // Function keys: SS3, the VT220 numbers with their gaps, the console, modifiers.
        {"OP", "F1"}, {"OS", "F4"}, {"[11~", "F1"}, {"[15~", "F5"}, {"[17~", "F6"}, {"[21~", "F10"},
        {"[23~", "F11"}, {"[24~", "F12"}, {"[26~", "F14"}, {"[28~", "F15"}, {"[29~", "F16"}, {"[31~", "F17"},
        {"[34~", "F20"}, {"[1;2P", "F1+Shift"}, {"[15;5~", "F5+Control"}, {"O2Q", "F2+Shift"},
        {"[[A", "F1"}, {"[[E", "F5"},
        // rxvt's marks for Control and Control+Shift.
        {"[5^", "PageUp+Control"}, {"[3@", "Delete+Shift+Control"},
        // Mouse reports and focus changes are events of their own.
        {"[M !!", "mouse"}, {"[<0;10;5M", "mouse"}, {"[<0;10;5m", "mouse"}, {"[I", "focus in"}, {"[O", "focus out"},
        // Complete but unknown: dropped whole.
        {"[99;5z", "dropped"}, {"[16~", "dropped"}, {"[22~", "dropped"}, {"[35~", "dropped"}, {"[0~", "dropped"},
        {"[1;17A", "dropped"}, {"[1;0A", "dropped"}, {"[2;5A", "dropped"}, {"[5A", "dropped"}, {"[?25h", "dropped"},
        {"[>1;2c", "dropped"}, {"[1:5A", "dropped"}, {"[1;5;7A", "dropped"}, {"[ q", "dropped"}, {"[[F", "dropped"},
        {"OZ", "dropped"}, {"[200~", "dropped"}, {"[97;5u", "dropped"}, {"[5;5^", "dropped"},
        {"[4294967301~", "dropped"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sequence_state(c.body), SequenceState::Complete) << c.body;
        EXPECT_EQ(describe(event_from_sequence(c.body)), c.event) << c.body;
    }
}

TEST(EscapeSequence, KnowsWhereASequenceEnds) {
    const std::pair<const char*, SequenceState> cases[] = {
        {"", SequenceState::Incomplete}, {"[", SequenceState::Incomplete}, {"O", SequenceState::Incomplete},
        {"[1;5", SequenceState::Incomplete}, {"[ ", SequenceState::Incomplete}, {"[[", SequenceState::Incomplete},
        {"[M", SequenceState::Incomplete}, {"[M!!", SequenceState::Incomplete}, {"O5", SequenceState::Incomplete},
        {"[1;5A", SequenceState::Complete}, {"[A", SequenceState::Complete},
        // A byte that has no place in a sequence breaks it; it is read again as input.
        {"[1\x1b", SequenceState::Broken}, {"[1;\x03", SequenceState::Broken}, {"[ 1", SequenceState::Broken},
        {"O ", SequenceState::Broken}, {"a", SequenceState::Broken}, {"[1;5Ax", SequenceState::Broken},
    };
    for (const auto& [body, state] : cases) EXPECT_EQ(sequence_state(body), state) << body;
}

// An ncurses screen of the given terminal type reading from a pipe.
class PipedScreen {
public:
    explicit PipedScreen(const char* term) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        if (pipe(fds_) != 0) return;
        in_ = fdopen(fds_[0], "r");
        out_ = std::fopen("/dev/null", "w");
        screen_ = newterm(term, out_, in_);
        if (screen_ == nullptr) return;
        set_term(screen_);
        keypad(stdscr, TRUE);
        set_escdelay(25);
    }
    ~PipedScreen() {
        if (screen_ != nullptr) {
            endwin();
            delscreen(screen_);
        }
        if (in_ != nullptr) std::fclose(in_);
        if (out_ != nullptr) std::fclose(out_);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    bool ok() const { return screen_ != nullptr; }

    // What the program reads when the terminal sends `bytes`, one entry per read.
    std::vector<std::string> read(const std::string& bytes) {
        if (::write(fds_[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return {"write failed"};
        std::vector<std::string> out;
        for (;;) {
            InputRead r = read_input(40ms);
            if (!r.got) return out;
            out.push_back(describe(r.event));
        }
    }

    // The key string the terminal type sends for a capability, or empty.
    static std::string key_string(const char* cap) {
        const char* s = tigetstr(const_cast<char*>(cap));
        return s == nullptr || s == reinterpret_cast<const char*>(-1) ? std::string() : std::string(s);
    }

private:
    int fds_[2] = {-1, -1};
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    SCREEN* screen_ = nullptr;
};

struct InputCase {
    std::string bytes;
    std::vector<std::string> reads;
};

TEST(Keyboard, EverySequenceIsOneKeyUnderEachTerminalType) {
    // The same bytes whatever the terminal type claims, as tmux and xterm send them; each is
    // followed by a character to show that nothing of it leaks as text.
    const std::vector<InputCase> common = {
        {"\x1b[1;5Ax", {"Up+Control", "char x"}},
        {"\x1b[1;2Cx", {"Right+Shift", "char x"}},
        {"\x1b[1;3Bx", {"Down+Alt", "char x"}},
        {"\x1b[1;5Hx", {"Home+Control", "char x"}},
        {"\x1b[5;5~x", {"PageUp+Control", "char x"}},
        {"\x1b[3;2~x", {"Delete+Shift", "char x"}},
        {"\x1b[1;2Hx", {"Home+Shift", "char x"}},
        {"\x1b[6;2~x", {"PageDown+Shift", "char x"}},
        {"\x1b[15~x", {"F5", "char x"}},
        {"\x1b[A\x1bOBx", {"Up", "Down", "char x"}},
        {"\x1b[99;5zx", {"dropped", "char x"}},
        {"\x1b[?1;2c5", {"dropped", "char 5"}},
        {"\x1b[1;5\x1b[Ax", {"dropped", "Up", "char x"}},
        {"\x1bjx", {"char j+Alt", "char x"}},
        {"\x1b" "5", {"char 5+Alt"}},
        {"\x1b[", {"char [+Alt"}},
        {"x\x1b", {"char x", "Esc"}},
    };
    const std::pair<const char*, const char*> caps[] = {
        {"kcuu1", "Up"}, {"kcud1", "Down"}, {"kcub1", "Left"}, {"kcuf1", "Right"}, {"khome", "Home"},
        {"kend", "End"}, {"kpp", "PageUp"}, {"knp", "PageDown"}, {"kdch1", "Delete"}, {"kich1", "Insert"},
        {"kf1", "F1"}, {"kf2", "F2"}, {"kf5", "F5"}, {"kf10", "F10"}, {"kf12", "F12"},
    };
    for (const char* term : {"xterm-256color", "screen", "tmux-256color", "linux"}) {
        SCOPED_TRACE(term);
        PipedScreen screen(term);
        ASSERT_TRUE(screen.ok()) << "no terminfo entry for " << term;
        std::vector<InputCase> cases = common;
        // The terminal type's own key strings.
        for (const auto& [cap, key] : caps) {
            const std::string s = PipedScreen::key_string(cap);
            if (!s.empty()) cases.push_back({s + "x", {key, "char x"}});
        }
        for (const auto& c : cases) {
            std::string shown;
            for (const char b : c.bytes) shown += b == '\x1b' ? std::string("ESC") : std::string(1, b);
            EXPECT_EQ(screen.read(c.bytes), c.reads) << shown;
        }
    }
}

// The terminal's answers to the start-up queries never reach the keys: whole, late, or cut
// with their rest coming after a pause.
TEST(Keyboard, TerminalAnswersAreNoKeys) {
    // Each read's events, with the drops of one answer's characters folded into one.
    const auto folded = [](std::vector<std::string> reads) {
        reads.erase(std::unique(reads.begin(), reads.end(),
                                [](const std::string& a, const std::string& b) { return a == "dropped" && b == a; }),
                    reads.end());
        return reads;
    };
    for (const char* term : {"xterm-256color", "tmux-256color", "screen"}) {
        SCOPED_TRACE(term);
        PipedScreen screen(term);
        ASSERT_TRUE(screen.ok());
        const std::vector<InputCase> whole = {
            {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\x", {"dropped", "char x"}},
            {"\x1b]11;rgb:0000/0000/0000\x07x", {"dropped", "char x"}},
            {"\x1b[?62;22cx", {"dropped", "char x"}},
            {"\x1b]11;rgb:ffff/ffff/ffff\x07\x1b[?1;2c1", {"dropped", "dropped", "char 1"}},
            // Alt+] is still a key.
            {"\x1b]x", {"char ]+Alt", "char x"}},
            {"\x1b]", {"char ]+Alt"}},
        };
        for (const auto& c : whole) EXPECT_EQ(screen.read(c.bytes), c.reads);
        // Cut, the rest after a pause longer than a sequence may have.
        EXPECT_EQ(screen.read("\x1b]11;rgb:ffff/ff"), std::vector<std::string>{"dropped"});
        EXPECT_EQ(folded(screen.read("ff/ffff\x1b\\x")), (std::vector<std::string>{"dropped", "char x"}));
        EXPECT_EQ(screen.read("\x1b[?62;2"), std::vector<std::string>{"dropped"});
        EXPECT_EQ(folded(screen.read("2c/")), (std::vector<std::string>{"dropped", "char /"}));
        // Cut at start-up.
        for (const auto& [tail, rest] : std::vector<std::pair<AnswerTail, std::string>>{
                 {AnswerTail::Esc, "]11;rgb:f/f/f\x07"}, {AnswerTail::Osc, "fff/ffff\x1b\\"},
                 {AnswerTail::OscEsc, "\\"}, {AnswerTail::Csi, "1;2c"}}) {
            expect_answer_tail(tail);
            EXPECT_EQ(folded(screen.read(rest + "j")), (std::vector<std::string>{"dropped", "char j"})) << rest;
        }
        // A key that no answer holds ends the wait for the rest, and stands.
        expect_answer_tail(AnswerTail::Csi);
        EXPECT_EQ(screen.read("jk"), (std::vector<std::string>{"char j", "char k"}));
        expect_answer_tail(AnswerTail::Osc);
        EXPECT_EQ(screen.read("\x1b[A"), (std::vector<std::string>{"Up"}));
    }
}

}  // namespace
