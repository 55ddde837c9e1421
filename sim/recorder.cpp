#include "sim/recorder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <mutex>
#include <system_error>

#include "app/runtime.hpp"
#include "feed/endpoints.hpp"
#include "feed/feed.hpp"
#include "model/store.hpp"
#include "sim/recording.hpp"

namespace varediz::sim {

namespace {

using Clock = std::chrono::steady_clock;

// The feed task needs few threads here: the recorder neither decodes nor draws.
constexpr unsigned kWorkers = 2;

std::int64_t unix_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct Recorder::Impl {
    explicit Impl(RecorderConfig c)
        : config(std::move(c)),
          transport(config.from.starts_with("quic://") ? Transport::quic : Transport::ws),
          start(Clock::now()),
          writer(config.file, RecordingHeader{unix_now_us(), transport, source_of(config.from)}) {
        // The store only carries `connected`: every text goes to the file instead of the model.
        auto store = model::make_store(1);
        const auto on_message = [this](std::string_view text) { note(RecordKind::message, text); };
        const auto on_connected = [this] { note(RecordKind::connection_begin, {}); };
        const auto on_attempt_end = [this](std::string_view) {
            std::lock_guard guard(mutex);
            if (up) note_locked(RecordKind::connection_end, {});
        };
        feed::TlsTrust trust{true, config.ca_pem};
        if (transport == Transport::quic) {
            feed::QuicOptions o;
            o.trust = trust;
            o.reconnect_delay = config.reconnect_delay;
            o.idle_timeout = config.idle_timeout;
            o.on_message = on_message;
            o.on_connected = on_connected;
            o.on_attempt_end = on_attempt_end;
            boost::asio::co_spawn(runtime.io(),
                                  feed::run_quic_feed(config.from, config.api_key.value_or(std::string{}), store, o),
                                  boost::asio::detached);
        } else {
            feed::WsOptions o;
            o.trust = trust;
            o.reconnect_delay = config.reconnect_delay;
            o.on_message = on_message;
            o.on_connected = on_connected;
            o.on_attempt_end = on_attempt_end;
            boost::asio::co_spawn(runtime.io(),
                                  feed::run_ws_feed(feed::build_ws_url(config.from, config.api_key), store, o),
                                  boost::asio::detached);
        }
    }

    void note(RecordKind kind, std::string_view bytes) {
        std::lock_guard guard(mutex);
        note_locked(kind, bytes);
    }

    // Never throws: the feed task must not see the file's trouble.
    void note_locked(RecordKind kind, std::string_view bytes) {
        if (stopped || failure) return;
        const auto at = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        try {
            writer.write(at, kind, transport, bytes);
        } catch (const std::exception& e) {
            failure = e.what();
            return;
        }
        switch (kind) {
        case RecordKind::message:
            ++progress.messages;
            progress.bytes += bytes.size();
            break;
        case RecordKind::connection_begin:
            up = true;
            ++progress.connections;
            break;
        case RecordKind::connection_end:
            up = false;
            break;
        }
    }

    void guarded(void (RecordingWriter::*step)()) {
        if (failure) return;
        try {
            (writer.*step)();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }

    RecorderConfig config;
    Transport transport;
    Clock::time_point start;
    mutable std::mutex mutex;  // the writer and what follows
    RecordingWriter writer;
    RecorderProgress progress;
    bool up = false;
    bool stopped = false;
    std::optional<std::string> failure;
    // Last, so that its workers stop before what they use goes.
    app::Runtime runtime{kWorkers};
};

Recorder::Recorder(RecorderConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Recorder::~Recorder() { stop(); }

void Recorder::flush() {
    std::lock_guard guard(impl_->mutex);
    if (!impl_->stopped) impl_->guarded(&RecordingWriter::flush);
}

RecorderProgress Recorder::progress() const {
    std::lock_guard guard(impl_->mutex);
    RecorderProgress p = impl_->progress;
    p.connected = impl_->up;
    p.file_bytes = impl_->writer.file_bytes();
    return p;
}

std::optional<std::string> Recorder::failure() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->failure;
}

bool Recorder::stop() {
    {
        std::lock_guard guard(impl_->mutex);
        if (impl_->stopped) return !impl_->failure;
        // A connection still up ends here, in the file.
        if (impl_->up) impl_->note_locked(RecordKind::connection_end, {});
        impl_->stopped = true;
        impl_->guarded(&RecordingWriter::finish);
    }
    impl_->runtime.stop();
    std::lock_guard guard(impl_->mutex);
    return !impl_->failure;
}

}  // namespace varediz::sim
