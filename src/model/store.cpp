/*
 * Updates the feed's connection flag under the store's lock.
 */
#include "model/store.hpp"

#include <mutex>

namespace varediz::model {

void set_connected(Store& store, bool value) {
    std::lock_guard guard(store.mutex);
    // A repeated value leaves the count alone, sparing an identical frame.
    if (store.state.connected == value) return;
    store.state.connected = value;
    store.changed();
}

}  // namespace varediz::model
