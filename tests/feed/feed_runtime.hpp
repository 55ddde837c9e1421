#pragma once

// What the feed client tests share: a runtime that runs one feed task as the program does,
// and polling for a condition.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <thread>
#include <vector>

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
    explicit FeedRuntime(boost::asio::awaitable<void> task) : work_(boost::asio::make_work_guard(io_)) {
        boost::asio::co_spawn(io_, std::move(task), boost::asio::detached);
        for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_.run(); });
    }
    ~FeedRuntime() {
        io_.stop();
        for (auto& t : workers_) t.join();
    }
    FeedRuntime(const FeedRuntime&) = delete;
    FeedRuntime& operator=(const FeedRuntime&) = delete;

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

}  // namespace varediz::feed::fixtures
