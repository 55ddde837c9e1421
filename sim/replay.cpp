/*
 * Walks a recording and hands out its messages with their due times; the first record, even a
 * connection mark, sets the zero point.
 */
#include "sim/replay.hpp"

namespace varediz::sim {

ReplayCursor::ReplayCursor(const ReplaySource& source, Clock::time_point start)
    : reader_(source.path), speed_(source.speed), start_(start) {}

std::optional<ReplayCursor::Message> ReplayCursor::next() {
    while (reader_.next(record_)) {
        if (!origin_) origin_ = record_.at;
        if (record_.kind != RecordKind::message) continue;
        Clock::time_point due = start_;
        if (speed_ > 0) {
            // With speed 2 and the first record at 1 s, a message at 3 s gets a 1 s gap.
            const double gap_us = static_cast<double>((record_.at - *origin_).count()) / speed_;
            due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(gap_us));
        }
        return Message{std::move(record_.bytes), due};
    }
    return std::nullopt;
}

}  // namespace varediz::sim
