#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/row_map.hpp"
#include "model/rows.hpp"

namespace varediz::model {

// The state the screen shows: the feed's rows and the view the keys chose.
struct AppState {
    explicit AppState(std::size_t max_rows_) : max_rows(max_rows_) {}

    // Feed fields, written by the feed side: the rows by the one thread that applies messages,
    // `connected` by the feed task.
    RowMap rows;
    std::vector<AhRow> ah_rows;
    bool connected = false;

    // View fields, written by handle_key only.
    std::size_t tab = 0;  // a Tab's number
    std::size_t scroll = 0;
    std::string search;
    bool search_mode = false;

    std::size_t max_rows;
};

// The one lock and the record it guards, shared by the terminal loop and the feed task.
struct Store {
    explicit Store(std::size_t max_rows) : state(max_rows) {}
    std::mutex mutex;
    AppState state;

    // Counts the changes of the feed fields: bumped under the lock by every applied message
    // and every change of `connected`, after the change. The terminal loop reads it without
    // the lock to skip frames that would come out the same; a frame drawn after reading the
    // count shows at least that change.
    std::atomic<std::uint64_t> generation{0};
    void changed() noexcept { generation.fetch_add(1, std::memory_order_release); }
};

using StoreHandle = std::shared_ptr<Store>;

inline StoreHandle make_store(std::size_t max_rows) { return std::make_shared<Store>(max_rows); }

// Sets `connected` in one short hold of the lock.
void set_connected(Store& store, bool value);

}  // namespace varediz::model
