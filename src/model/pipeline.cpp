#include "model/pipeline.hpp"

#include <system_error>
#include <utility>

namespace varediz::model {

MessagePipeline::MessagePipeline(StoreHandle store) : store_(std::move(store)) {
    try {
        applier_ = std::thread([this] { apply_in_turn(); });
    } catch (const std::system_error&) {
        // No thread to be had (a process or memory limit): the caller applies.
    }
}

MessagePipeline::~MessagePipeline() {
    if (!applier_.joinable()) return;
    {
        std::lock_guard guard(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    applier_.join();
}

void MessagePipeline::operator()(std::string_view text) noexcept {
    auto change = decode_change(text);
    if (!change) return;
    if (!applier_.joinable()) {
        apply_change(*store_, *change);
        return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_; });
    waiting_.emplace(std::move(*change));
    lock.unlock();
    changed_.notify_all();
}

void MessagePipeline::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_ && !applying_; });
}

void MessagePipeline::apply_in_turn() {
    for (;;) {
        std::optional<StoreChange> change;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return waiting_ || ending_; });
            if (!waiting_) return;  // ending, with nothing left to apply
            change.swap(waiting_);
            applying_ = true;
        }
        // The caller may put the next message in place while this one is applied.
        changed_.notify_all();
        apply_change(*store_, *change);
        change.reset();  // what the message replaced is freed here, before the next is taken
        {
            std::lock_guard guard(mutex_);
            applying_ = false;
        }
        changed_.notify_all();
    }
}

}  // namespace varediz::model
