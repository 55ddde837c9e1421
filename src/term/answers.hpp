#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "term/input.hpp"
#include "term/palette.hpp"

// The terminal's answers to the start-up queries: its background colour (OSC 11) and its
// device attributes (DA1). Every terminal answers DA1, and answers in order, so its answer
// ends the wait at once where OSC 11 goes unanswered.
namespace varediz::term {

// Splits what the terminal sends into its answers and the keys typed meanwhile.
class AnswerScanner {
public:
    void feed(std::string_view bytes);

    std::optional<Background> background() const { return background_; }
    // The DA1 answer came: nothing asked before it is still to come.
    bool device_attributes() const { return device_attributes_; }
    // What was no answer, in the order it came.
    const std::string& keys() const { return keys_; }
    // An answer cut off at the end of what was fed, whose rest is still to come.
    AnswerTail cut() const;

private:
    void end_osc();

    enum class State { Ground, Esc, Osc, OscEsc, Csi } state_ = State::Ground;
    std::string body_;
    std::optional<Background> background_;
    bool device_attributes_ = false;
    std::string keys_;
};

struct Answers {
    std::optional<Background> background;
    std::string keys;
    AnswerTail cut = AnswerTail::None;
};

// Sends both queries on `out` and reads `in` (a terminal in raw mode) until the DA1 answer
// comes, for at most `limit`.
Answers ask_background(int in, int out, std::chrono::milliseconds limit);

}  // namespace varediz::term
