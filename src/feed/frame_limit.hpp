#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace varediz::feed {

// Follows the bytes a WebSocket client receives, the handshake response and then frames, and
// tells its caller of each frame header: `first(byte)` with the header's first byte (FIN,
// reserved bits, opcode), which it may rewrite in place, and `length(n)` once the payload's
// length is known.
class FrameHeaders {
public:
    template <class Byte, class First, class Length>
    void feed(Byte* data, std::size_t size, First&& first, Length&& length) {
        static constexpr unsigned char kHeadEnd[] = {'\r', '\n', '\r', '\n'};
        Byte* const end = data + size;
        while (data < end) {
            switch (state_) {
            case State::http_head: {
                const unsigned char c = *data++;
                if (c == kHeadEnd[matched_]) {
                    if (++matched_ == 4) state_ = State::first;
                } else {
                    matched_ = c == '\r' ? 1 : 0;
                }
                break;
            }
            case State::first:
                first(*data++);
                state_ = State::second;
                break;
            case State::second: {
                const unsigned char c = *data++;
                masked_ = (c & 0x80) != 0;
                const unsigned len7 = c & 0x7F;
                length_ = len7 < 126 ? len7 : 0;
                pending_ = len7 < 126 ? 0 : len7 == 126 ? 2 : 8;
                state_ = State::length;
                if (pending_ == 0) length_known(length);
                break;
            }
            case State::length:
                length_ = (length_ << 8) | static_cast<unsigned char>(*data++);
                if (--pending_ == 0) length_known(length);
                break;
            case State::mask:
                ++data;
                if (--pending_ == 0) payload_begins();
                break;
            case State::payload: {
                const auto available = static_cast<std::uint64_t>(end - data);
                const std::uint64_t step = remaining_ < available ? remaining_ : available;
                data += step;
                remaining_ -= step;
                if (remaining_ == 0) state_ = State::first;
                break;
            }
            }
        }
    }

private:
    enum class State { http_head, first, second, length, mask, payload };

    template <class Length>
    void length_known(Length& length) {
        length(length_);
        if (masked_) {
            state_ = State::mask;
            pending_ = 4;
        } else {
            payload_begins();
        }
    }
    void payload_begins() noexcept {
        remaining_ = length_;
        state_ = remaining_ ? State::payload : State::first;
    }

    State state_ = State::http_head;
    int matched_ = 0;  // bytes of "\r\n\r\n" seen at the end of the handshake response
    int pending_ = 0;  // extended length or mask bytes still to come
    bool masked_ = false;
    std::uint64_t length_ = 0;
    std::uint64_t remaining_ = 0;
};

// Hands the bytes a read brought, buffer by buffer, to `feed(data, size)`: only the first `size`
// bytes of the sequence were filled.
template <class Buffers, class Feed>
void for_each_received(const Buffers& buffers, std::size_t size, Feed&& feed) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); size > 0 && it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
        const boost::asio::mutable_buffer b(*it);
        const std::size_t n = b.size() < size ? b.size() : size;
        feed(static_cast<unsigned char*>(b.data()), n);
        size -= n;
    }
}

// Notices a frame header that announces more payload than allowed: Beast caps whole messages
// but not single frames.
class FrameWatch {
public:
    explicit FrameWatch(std::uint64_t max_payload) : max_payload_(max_payload) {}

    // Follows `size` received bytes. False once any frame announced more than the limit; stays false.
    bool feed(const unsigned char* data, std::size_t size) noexcept {
        if (ok_)
            headers_.feed(data, size, [](unsigned char) {}, [this](std::uint64_t n) { ok_ = ok_ && n <= max_payload_; });
        return ok_;
    }

    template <class Buffers>
    bool feed_buffers(const Buffers& buffers, std::size_t size) noexcept {
        for_each_received(buffers, size, [this](const unsigned char* data, std::size_t n) { feed(data, n); });
        return ok_;
    }

private:
    std::uint64_t max_payload_;
    FrameHeaders headers_;
    bool ok_ = true;
};

// A stream layer under Beast's WebSocket stream that shows every received byte to `Watch`
// (its feed_buffers) before Beast sees it, and fails the read with message_too_big once the
// watch objects. Beast's teardown goes to the layer below.
template <class Next, class Watch>
class WatchedStream {
public:
    using executor_type = typename Next::executor_type;
    using next_layer_type = Next;

    template <class... Args>
    explicit WatchedStream(Watch watch, Args&&... args) : next_(std::forward<Args>(args)...), watch_(std::move(watch)) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }
    Watch& watch() noexcept { return watch_; }
    const Watch& watch() const noexcept { return watch_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadOp<Buffers>{*this, buffers}, token, next_);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

protected:
    Next next_;

private:
    template <class Buffers>
    struct ReadOp {
        WatchedStream& stream;
        Buffers buffers;
        bool started = false;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
            if (!started) {
                started = true;
                stream.next_.async_read_some(buffers, std::move(self));
                return;
            }
            if (!ec && !stream.watch_.feed_buffers(buffers, n)) {
                ec = boost::beast::websocket::error::message_too_big;
                n = 0;
            }
            self.complete(ec, n);
        }
    };

    Watch watch_;
};

template <class Next, class Watch, class Handler>
void async_teardown(boost::beast::role_type role, WatchedStream<Next, Watch>& stream, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

template <class Next, class Watch>
void teardown(boost::beast::role_type role, WatchedStream<Next, Watch>& stream, boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

// The frame limit (FrameWatch), and a bound on the end of a connection. Beast answers
// a close and then waits for the peer to end TCP (and TLS) with no limit of its own, so once a
// close is under way (start_closing, or Beast's teardown after a close it sent itself) the
// rest gets `close_limit`, and then the socket is closed under whatever still waits on it.
template <class Next>
class FrameLimitedStream : public WatchedStream<Next, FrameWatch> {
public:
    template <class... Args>
    explicit FrameLimitedStream(std::uint64_t max_frame, std::chrono::steady_clock::duration close_limit,
                                Args&&... args)
        : WatchedStream<Next, FrameWatch>(FrameWatch(max_frame), std::forward<Args>(args)...),
          close_limit_(close_limit) {}

    // Starts the time the end of the connection may take; later calls change nothing.
    void start_closing() {
        if (closing_) return;
        closing_ = std::make_shared<Closing>(this->next_.get_executor(), close_limit_);
        // The timer's handler may already be queued when the stream goes away: it acts only
        // while the stream, which owns `closing_`, is still there.
        closing_->timer.async_wait([this, closing = std::weak_ptr<Closing>(closing_)](boost::system::error_code ec) {
            const auto alive = closing.lock();
            if (ec || !alive) return;
            alive->timed_out = true;
            boost::beast::close_socket(boost::beast::get_lowest_layer(this->next_));
        });
    }

    // True once the limit passed and the socket was closed for it.
    bool closing_timed_out() const noexcept { return closing_ && closing_->timed_out; }

private:
    struct Closing {
        Closing(const typename Next::executor_type& executor, std::chrono::steady_clock::duration limit)
            : timer(executor, limit) {}
        boost::asio::steady_timer timer;
        bool timed_out = false;
    };

    std::chrono::steady_clock::duration close_limit_;
    std::shared_ptr<Closing> closing_;
};

// Beast's teardown of the layer below, within the close's limit; a teardown cut short by the
// limit ends with beast::error::timeout.
template <class Next>
struct LimitedTeardownOp {
    boost::beast::role_type role;
    FrameLimitedStream<Next>& stream;
    bool started = false;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}) {
        if (!started) {
            started = true;
            using boost::beast::websocket::async_teardown;
            async_teardown(role, stream.next_layer(), std::move(self));
            return;
        }
        if (stream.closing_timed_out()) ec = boost::beast::error::timeout;
        self.complete(ec);
    }
};

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, FrameLimitedStream<Next>& stream, Handler&& handler) {
    stream.start_closing();
    boost::asio::async_compose<Handler, void(boost::system::error_code)>(LimitedTeardownOp<Next>{role, stream}, handler,
                                                                         stream);
}

}  // namespace varediz::feed
