// The simulator's command line: which option lands where, and what it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/options.hpp"

namespace varediz::sim {
namespace {

using namespace std::chrono_literals;

// Runs a command line through both stages, CLI11's parsing and then finish_options, so a refusal
// by either reaches the caller as an exception. The arguments are taken by value because they are
// reversed in place. The App is local, so no option carries over from one call to the next.
SimOptions parse(std::vector<std::string> args) {
    CLI::App cli;
    SimOptions o;
    add_options(cli, o);
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    cli.parse(args);
    finish_options(o);
    return o;
}

TEST(SimOptions, EachQuicOptionSetsItsField) {
    // Pairs a command line with a predicate on the options parsed from it.
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const SimOptions&)> holds;
    };
    // The smallest command line that turns the QUIC server on: a port needs a certificate, and
    // --make-ca supplies one without naming files. Port 0 is accepted as a value.
    const std::vector<std::string> quic = {"--quic-port", "0", "--make-ca", "/tmp/ca"};
    // Puts the options under trial in front of that base: --quic-stall becomes --quic-stall
    // --quic-port 0 --make-ca /tmp/ca.
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), quic.begin(), quic.end());
        return more;
    };
    // A predicate looks at the fields its own options should change, so an option wired to the
    // wrong field fails its row. The --garbage row also checks that the QUIC fault of the same
    // name stays off, while --flood-updates has to reach both servers. --cut-mid-message and
    // --reset land in one field, ws.abort, as different values. /dev/null stands in for
    // certificate and key files, whose contents are not looked at here.
    const Case cases[] = {
        {{}, [](const SimOptions& o) { return !o.quic_port && o.ws.port == 8765; }},
        {quic, [](const SimOptions& o) { return o.quic_port == 0 && o.ca_dir == "/tmp/ca"; }},
        {{"--quic-port", "4433", "--quic-cert", "/dev/null", "--quic-key", "/dev/null"},
         [](const SimOptions& o) { return o.quic.port == 4433 && o.quic_cert_file == "/dev/null"; }},
        {with({"--quic-reject-key"}), [](const SimOptions& o) { return o.quic.faults.reject_key; }},
        {with({"--quic-reply-no-lf"}), [](const SimOptions& o) { return o.quic.faults.reply_without_line_feed; }},
        {with({"--quic-reply-size", "4097"}), [](const SimOptions& o) { return o.quic.faults.reply_size == 4097; }},
        {with({"--quic-reply-crlf"}), [](const SimOptions& o) { return o.quic.faults.reply_crlf; }},
        {with({"--quic-oversize-stream"}), [](const SimOptions& o) { return o.quic.faults.oversize_stream; }},
        {with({"--quic-empty-stream"}), [](const SimOptions& o) { return o.quic.faults.empty_stream; }},
        {with({"--quic-short-stream"}), [](const SimOptions& o) { return o.quic.faults.short_stream; }},
        {with({"--quic-doubled-stream"}), [](const SimOptions& o) { return o.quic.faults.doubled_stream; }},
        {with({"--quic-close-after", "3"}), [](const SimOptions& o) { return o.quic.faults.close_after == 3; }},
        {with({"--quic-never-answer"}), [](const SimOptions& o) { return o.quic.faults.never_answer; }},
        {with({"--quic-stall"}), [](const SimOptions& o) { return o.quic.faults.stall; }},
        {with({"--quic-garbage"}), [](const SimOptions& o) { return o.quic.faults.garbage; }},
        {with({"--quic-cut-mid-message"}), [](const SimOptions& o) { return o.quic.faults.cut_mid_message; }},
        {with({"--quic-transport-error"}), [](const SimOptions& o) { return o.quic.faults.transport_error; }},
        {with({"--quic-flood", "700"}), [](const SimOptions& o) { return o.quic.faults.flood_bytes == 700; }},
        // The WebSocket server's faults.
        {{"--cut-mid-message"}, [](const SimOptions& o) { return o.ws.abort == ServerConfig::Abort::mid_message; }},
        {{"--reset"}, [](const SimOptions& o) { return o.ws.abort == ServerConfig::Abort::reset; }},
        {{"--flood", "900"}, [](const SimOptions& o) { return o.ws.flood_bytes == 900; }},
        {{"--garbage"}, [](const SimOptions& o) { return o.ws.garbage && !o.quic.faults.garbage; }},
        {{"--deaf"}, [](const SimOptions& o) { return o.ws.deaf; }},
        {with({"--flood-updates"}), [](const SimOptions& o) { return o.ws.flood_updates && o.quic.flood_updates; }},
        {with({"--quic-burst", "5000", "--quic-burst-bytes", "300"}),
         [](const SimOptions& o) { return o.quic.burst.count == 5000 && o.quic.burst.bytes == 300; }},
        // The market, the timing and the host are the same for both servers.
        {with({"--host", "::1", "--symbols", "7", "--seed", "9", "--no-snapshot", "--update-ms", "20", "--update-size",
               "4", "--updates-per-turn", "6", "--afterhours-ms", "0", "--afterhours-size", "3", "--ping-ms", "30"}),
         [](const SimOptions& o) {
             // Most values are read from the QUIC side, although none of these options carries the
             // quic prefix: that shows the shared settings reach that server too. The update
             // interval and the updates per turn are compared on the WebSocket side as well.
             const QuicServerConfig& q = o.quic;
             const FeedTiming& t = q.timing;
             return q.host == "::1" && q.market.symbols == 7 && q.market.seed == 9 && !q.snapshot &&
                    t.update_interval == 20ms && t.update_size == 4 && t.updates_per_turn == 6 &&
                    o.ws.timing.updates_per_turn == 6 && t.afterhours_interval == 0ms && t.afterhours_size == 3 &&
                    t.ping_interval == 30ms && o.ws.timing.update_interval == 20ms;
         }},
    };
    for (const Case& c : cases) {
        // The joined command line becomes the trace, because the expectation's own text is the
        // same for each row and would not tell which one failed.
        std::string line;
        for (const auto& a : c.args) line += a + ' ';
        SCOPED_TRACE(line);
        // A command line that is refused throws out of parse() and ends the whole test, leaving
        // the later rows untried.
        EXPECT_TRUE(c.holds(parse(c.args)));
    }
}

TEST(SimOptions, RefusesQuicWithoutACertificateOrWithTwo) {
    // In order: no certificate, a certificate without its key, both ways of supplying one at once,
    // and a port above 65535, which is refused although its certificate options are in order.
    const std::vector<std::string> refused[] = {
        {"--quic-port", "0"},
        {"--quic-port", "0", "--quic-cert", "/dev/null"},
        {"--quic-port", "0", "--make-ca", "/tmp/ca", "--quic-cert", "/dev/null", "--quic-key", "/dev/null"},
        {"--quic-port", "70000", "--make-ca", "/tmp/ca"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.size());
        // ParseError is the base of CLI11's parsing errors, so a more specific one passes too. The
        // reason for the refusal is not checked; a row should therefore have just one thing wrong
        // with it.
        EXPECT_THROW(parse(args), CLI::ParseError);
    }
}

// --record takes only where from, the key and a CA; --replay refuses what makes the market and
// the faults that would send nothing of it, and takes the rest.
TEST(SimOptions, RecordAndReplayTakeWhatFitsThem) {
    // /dev/null serves as a recording and as a CA file that exist on the machine; parsing does not
    // look for a recording's magic. The last row gives a QUIC fault without a QUIC port and is
    // still accepted.
    const std::vector<std::string> taken[] = {
        {"--record", "/tmp/r", "--from", "ws://127.0.0.1:1/api/ws/scanner", "--api-key", "k"},
        {"--record", "/tmp/r", "--from", "quic://127.0.0.1:1", "--ca", "/dev/null"},
        {"--replay", "/dev/null", "--speed", "0", "--port", "0", "--quic-port", "0", "--make-ca", "/tmp/ca"},
        {"--replay", "/dev/null", "--close-after", "3", "--binary", "--undecodable", "--quic-empty-stream"},
    };
    for (const auto& args : taken) {
        // Reads the first three arguments, so each row in this table needs at least that many.
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        EXPECT_NO_THROW(parse(args));
    }
    const SimOptions o = parse({"--replay", "/dev/null", "--speed", "2.5", "--quic-port", "0", "--make-ca", "/tmp/ca"});
    // One --replay has to fill the source of both servers. The assertion also guards the
    // dereferences below, which would be undefined on an empty source.
    ASSERT_TRUE(o.ws.replay && o.quic.replay);
    EXPECT_EQ(o.quic.replay->path, "/dev/null");
    // 2.5 is exact in binary floating point, so comparing for equality is sound.
    EXPECT_EQ(o.ws.replay->speed, 2.5);
    EXPECT_EQ(parse({"--record", "/tmp/r", "--from", "ws://h", "--api-key", "k"}).api_key, "k");

    // The first rows break the pairing rules: --record and --from need each other, the source must
    // have a feed's scheme, and --record goes with neither a server port nor --replay. --api-key
    // and --speed are refused without the mode they belong to. The --replay rows after them give a
    // negative speed, settings of the generated market, faults that do not fit a replay, and a
    // file that does not exist. --quic-reject-key is not refused for its missing port, since
    // --quic-empty-stream passes above without one.
    const std::vector<std::string> refused[] = {
        {"--record", "/tmp/r"},
        {"--from", "ws://127.0.0.1:1"},
        {"--record", "/tmp/r", "--from", "http://127.0.0.1:1"},
        {"--record", "/tmp/r", "--from", "ws://127.0.0.1:1", "--port", "1"},
        {"--record", "/tmp/r", "--from", "ws://127.0.0.1:1", "--replay", "/dev/null"},
        {"--api-key", "k"},
        {"--speed", "2"},
        {"--replay", "/dev/null", "--speed", "-1"},
        {"--replay", "/dev/null", "--seed", "2"},
        {"--replay", "/dev/null", "--symbols", "20"},
        {"--replay", "/dev/null", "--update-ms", "10"},
        {"--replay", "/dev/null", "--flood-updates"},
        {"--replay", "/dev/null", "--no-snapshot"},
        {"--replay", "/dev/null", "--stall"},
        {"--replay", "/dev/null", "--quic-reject-key"},
        {"--replay", "/no/such/file"},
    };
    for (const auto& args : refused) {
        std::string line;
        for (const auto& a : args) line += a + ' ';
        SCOPED_TRACE(line);
        EXPECT_THROW(parse(args), CLI::ParseError);
    }
}

}  // namespace
}  // namespace varediz::sim
