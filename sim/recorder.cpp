#include "sim/recorder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
          writer(config.file, RecordingHeader{unix_now_us(), transport, source_of(config.from)}),
          writing([this] { write_loop(); }) {
        // The store only carries `connected`: every text goes to the file instead of the model.
        auto store = model::make_store(1);
        const auto on_message = [this](std::string_view text) { note(RecordKind::message, text); };
        const auto on_connected = [this] { note(RecordKind::connection_begin, {}); };
        const auto on_attempt_end = [this](std::string_view) {
            std::unique_lock lock(mutex);
            if (up) note_locked(lock, RecordKind::connection_end, {});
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

    ~Impl() {
        runtime.shutdown();
        finish();
    }

    void note(RecordKind kind, std::string_view bytes) {
        std::unique_lock lock(mutex);
        note_locked(lock, kind, bytes);
    }

    // Queues a record for the writing thread; a feed faster than the file waits here, and so
    // holds back the server as the client would. Never throws: the feed task must not see the
    // file's trouble.
    void note_locked(std::unique_lock<std::mutex>& lock, RecordKind kind, std::string_view bytes) {
        room.wait(lock, [&] { return queued_bytes < kQueueBytes || failure || stopping; });
        if (stopping || failure) return;
        const auto at = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        try {
            queue.push_back(Record{at, kind, transport, std::string(bytes)});
        } catch (const std::exception& e) {
            failure = e.what();
            return;
        }
        queued_bytes += bytes.size();
        work.notify_one();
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

    // The writing thread: compresses and writes what is queued, flushes when asked, and
    // finishes the file once stopping and drained.
    void write_loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return !queue.empty() || flush_wanted || stopping; });
            std::deque<Record> batch;
            batch.swap(queue);
            const bool flush_now = flush_wanted;
            const bool end = stopping;
            flush_wanted = false;
            queued_bytes = 0;
            room.notify_all();
            lock.unlock();
            std::optional<std::string> error;
            try {
                for (const Record& r : batch) writer.write(r);
                if (flush_now) writer.flush();
                if (end) writer.finish();
            } catch (const std::exception& e) {
                error = e.what();
            }
            file_bytes = writer.file_bytes();
            lock.lock();
            if (error && !failure) failure = error;
            if (error) room.notify_all();
            if (end || failure) return;
        }
    }

    void finish() {
        {
            std::lock_guard guard(mutex);
            stopping = true;
        }
        work.notify_one();
        room.notify_all();
        if (writing.joinable()) writing.join();
    }

    // Records are queued up to this many message bytes; more waits for the writing thread.
    static constexpr std::size_t kQueueBytes = std::size_t{64} << 20;

    RecorderConfig config;
    Transport transport;
    Clock::time_point start;
    RecordingWriter writer;  // the writing thread's alone
    std::atomic<std::uint64_t> file_bytes{0};

    mutable std::mutex mutex;  // what follows
    std::condition_variable work, room;
    std::deque<Record> queue;
    std::size_t queued_bytes = 0;
    bool flush_wanted = false;
    RecorderProgress progress;
    bool up = false;
    bool stopping = false;
    std::optional<std::string> failure;

    std::thread writing;
    // Last, so that its workers stop before what they use goes.
    app::Runtime runtime{kWorkers};
};

Recorder::Recorder(RecorderConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Recorder::~Recorder() { stop(); }

void Recorder::flush() {
    {
        std::lock_guard guard(impl_->mutex);
        impl_->flush_wanted = true;
    }
    impl_->work.notify_one();
}

RecorderProgress Recorder::progress() const {
    std::lock_guard guard(impl_->mutex);
    RecorderProgress p = impl_->progress;
    p.connected = impl_->up;
    p.file_bytes = impl_->file_bytes.load();
    return p;
}

std::optional<std::string> Recorder::failure() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->failure;
}

bool Recorder::stop() {
    {
        std::unique_lock lock(impl_->mutex);
        // A connection still up ends here, in the file.
        if (impl_->up && !impl_->stopping) impl_->note_locked(lock, RecordKind::connection_end, {});
    }
    impl_->runtime.stop();
    impl_->finish();
    std::lock_guard guard(impl_->mutex);
    return !impl_->failure;
}

}  // namespace varediz::sim
