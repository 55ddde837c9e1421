#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "model/message.hpp"

namespace varediz::model {

// handle_message over two threads: the caller decodes a message while a thread of the
// pipeline's own applies the one before, so that a fast feed takes two cores rather than one.
// Messages are applied in the order they were given. One message waits decoded at most, so
// at most three are held at once: one applying, one waiting, one decoding.
//
// The applying thread is the store's only writer while the pipeline lives; it waits only for
// the store's lock, never for the caller's executor, so a caller blocked on it cannot deadlock
// a thread pool. When no thread can be started, messages are applied on the caller's thread.
class MessagePipeline {
public:
    explicit MessagePipeline(StoreHandle store);
    // Applies what is still waiting, then ends the thread.
    ~MessagePipeline();
    MessagePipeline(const MessagePipeline&) = delete;
    MessagePipeline& operator=(const MessagePipeline&) = delete;

    // Decodes `text` (which need not outlive the call), waits until the previous message has
    // left the waiting place, and puts this one there. One caller at a time; never throws.
    void operator()(std::string_view text) noexcept;

    // Returns once every message given so far is applied.
    void drain();

private:
    void apply_in_turn();

    StoreHandle store_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<StoreChange> waiting_;
    bool applying_ = false;
    bool ending_ = false;
    std::thread applier_;
};

}  // namespace varediz::model
