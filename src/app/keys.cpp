#include "app/keys.hpp"

namespace varediz::app {

bool handle_key(const term::KeyEvent& key, model::AppState& state, std::size_t) {
    if (state.search_mode) return false;
    return key.code == term::KeyCode::Char &&
           (key.ch == U'q' || (key.ch == U'c' && (key.modifiers & term::mods::control)));
}

}  // namespace varediz::app
