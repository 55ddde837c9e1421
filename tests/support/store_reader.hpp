#pragma once

// A thread that reads the store under its lock, over and over, while a test writes to it.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "model/store.hpp"

namespace test_support {

class StoreReader {
public:
    // `read` is called with the state, under the lock, until the reader stops.
    template <class Read>
    StoreReader(varediz::model::StoreHandle store, Read read)
        : thread_([this, store = std::move(store), read = std::move(read)] {
              while (!stop_) {
                  {
                      std::lock_guard guard(store->mutex);
                      read(store->state);
                  }
                  // The lock is not fair: a reader that takes it again at once can starve the
                  // writer for minutes (seen under ThreadSanitizer on a many-core machine).
                  std::this_thread::sleep_for(std::chrono::microseconds(100));
              }
          }) {}
    ~StoreReader() { stop(); }
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace test_support
