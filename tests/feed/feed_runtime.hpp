#pragma once

// What the feed client tests share: a runtime that runs one feed task as the program does,
// and polling for a condition.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <thread>

#include "app/runtime.hpp"

namespace varediz::feed::fixtures {

// Polls `condition` until it holds (true) or `limit` passes (false).
template <class Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
    for (const auto end = std::chrono::steady_clock::now() + limit; !condition();) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// True when `condition` holds throughout `period`.
template <class Condition>
bool holds_for(std::chrono::milliseconds period, Condition condition) {
    for (const auto end = std::chrono::steady_clock::now() + period; std::chrono::steady_clock::now() < end;) {
        if (!condition()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The feed task on its own runtime of two workers; stopped, wherever it waits, on destruction.
class FeedRuntime {
public:
    explicit FeedRuntime(boost::asio::awaitable<void> task) {
        boost::asio::co_spawn(runtime_.io(), std::move(task), boost::asio::detached);
    }

private:
    app::Runtime runtime_{2};
};

}  // namespace varediz::feed::fixtures
