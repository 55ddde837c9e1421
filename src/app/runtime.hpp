#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace varediz::app {

// The task runtime: one io_context run by a pool of worker threads, by default one a core.
class Runtime {
public:
    explicit Runtime(unsigned workers = std::max(1u, std::thread::hardware_concurrency()))
        : work_(boost::asio::make_work_guard(io_)) {
        try {
            for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
        } catch (...) {
            shutdown();
            throw;
        }
    }
    ~Runtime() { shutdown(); }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }

    void stop() { io_.stop(); }

    // Stops the feed task wherever it waits and joins the workers.
    void shutdown() {
        work_.reset();
        io_.stop();
        for (auto& t : workers_)
            if (t.joinable()) t.join();
        workers_.clear();
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

}  // namespace varediz::app
