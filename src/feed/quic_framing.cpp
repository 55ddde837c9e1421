#include "feed/quic_framing.hpp"

#include <algorithm>
#include <cstring>

#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

#include "base/utf8.hpp"

namespace varediz::feed {

std::string auth_message(std::string_view api_key) {
    // The serializer quotes the key and escapes quotation marks, backslashes and control
    // characters; other bytes pass unchanged.
    return R"({"action":"auth","api_key":)" + boost::json::serialize(boost::json::string_view(api_key)) + "}\n";
}

ReplyLine::Step ReplyLine::push(char byte) {
    if (byte == '\n') return Step::done;
    line_.push_back(byte);
    // The byte is stored before the check, so a line of exactly 4096 bytes can still end with
    // done; the 4097th gives too_large.
    return line_.size() > kMaxReplyLine ? Step::too_large : Step::need_more;
}

void AuthExchange::received(std::string_view bytes, bool fin) {
    // The reply is kept up to one byte past its largest size; the rest is never looked at.
    if (in_.size() <= kMaxReplyLine) in_.append(bytes);
    fin_ = fin_ || fin;
}

ReplyLine::Step AuthExchange::read_reply() {
    auto step = ReplyLine::Step::need_more;
    while (step == ReplyLine::Step::need_more && taken_ < in_.size()) step = reply_.push(in_[taken_++]);
    return step;
}

std::optional<std::string> AuthExchange::ended() const {
    if (taken_ < in_.size()) return std::nullopt;
    if (fin_) return std::string("the server finished the stream");
    if (reset_) return std::string("the server reset the stream");
    return std::nullopt;
}

std::optional<std::string> auth_reply_error(std::string_view line) {
    if (!utf8::is_valid(line)) return std::string("reply is not valid UTF-8");
    if (line.find(R"("ok")") == std::string_view::npos) return "QUIC auth failed: " + std::string(line);
    return std::nullopt;
}

// Value-initialised: the buffer is zero-filled before the stream's bytes go in.
FeedMessage::FeedMessage(std::uint32_t size) : data_(std::make_unique<char[]>(size)), size_(size) {}

StreamFramer::State StreamFramer::push(std::string_view bytes) {
    if (state_ != State::need_more) return state_;
    if (!sized_) {
        const std::size_t n = std::min(bytes.size(), prefix_.size() - prefix_filled_);
        std::memcpy(prefix_.data() + prefix_filled_, bytes.data(), n);
        prefix_filled_ += n;
        bytes.remove_prefix(n);
        if (prefix_filled_ < prefix_.size()) return state_;
        const std::uint32_t size = decode_length(prefix_);
        // Refused before anything is allocated for it.
        if (size > kMaxQuicMessage) return state_ = State::dropped;
        message_ = FeedMessage(size);
        sized_ = true;
    }
    const std::size_t n = std::min(bytes.size(), message_.size() - body_filled_);
    if (n > 0) std::memcpy(message_.data() + body_filled_, bytes.data(), n);
    body_filled_ += n;
    if (body_filled_ == message_.size()) state_ = State::ready;
    return state_;
}

StreamFramer::State StreamFramer::finish() {
    if (state_ == State::need_more) {
        state_ = State::dropped;
        message_ = FeedMessage();
    }
    return state_;
}

FeedStreams::Stream* FeedStreams::later(std::int64_t id) {
    // Only the server's unidirectional streams not yet finished.
    if ((id & 0x3) != 0x3 || id < current_) return nullptr;
    // Creates the entry on first mention, so data or a reset may come before opened().
    return &streams_[id];
}

void FeedStreams::opened(std::int64_t id) {
    if (auto* stream = later(id)) stream->opened = true;
}

bool FeedStreams::received(std::int64_t id, std::string_view bytes, bool fin) {
    auto* stream = later(id);
    if (!stream) return false;
    stream->bytes.append(bytes);
    stream->fin = stream->fin || fin;
    return true;
}

void FeedStreams::reset(std::int64_t id) {
    if (auto* stream = later(id)) {
        stream->reset = true;
        // Must look at opened as it stands now: a reset that comes first marks the stream as
        // already counted, and a later opened() does not undo that.
        stream->counted = stream->counted || !stream->opened;
    }
}

void FeedStreams::closed(std::int64_t id) {
    if (const auto it = streams_.find(id); it != streams_.end() && !it->second.fin) it->second.reset = true;
}

std::size_t FeedStreams::frame_current(StreamFramer& framer) {
    const auto it = streams_.find(current_);
    if (it == streams_.end()) return 0;
    Stream& stream = it->second;
    const std::size_t taken = stream.bytes.size();
    // Bytes go in before the end is told, so a message completed by the last chunk is ready and
    // finish() leaves it alone.
    if (taken > 0) framer.push(stream.bytes);
    stream.bytes.clear();
    if (stream.fin || stream.reset) framer.finish();
    return taken;
}

FeedStreams::Finished FeedStreams::finish_current() {
    // These values stand for a stream that has no entry because nothing was reported for it.
    Finished done{current_, true, true, 0};
    if (const auto it = streams_.find(current_); it != streams_.end()) {
        done.refuse_rest = !it->second.fin && !it->second.reset;
        done.give_stream_count = !it->second.counted;
        done.discarded = it->second.bytes.size();
        streams_.erase(it);
    }
    // Steps of 4 keep the two low bits set (3, 7, 11). From here later() turns the finished id
    // away, so its late bytes are not stored.
    current_ += 4;
    return done;
}

}  // namespace varediz::feed
