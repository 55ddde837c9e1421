#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "feed/frame_limit.hpp"
#include "feed/text_as_binary.hpp"

namespace varediz::feed {
namespace {

constexpr std::uint64_t kLimit = 1000;

// A server frame header (no mask unless asked) announcing `length` payload bytes.
std::string header(std::uint64_t length, bool masked = false, unsigned char first = 0x82) {
    std::string h(1, static_cast<char>(first));
    const char mask_bit = masked ? '\x80' : '\0';
    if (length < 126) {
        h += static_cast<char>(mask_bit | static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        // 126 marks a 16-bit length that follows, high byte first: 1000 goes out as 126, 0x03,
        // 0xE8.
        h += static_cast<char>(mask_bit | 126);
        for (int shift = 8; shift >= 0; shift -= 8) h += static_cast<char>((length >> shift) & 0xFF);
    } else {
        h += static_cast<char>(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((length >> shift) & 0xFF);
    }
    // The four key bytes belong to the header and are not counted in the announced length.
    if (masked) h += "MASK";
    return h;
}

std::string frame(std::uint64_t length, bool masked = false) {
    return header(length, masked) + std::string(length, 'p');
}

const std::string kHandshake =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n\r\n";

template <class Watch>
bool feed(Watch& watch, std::string& bytes) {
    return watch.feed(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
}

// Feeds `bytes` in pieces of `piece` bytes, as reads would bring them, and leaves in `bytes`
// what the watch handed on.
template <class Watch>
bool feed_in_pieces(Watch& watch, std::string& bytes, std::size_t piece) {
    bool ok = true;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        ok = watch.feed(reinterpret_cast<unsigned char*>(bytes.data()) + at, std::min(piece, bytes.size() - at));
    return ok;
}

struct Case {
    const char* what;
    std::string stream;
    bool ok;
};

TEST(FrameWatch, FindsFramesOverTheLimitWhereverTheReadsSplitThem) {
    const Case cases[] = {
        {"frames at and under the limit", kHandshake + frame(0) + frame(125) + frame(126) + frame(kLimit), true},
        {"one byte over", kHandshake + frame(10) + frame(kLimit + 1), false},
        {"a 64-bit length", kHandshake + header(std::uint64_t{1} << 40), false},
        {"a masked frame is measured the same", kHandshake + frame(kLimit, true) + frame(5, true), true},
        {"a masked frame over the limit", kHandshake + frame(kLimit + 1, true), false},
        {"control frames between data frames", kHandshake + header(2, false, 0x89) + "hi" + frame(kLimit), true},
        // The handshake response is not taken for frames, even when it holds bytes that would
        // read as a huge length.
        {"handshake text", "HTTP/1.1 101 OK\r\nX: \x7F\x7F\x7F\r\n\r\n" + frame(kLimit), true},
        {"frame right after a bare CR in the head", "HTTP/1.1 101 OK\r\r\n\r\n" + frame(3), true},
        // After an allowed frame, payload bytes that look like a header are skipped as payload.
        {"payload that looks like a header",
         kHandshake + header(10) + std::string("\x82\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10), true},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            FrameWatch watch(kLimit);
            std::string bytes = c.stream;
            EXPECT_EQ(feed_in_pieces(watch, bytes, piece), c.ok) << c.what << ", pieces of " << piece;
        }
    }
}

TEST(FrameWatch, StaysFailedOnceFailed) {
    FrameWatch watch(kLimit);
    std::string bad = kHandshake + header(kLimit + 1);
    EXPECT_FALSE(feed(watch, bad));
    std::string fine = frame(1);
    EXPECT_FALSE(feed(watch, fine));
}

TEST(FrameWatch, ReadsBufferSequencesUpToTheBytesReceived) {
    FrameWatch watch(kLimit);
    std::string head = kHandshake;
    std::string bad = header(kLimit + 1);
    std::vector<boost::asio::mutable_buffer> buffers{boost::asio::buffer(head), boost::asio::buffer(bad)};
    // Only the handshake has arrived; the second buffer is not yet filled.
    EXPECT_TRUE(watch.feed_buffers(buffers, head.size()));
    FrameWatch whole(kLimit);
    EXPECT_FALSE(whole.feed_buffers(buffers, head.size() + bad.size()));
}

// Text frames go on as binary; which messages began as text is told in order, once each.
TEST(TextKinds, HandsTextOnAsBinaryAndTellsWhichMessagesWereText) {
    // A text message, a ping, a binary message in two frames, a text message in two frames
    // with a ping between them, and a binary frame whose payload looks like a text header.
    const auto stream_with = [](unsigned char text) {
        return kHandshake + header(3, false, 0x80 | text) + "abc" + header(2, false, 0x89) + "hi" +
               header(2, false, 0x02) + "de" + header(1, false, 0x80) + "f" + header(1, false, text) + "g" +
               header(0, false, 0x89) + header(1, false, 0x80) + "h" + header(2, false, 0x82) +
               std::string("\x81\x01", 2);
    };
    const std::string stream = stream_with(0x01), handed_on = stream_with(0x02);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        TextKinds watch;
        std::string bytes = stream;
        ASSERT_TRUE(feed_in_pieces(watch, bytes, piece));
        EXPECT_EQ(bytes, handed_on);
        std::vector<bool> kinds;
        for (int i = 0; i < 5; ++i) kinds.push_back(watch.take_text());
        // Four messages; a fifth was never begun.
        EXPECT_EQ(kinds, (std::vector<bool>{true, false, true, false, false}));
    }
}

// Messages that begin and are never taken: the watch fails rather than lose track; taken as
// they come, any number go through.
TEST(TextKinds, FailsWhenFarMoreMessagesBeginThanAreTaken) {
    const std::string message = header(1, false, 0x81) + "x";
    for (const bool taking : {false, true}) {
        SCOPED_TRACE(taking);
        TextKinds watch;
        std::string head = kHandshake;
        ASSERT_TRUE(feed(watch, head));
        int begun = 0;
        for (bool ok = true; ok && begun < 100000; ++begun) {
            std::string bytes = message;
            ok = feed(watch, bytes);
            if (taking) {
                EXPECT_TRUE(watch.take_text());
            }
        }
        if (taking) {
            EXPECT_EQ(begun, 100000);
        } else {
            EXPECT_LT(begun, 100000);
            EXPECT_GT(begun, 1000);
        }
    }
}

// The kinds stay in step only because Beast reads frame headers through its own buffer of
// 1536 bytes and hands each message over before it reads past the next. Thousands of empty
// messages (2-byte frames) and some large ones, all waiting at once, read by Beast itself:
// every kind comes out right, and no more messages ever wait than that buffer's frames. A
// Beast that reads further ahead fails here, before the ring could overflow in the field.
TEST(TextKinds, BeastReadsAheadNoFurtherThanItsFrameBuffer) {
    namespace net = boost::asio;
    namespace beast = boost::beast;
    namespace websocket = boost::beast::websocket;
    net::io_context io;
    websocket::stream<TextAsBinaryStream<beast::test::stream>> client(TextKinds{}, io);
    websocket::stream<beast::test::stream> server(io);
    client.next_layer().next_layer().connect(server.next_layer());
    server.async_accept([](beast::error_code ec) { ASSERT_FALSE(ec) << ec.message(); });
    client.async_handshake("localhost", "/", [](beast::error_code ec) { ASSERT_FALSE(ec) << ec.message(); });
    io.run();
    io.restart();

    std::vector<bool> sent;
    for (int i = 0; i < 6000; ++i) {
        const bool text = i % 3 != 1;
        const std::string payload = i % 1000 == 999 ? std::string(100000, 'y') : "";
        server.text(text);
        server.write(net::buffer(payload));
        sent.push_back(text);
    }
    std::vector<bool> received;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
            beast::flat_buffer buffer;
            while (received.size() < sent.size()) {
                co_await client.async_read(buffer, net::use_awaitable);
                EXPECT_TRUE(client.got_binary());
                received.push_back(client.next_layer().watch().take_text());
                buffer.consume(buffer.size());
            }
        },
        net::detached);
    io.run();
    EXPECT_EQ(received, sent);
    EXPECT_GT(client.next_layer().watch().most_waiting(), 100u);
    EXPECT_LE(client.next_layer().watch().most_waiting(), 1536u / 2);
}

}  // namespace
}  // namespace varediz::feed
