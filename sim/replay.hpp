#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "sim/recording.hpp"

namespace varediz::sim {

// A recording served in place of the market.
struct ReplaySource {
    std::string path;
    double speed = 1;  // recorded gaps are divided by it; 0: no gaps at all
};

// One connection's way through a recording: its messages in order, each with the time it is
// due, counted from the connection's start as the recording counts from its first record.
// Connection marks only shape the gaps: a recorded reconnection goes on here after its pause.
class ReplayCursor {
public:
    using Clock = std::chrono::steady_clock;

    struct Message {
        std::string text;
        Clock::time_point due;
    };

    ReplayCursor(const ReplaySource& source, Clock::time_point start);

    // The next message; nullopt when the recording is over.
    std::optional<Message> next();

private:
    RecordingReader reader_;
    double speed_;
    Clock::time_point start_;
    std::optional<std::chrono::microseconds> origin_;
    Record record_;
};

}  // namespace varediz::sim
