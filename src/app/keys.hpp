#pragma once

#include <cstddef>

#include "model/store.hpp"
#include "term/events.hpp"

namespace varediz::app {

// Applies one key to the view fields; true asks to quit. The caller holds the store's lock.
bool handle_key(const term::KeyEvent& key, model::AppState& state, std::size_t page_size);

}  // namespace varediz::app
