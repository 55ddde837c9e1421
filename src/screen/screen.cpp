#include "screen/screen.hpp"

#include <mutex>

namespace varediz::screen {

std::size_t draw_table(const model::AppState&, term::Rect, term::Buffer&) { return 0; }

void render_screen(const model::AppState&, term::Buffer&) {}

void draw_screen(term::Terminal& terminal, const model::StoreHandle& store) {
    term::Buffer& buf = terminal.begin_frame();
    {
        std::lock_guard guard(store->mutex);
        render_screen(store->state, buf);
    }
    terminal.end_frame();
}

}  // namespace varediz::screen
