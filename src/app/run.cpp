#include "app/run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <malloc.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/cli.hpp"
#include "app/keys.hpp"
#include "app/runtime.hpp"
#include "app/signals.hpp"
#include "feed/endpoints.hpp"
#include "feed/feed.hpp"
#include "model/store.hpp"
#include "screen/screen.hpp"
#include "term/terminal.hpp"

namespace varediz::app {

namespace {

constexpr int kMallocArenas = 4;

void spawn_feed(Runtime& runtime, const Args& args, const model::StoreHandle& store) {
    if (args.protocol == "quic") {
        boost::asio::co_spawn(runtime.io(),
                              feed::run_quic_feed(args.quic_url, args.api_key.value_or(std::string{}), store),
                              boost::asio::detached);
    } else {
        boost::asio::co_spawn(runtime.io(), feed::run_ws_feed(feed::build_ws_url(args.url, args.api_key), store),
                              boost::asio::detached);
    }
}

// What a frame is drawn from besides the view fields, which change only with input events.
// Nothing on screen depends on the time, so a tick with the same inputs would draw the same
// frame again; it is skipped.
struct FrameInputs {
    std::uint64_t generation = 0;
    std::uint16_t cols = 0, rows = 0;
    bool operator==(const FrameInputs&) const = default;
};

// One frame: drawn into the terminal's buffer under the lock, flushed after it.
void draw_frame(term::Terminal& terminal, const model::StoreHandle& store) {
    term::Buffer& buf = terminal.begin_frame();
    {
        std::lock_guard guard(store->mutex);
        screen::render_screen(store->state, buf);
    }
    terminal.end_frame();
}

// The terminal loop; returns when a key asks to quit or a signal asks to end.
void loop(term::Terminal& terminal, const model::StoreHandle& store) {
    FrameInputs drawn;
    bool must_draw = true;
    while (!termination_requested()) {
        const auto size = terminal.size();
        const std::size_t page = screen::page_size(size);
        const FrameInputs now{store->generation.load(std::memory_order_acquire), size ? size->cols : std::uint16_t{0},
                              size ? size->rows : std::uint16_t{0}};
        if (!size || must_draw || drawn != now) {
            draw_frame(terminal, store);
            drawn = now;
            must_draw = false;
        }
        auto event = terminal.poll(std::chrono::milliseconds(100));
        if (!event) continue;
        must_draw = true;  // every event is followed by a frame
        if (auto* key = std::get_if<term::KeyEvent>(&*event)) {
            std::lock_guard guard(store->mutex);
            if (handle_key(*key, store->state, page)) return;
        }
    }
}

int body(Runtime& runtime, int argc, char** argv) {
    ParseResult parsed = parse_args(argc, argv, std::cout, std::cerr);
    if (!parsed.args) return parsed.exit_code;
    const Args& args = *parsed.args;

    try {
        term::Terminal terminal;
        auto store = model::make_store(args.max_rows);
        spawn_feed(runtime, args, store);
        loop(terminal, store);
        terminal.restore();
    } catch (const std::exception& e) {
        // The terminal has been put back by its destructor by now.
        std::cerr << "Error: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int run(int argc, char** argv) {
    // glibc gives threads that allocate arenas of their own, up to eight a core, and reserves
    // 64 MiB of address space for each: on a machine of many cores the workers' arenas alone
    // filled a 1 GiB limit (ulimit -v), and no row could be stored. Few threads allocate in
    // earnest (the decoder, the applier, the terminal loop), so a few arenas serve them.
    mallopt(M_ARENA_MAX, kMallocArenas);
    std::optional<Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception& e) {
        std::cerr << "Failed building the Runtime: " << e.what() << '\n';
        return 1;
    }
    install_signal_handlers();
    const int status = body(*runtime, argc, argv);
    // The terminal is back by now. The feed task may be blocked in a name lookup or a connect
    // that the runtime cannot interrupt, and joining it could keep the shell waiting for
    // seconds, so the process ends here without waiting for the workers.
    runtime->stop();
    std::cout.flush();
    std::cerr.flush();
    if (const int sig = termination_requested()) reraise(sig);
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace varediz::app
