#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "feed/frame_limit.hpp"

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
        h += static_cast<char>(mask_bit | 126);
        for (int shift = 8; shift >= 0; shift -= 8) h += static_cast<char>((length >> shift) & 0xFF);
    } else {
        h += static_cast<char>(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((length >> shift) & 0xFF);
    }
    if (masked) h += "MASK";
    return h;
}

std::string frame(std::uint64_t length, bool masked = false) {
    return header(length, masked) + std::string(length, 'p');
}

const std::string kHandshake =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n\r\n";

bool feed(FrameWatch& watch, std::string& bytes) {
    return watch.feed(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
}

// Feeds `bytes` in pieces of `piece` bytes, as reads would bring them.
bool feed_in_pieces(FrameWatch& watch, std::string& bytes, std::size_t piece) {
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

}  // namespace
}  // namespace varediz::feed
