// The byte-level parts of the QUIC feed client: the authentication line, the reply line and
// the length-prefixed message on each feed stream.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feed/quic_framing.hpp"

namespace varediz::feed {
namespace {

using namespace std::string_literals;

// Runs the byte-level encoders and parsers on tables of cases, with no connection behind them.
// Small helpers turn each input into a value that can be compared: push_all feeds a reply byte by
// byte, prefix and frame build wire bytes, run plays one stream in chunks, and play replays a list
// of stream events. The framers keep their state between calls, so the order of pushes, ends and
// takes is part of each case. A message is taken only from a framer in state ready, and play
// starts a fresh framer after each finished stream.
TEST(AuthMessage, CarriesAnyKeyAsValidJsonAndPlainKeysByteForByte) {
    struct Case {
        std::string key;
        std::string expected;  // empty: only checked through a JSON parser
    };
    const std::vector<Case> cases = {
        {"", "{\"action\":\"auth\",\"api_key\":\"\"}\n"},
        {"k3y-ABC_123.~/+=", "{\"action\":\"auth\",\"api_key\":\"k3y-ABC_123.~/+=\"}\n"},
        {"cl\xc3\xa9", "{\"action\":\"auth\",\"api_key\":\"cl\xc3\xa9\"}\n"},
        {"a\"b", "{\"action\":\"auth\",\"api_key\":\"a\\\"b\"}\n"},
        {"a\\b", "{\"action\":\"auth\",\"api_key\":\"a\\\\b\"}\n"},
        {"tab\there\nline\x01\x1f", ""},
        {"\"},\"action\":\"admin", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string message = auth_message(c.key);
        if (!c.expected.empty()) {
            EXPECT_EQ(message, c.expected);
        }
        // Stops the test here, because back() on an empty string is undefined.
        ASSERT_FALSE(message.empty());
        EXPECT_EQ(message.back(), '\n');
        // The first line feed found is also the last byte. The key holding a line feed of its own
        // passes only if that one is written as an escape, since the line feed is what ends the
        // message.
        EXPECT_EQ(message.find('\n'), message.size() - 1);
        const auto json = boost::json::parse(std::string_view(message).substr(0, message.size() - 1));
        const auto& object = json.as_object();
        // The last key tries to close its string and add a second action. It passes only when the
        // whole key stays inside api_key: two members, and the action is still auth.
        EXPECT_EQ(object.size(), 2u);
        EXPECT_EQ(object.at("action").as_string(), "auth");
        EXPECT_EQ(std::string_view(object.at("api_key").as_string()), c.key);
    }
}

// Pushes bytes until the accumulator stops asking for more.
struct Pushed {
    // Stands when there are no bytes at all: the loop in push_all does not run, and nothing is
    // taken.
    ReplyLine::Step step = ReplyLine::Step::need_more;
    std::size_t taken = 0;
    std::string line;
};

// The byte that settles the outcome is counted too, and what follows it is left alone: "a\nb\n"
// gives taken 2 and line "a".
Pushed push_all(std::string_view bytes) {
    ReplyLine reply;
    Pushed out;
    for (const char b : bytes) {
        ++out.taken;
        out.step = reply.push(b);
        if (out.step != ReplyLine::Step::need_more) break;
    }
    // Read whatever the outcome, so unfinished and oversized lines can be compared as well.
    out.line = reply.line();
    return out;
}

// The limit counts the bytes before the line feed. After 4096 bytes a line feed still gives done,
// and another byte gives too_large; both are byte 4097, so taken is the same. The byte that went
// over stays in the line.
TEST(ReplyLine, EndsAtTheLineFeedKeepsCarriageReturnsAndStopsPast4096Bytes) {
    using Step = ReplyLine::Step;
    struct Case {
        std::string name;
        std::string bytes;
        Step step;
        std::size_t taken;
        std::string line;
    };
    const std::string max(kMaxReplyLine, 'x');
    // The last case needs the s suffix, since a plain literal would end at its first NUL.
    const std::vector<Case> cases = {
        {"plain", "{\"status\":\"ok\"}\n", Step::done, 16, "{\"status\":\"ok\"}"},
        {"crlf", "{\"status\":\"ok\"}\r\n", Step::done, 17, "{\"status\":\"ok\"}\r"},
        {"empty line", "\n", Step::done, 1, ""},
        {"stops at the first line feed", "a\nb\n", Step::done, 2, "a"},
        {"no line feed yet", "{\"status\":", Step::need_more, 10, "{\"status\":"},
        {"4096 bytes then the line feed", max + "\n", Step::done, kMaxReplyLine + 1, max},
        {"a 4097th byte", max + "y\n", Step::too_large, kMaxReplyLine + 1, max + "y"},
        {"nul and high bytes are kept", "\0\xff\n"s, Step::done, 3, "\0\xff"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = push_all(c.bytes);
        EXPECT_EQ(got.step, c.step);
        EXPECT_EQ(got.taken, c.taken);
        EXPECT_EQ(got.line, c.line);
    }
}

// The reply as QUIC hands its bytes over, in pieces, with the stream's end: the line is read
// up to its line feed whatever the pieces, and an end before it is told only once every byte
// that came was taken.
TEST(AuthExchange, ReadsTheReplyAcrossPiecesAndTellsWhyItEndedEarly) {
    using Step = ReplyLine::Step;
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        bool fin = false;
        bool reset = false;
        Step step;
        std::string reply;
        // Empty while the server has neither finished nor reset the stream.
        std::optional<std::string> ended;
    };
    const std::string max(kMaxReplyLine, 'x');
    // In the last case the line stops growing at the first "y": it holds 4097 bytes, and neither
    // the second "y" nor the line feed after it is added.
    const std::vector<Case> cases = {
        {"in pieces", {"{\"status\"", ":\"ok\"}", "\n"}, false, false, Step::done, "{\"status\":\"ok\"}", {}},
        {"waiting", {"{\"sta"}, false, false, Step::need_more, "{\"sta", {}},
        {"finished before a line feed", {"{\"status\":\"ok\"}"}, true, false, Step::need_more, "{\"status\":\"ok\"}",
         "the server finished the stream"},
        {"reset before a line feed", {"{"}, false, true, Step::need_more, "{", "the server reset the stream"},
        {"a line, then the end", {"ok\n"}, true, false, Step::done, "ok", {}},
        {"too large, in pieces past the limit", {max, "yy", "\n"}, false, false, Step::too_large, max + "y", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthExchange auth(auth_message("k"));
        // The end of the stream comes with the last piece only, as QUIC may deliver data and end
        // together.
        for (std::size_t i = 0; i < c.pieces.size(); ++i) auth.received(c.pieces[i], c.fin && i + 1 == c.pieces.size());
        if (c.reset) auth.reset();
        // Comes before the checks below, which look at what this call has read out of the received
        // pieces.
        EXPECT_EQ(auth.read_reply(), c.step);
        EXPECT_EQ(auth.reply(), c.reply);
        EXPECT_EQ(auth.finished(), c.fin);
        // An early end has a meaning only while the line is incomplete. The case with a whole line
        // and then the end is not asked for one.
        if (c.step == Step::need_more) {
            EXPECT_EQ(auth.ended(), c.ended);
        }
    }
}

// The unsent part shrinks by exactly the count reported as sent. The line for "key" is 34 bytes
// long, so 5 and then 29 leave nothing.
TEST(AuthExchange, SendsTheLineInAsManyPiecesAsQuicTakes) {
    AuthExchange auth(auth_message("key"));
    const std::string line = auth_message("key");
    EXPECT_EQ(auth.unsent(), line);
    auth.sent(5);
    EXPECT_EQ(auth.unsent(), line.substr(5));
    auth.sent(line.size() - 5);
    EXPECT_TRUE(auth.unsent().empty());
}

// No value means the server accepted. The match is on the four bytes of the quoted word, whatever
// surrounds them, so upper case or a blank inside the quotes is refused. The error repeats the
// line unchanged after its prefix; an empty line leaves the prefix alone.
TEST(AuthReply, AcceptsTheQuotedOkAnywhereAndNothingElse) {
    struct Case {
        std::string line;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"{\"status\":\"ok\"}", std::nullopt},
        {"{\"status\":\"ok\"}\r", std::nullopt},
        {"\"ok\"", std::nullopt},
        {"{\"ok\":false}", std::nullopt},
        {"garbage \"ok\" garbage", std::nullopt},
        {"ok", "QUIC auth failed: ok"},
        {"{\"status\":\"OK\"}", "QUIC auth failed: {\"status\":\"OK\"}"},
        {"{\"status\":\"error\"}", "QUIC auth failed: {\"status\":\"error\"}"},
        {"", "QUIC auth failed: "},
        {"\"o k\"", "QUIC auth failed: \"o k\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(auth_reply_error(c.line), c.error);
    }
}

TEST(AuthReply, RefusesALineThatIsNotUtf8EvenWithTheQuotedOk) {
    // A byte that UTF-8 never uses, an overlong form and a surrogate, placed after and before the
    // quoted word.
    for (const std::string& line : {"\"ok\"\xff"s, "\"ok\" \xc0\xaf"s, "\xed\xa0\x80\"ok\""s}) {
        const auto error = auth_reply_error(line);
        ASSERT_TRUE(error.has_value());
        // With position 0, rfind looks at the start only. The error has to be a different one from
        // the refusal that repeats the server's line.
        EXPECT_EQ(error->rfind("QUIC auth failed", 0), std::string::npos) << *error;
    }
}

// Four bytes, highest first: 10 becomes 00 00 00 0a. The casts are needed because an int in a
// braced list of char would be a narrowing conversion.
std::string prefix(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16 & 0xff), static_cast<char>(n >> 8 & 0xff),
            static_cast<char>(n & 0xff)};
}

// The length counts the text without the prefix, so frame("a") is 5 bytes and frame("bb") is 6.
// The byte counts expected further down rest on this.
std::string frame(std::string_view text) { return prefix(static_cast<std::uint32_t>(text.size())) + std::string(text); }

enum class End { none, fin, reset };

// What is left of a stream once it has been played. Message and buffer stay empty and 0 unless the
// state is ready, so dropped and waiting streams compare by state alone.
struct Outcome {
    StreamFramer::State state;
    std::string message;  // when ready
    // The size of the taken message, which counts neither the prefix nor bytes after the message:
    // 5 for "hello", though its frame has 9.
    std::size_t buffer = 0;

    bool operator==(const Outcome&) const = default;
};

// Printed by GoogleTest when a comparison fails; it gives the length in place of the text.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "state " << static_cast<int>(o.state) << ", " << o.message.size() << " bytes, buffer " << o.buffer;
}

// Feeds the stream in the given chunks, then its end.
Outcome run(const std::vector<std::string_view>& chunks, End end) {
    StreamFramer framer;
    for (const auto chunk : chunks) framer.push(chunk);
    // With End::none neither call is made and the stream stays open.
    if (end == End::fin) framer.finish();
    if (end == End::reset) framer.reset();
    Outcome out{framer.state(), {}, 0};
    if (out.state == StreamFramer::State::ready) {
        // The text is copied out below because the message ends with this block.
        const auto message = framer.take();
        out.message = std::string(message.text());
        out.buffer = message.size();
    }
    return out;
}

// Every way of cutting `bytes` in two, and one byte at a time.
std::vector<std::vector<std::string_view>> splits(std::string_view bytes) {
    std::vector<std::vector<std::string_view>> out;
    // Both ends are included, so the first and last cuts have an empty chunk. A stream of 9 bytes
    // gives 10 cuts and one list of single bytes; an empty stream gives one pair of empty chunks
    // and one list with no chunk at all.
    for (std::size_t i = 0; i <= bytes.size(); ++i) out.push_back({bytes.substr(0, i), bytes.substr(i)});
    std::vector<std::string_view> singles;
    for (std::size_t i = 0; i < bytes.size(); ++i) singles.push_back(bytes.substr(i, 1));
    out.push_back(singles);
    return out;
}

TEST(StreamFramer, FindsTheSameFirstMessageHoweverTheStreamIsCut) {
    using State = StreamFramer::State;
    struct Case {
        std::string name;
        std::string bytes;
        End end;
        Outcome expected;
    };
    // The same short body is dropped once the stream has ended and waits while it is open. A
    // length over the limit is refused from the prefix alone, before any body byte and without an
    // end.
    const std::vector<Case> cases = {
        {"one message, finished", frame("{\"type\":\"ping\"}"), End::fin, {State::ready, "{\"type\":\"ping\"}", 15}},
        {"one message, stream still open", frame("hello"), End::none, {State::ready, "hello", 5}},
        {"complete before a reset", frame("hello"), End::reset, {State::ready, "hello", 5}},
        {"empty message", frame(""), End::fin, {State::ready, "", 0}},
        {"two messages: only the first", frame("first") + frame("second"), End::fin, {State::ready, "first", 5}},
        {"trailing bytes ignored", frame("abc") + "\xff\xff", End::none, {State::ready, "abc", 3}},
        {"empty stream", "", End::fin, {State::dropped, "", 0}},
        {"short prefix", "\0\0\0"s, End::fin, {State::dropped, "", 0}},
        {"short body", prefix(10) + "12345", End::fin, {State::dropped, "", 0}},
        {"reset mid-body", prefix(10) + "12345", End::reset, {State::dropped, "", 0}},
        {"waiting mid-body", prefix(10) + "12345", End::none, {State::need_more, "", 0}},
        {"waiting mid-prefix", "\0\0"s, End::none, {State::need_more, "", 0}},
        {"just over the limit", prefix(kMaxQuicMessage + 1), End::none, {State::dropped, "", 0}},
        {"far over the limit", prefix(0xffffffffu) + "abc", End::fin, {State::dropped, "", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The number of chunks tells the cuts in two from the byte-by-byte run when one fails.
        for (const auto& chunks : splits(c.bytes)) ASSERT_EQ(run(chunks, c.end), c.expected) << chunks.size();
    }
}

TEST(StreamFramer, TakesAMessageOfExactlyTheLimitInAnyChunking) {
    std::string body(kMaxQuicMessage, 'a');
    // Marks both ends, so a body shifted or cut by one byte would not compare equal.
    body.front() = '{';
    body.back() = '}';
    const std::string bytes = frame(body);
    // Chunks of 3 bytes break the four-byte prefix itself; the largest chunk carries the prefix
    // and body bytes together.
    for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{1200}, std::size_t{3}}) {
        SCOPED_TRACE(chunk);
        std::vector<std::string_view> chunks;
        for (std::size_t i = 0; i < bytes.size(); i += chunk)
            chunks.push_back(std::string_view(bytes).substr(i, chunk));
        const auto got = run(chunks, End::fin);
        EXPECT_EQ(got.state, StreamFramer::State::ready);
        EXPECT_EQ(got.buffer, kMaxQuicMessage);
        // Compared inside EXPECT_TRUE so that a failure does not print two bodies of the limit's
        // size.
        EXPECT_TRUE(got.message == body);
    }
}

// Dropped and ready are both final. Later bytes, an end or a reset change neither the state nor
// the message that is waiting to be taken.
TEST(StreamFramer, StaysWithItsOutcomeWhateverComesAfter) {
    StreamFramer dropped;
    EXPECT_EQ(dropped.push(prefix(kMaxQuicMessage + 1)), StreamFramer::State::dropped);
    EXPECT_EQ(dropped.push(frame("late")), StreamFramer::State::dropped);
    EXPECT_EQ(dropped.finish(), StreamFramer::State::dropped);

    StreamFramer ready;
    EXPECT_EQ(ready.push(frame("x")), StreamFramer::State::ready);
    EXPECT_EQ(ready.push(frame("y")), StreamFramer::State::ready);
    EXPECT_EQ(ready.reset(), StreamFramer::State::ready);
    EXPECT_EQ(ready.take().text(), "x");
}

// One event reported by QUIC, or a point where the client takes whatever streams are ready.
struct Event {
    // The event fin carries bytes as well as the end; open, reset and close use only the id.
    enum Kind { open, data, fin, reset, close, take } kind;
    std::int64_t id = 0;
    std::string bytes{};
};

// Plays the events; at each `take`, finishes every stream that is ready in turn and writes
// down how: "id message-or-dropped, rest refused?, stream count given?, bytes credited".
std::vector<std::string> play(const std::vector<Event>& events) {
    // The streams, the framer and the credit outlive a single take, so a stream that is cut across
    // two takes continues where it stopped.
    FeedStreams streams;
    StreamFramer framer;
    std::size_t credited = 0;
    std::vector<std::string> out;
    for (const auto& e : events) {
        switch (e.kind) {
        case Event::open: streams.opened(e.id); break;
        case Event::data: streams.received(e.id, e.bytes, false); break;
        case Event::fin: streams.received(e.id, e.bytes, true); break;
        case Event::reset: streams.reset(e.id); break;
        case Event::close: streams.closed(e.id); break;
        case Event::take:
            for (;;) {
                // Added up because one stream may be framed in several takes: "a" cut after 2
                // bytes credits 2, then 3, and is written down as 5.
                credited += streams.frame_current(framer);
                // The current stream is still incomplete, so the loop ends here even when a later
                // one is already whole.
                if (framer.state() == StreamFramer::State::need_more) break;
                const std::string what = framer.state() == StreamFramer::State::ready
                                             ? "\"" + std::string(framer.take().text()) + "\""
                                             : "dropped";
                // Leaves the current stream, so the next round of the loop frames the one after
                // it.
                const auto done = streams.finish_current();
                out.push_back(std::to_string(done.id) + " " + what + (done.refuse_rest ? " refused" : "") +
                              (done.give_stream_count ? "" : " uncounted") + " " + std::to_string(credited));
                // A framer keeps its outcome for good, so the next stream needs a new one; the
                // credit starts again with it.
                framer = StreamFramer();
                credited = 0;
            }
        }
    }
    return out;
}

TEST(FeedStreams, TakesStreamsInTheirOrderAndNeverWaitsOnAResetOne) {
    using E = Event;
    const E take{E::take};
    struct Case {
        std::string name;
        std::vector<Event> events;
        std::vector<std::string> taken;
    };
    const std::string a = frame("a");
    const std::string b = frame("bb");
    const std::string part = prefix(10) + "12345";
    // The two low bits of a QUIC stream id give its kind: 3 and 7 are the server's first two
    // one-way streams, while 0, 1 and 2 are of other kinds and yield nothing. The numbers at the
    // end of each line are bytes consumed: 9 for the part, which is a prefix and 5 bytes, and 0
    // for a stream reset before any data.
    const std::vector<Case> cases = {
        {"in order", {{E::open, 3}, {E::fin, 3, a}, {E::open, 7}, {E::fin, 7, b}, take}, {"3 \"a\" 5", "7 \"bb\" 6"}},
        {"a later stream's data first waits for its turn",
         {{E::fin, 7, b}, take, {E::fin, 3, a}, take},
         {"3 \"a\" 5", "7 \"bb\" 6"}},
        {"a stream cut across takes while a later one is complete",
         {{E::data, 3, a.substr(0, 2)}, take, {E::fin, 7, b}, take, {E::fin, 3, a.substr(2)}, take},
         {"3 \"a\" 5", "7 \"bb\" 6"}},
        {"message complete, stream still open: the rest is refused",
         {{E::data, 3, a + "junk"}, take, {E::fin, 7, b}, take},
         {"3 \"a\" refused 9", "7 \"bb\" 6"}},
        {"partly received, then reset", {{E::open, 3}, {E::data, 3, part}, {E::fin, 7, b}, take, {E::reset, 3}, take},
         {"3 dropped 9", "7 \"bb\" 6"}},
        {"partly received, then closed without its end",
         {{E::data, 3, part}, {E::fin, 7, b}, {E::close, 3}, take},
         {"3 dropped 9", "7 \"bb\" 6"}},
        {"reset before any data: QUIC already gave its count back",
         {{E::reset, 3}, {E::fin, 7, b}, take},
         {"3 dropped uncounted 0", "7 \"bb\" 6"}},
        {"ends short", {{E::fin, 3, part}, {E::fin, 7, b}, take}, {"3 dropped 9", "7 \"bb\" 6"}},
        {"announces too much", {{E::data, 3, prefix(kMaxQuicMessage + 1)}, take}, {"3 dropped refused 4"}},
        {"data for a stream already taken is ignored",
         {{E::fin, 3, a}, take, {E::data, 3, b}, {E::reset, 3}, {E::fin, 7, b}, take},
         {"3 \"a\" 5", "7 \"bb\" 6"}},
        {"not the server's feed streams", {{E::fin, 0, a}, {E::fin, 2, a}, {E::fin, 1, a}, take}, {}},
        {"nothing yet", {{E::open, 3}, {E::data, 3, "\0\0"s}, {E::fin, 7, b}, take}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(play(c.events), c.taken);
    }
}

}  // namespace
}  // namespace varediz::feed
