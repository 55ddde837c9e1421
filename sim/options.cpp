/*
 * Declares the simulator's command line and turns what was parsed into the settings of the
 * WebSocket and QUIC servers. Work goes in three steps: add_options ties options to fields of one
 * SimOptions, a callback run at the end of parsing refuses combinations that make no sense, and
 * finish_options derives what depends on several values. Options write straight into the server
 * configurations where one field is enough; the others wait in plain fields of SimOptions until
 * finish_options. The parser keeps references to the SimOptions, so it has to outlive the parse,
 * and finish_options has to come after it.
 */
#include "sim/options.hpp"

#include <algorithm>
#include <array>

#include "sim/market.hpp"

namespace varediz::sim {

namespace {

// A text of exactly `size` bytes that is a valid (ping) feed message when it is long enough.
std::string padded_message(std::size_t size) { return padded_json_object(R"({"type":"ping"})", size); }

// What shapes the pretend market, and the faults that would send no recording at all.
constexpr std::array kNotWithReplay = {
    "--symbols",    "--seed",          "--null-percent", "--positional-percent", "--update-ms",
    "--update-size", "--updates-per-turn", "--afterhours-ms", "--afterhours-size", "--ping-ms",
    "--flood-updates", "--no-snapshot", "--quic-burst", "--quic-burst-bytes", "--stall",
    "--garbage",    "--flood",         "--quic-flood",   "--quic-reject-key",    "--quic-reply-no-lf",
    "--quic-never-answer", "--quic-stall", "--quic-garbage",
};

// Ties the four recording options together and --speed to --replay by CLI11's own needs and
// excludes, since these are few enough to show in the help text. The longer lists of refused
// options are left to check_modes.
void add_record_and_replay(CLI::App& cli, SimOptions& o) {
    auto* group = "Record and replay";
    auto* record = cli.add_option("--record", o.record_file,
                                  "Record the feed at --from into FILE with the client's own code instead of "
                                  "serving: every message as it came, its time and transport, and where each "
                                  "connection begins and ends; until SIGINT or SIGTERM. Takes only --from, "
                                  "--api-key and --ca")
                      ->type_name("FILE")
                      ->group(group);
    auto* from = cli.add_option("--from", o.from_url, "The feed to record: ws://..., wss://... or quic://HOST:PORT")
                     ->type_name("URL")
                     ->check([](const std::string& url) {
                         return url.starts_with("ws://") || url.starts_with("wss://") || url.starts_with("quic://")
                                    ? std::string{}
                                    : std::string("not a ws://, wss:// or quic:// URL: ") + url;
                     })
                     ->group(group);
    // Stored through a callback so that the optional stays unset when no key is given, which
    // differs from a key given as an empty text.
    auto* key = cli.add_option("--api-key", "The API key, sent as the client sends it and never written to FILE")
                    ->each([&o](const std::string& k) { o.api_key = k; })
                    ->type_name("KEY")
                    ->group(group);
    auto* ca = cli.add_option("--ca", o.ca_file, "PEM certificates trusted besides the system's, as a test CA")
                   ->check(CLI::ExistingFile)
                   ->group(group);
    // --record and --from need each other, so either alone is an error. --api-key and --ca need
    // only --record, which in turn brings in --from.
    record->needs(from);
    from->needs(record);
    key->needs(record);
    ca->needs(record);
    auto* replay = cli.add_option("--replay", o.replay_file,
                                  "Serve the recording FILE in place of the market over WebSocket (and QUIC with "
                                  "--quic-port) to every client, each from its start. Not with the market's "
                                  "options (--symbols, --seed, --null-percent, --positional-percent, --update-ms, "
                                  "--update-size, --updates-per-turn, --afterhours-ms, --afterhours-size, "
                                  "--ping-ms, --flood-updates, --no-snapshot, --quic-burst, --quic-burst-bytes) "
                                  "nor the faults that send no feed (--stall, --garbage, --flood, --quic-flood, "
                                  "--quic-reject-key, --quic-reply-no-lf, --quic-never-answer, --quic-stall, "
                                  "--quic-garbage); the other faults act after the first recorded message")
                      ->check(CLI::ExistingFile)
                      ->group(group);
    // 1 keeps the recorded pace and 2 halves each gap, so 100 ms becomes 50 ms. As 0 means no
    // waiting, the check has to let it through, and the reader of this value must not divide by
    // it.
    cli.add_option("--speed", o.speed, "Replay the recorded gaps divided by X; 0: back to back, as fast as the "
                                       "client reads")
        ->check(CLI::NonNegativeNumber)
        ->type_name("X")
        ->capture_default_str()
        ->needs(replay)
        ->group(group);
    replay->excludes(record);
}

// The options each mode refuses, checked after parsing: as CLI11 exclusions they would be
// listed in the help text of every option.
void check_modes(const CLI::App& cli) {
    // Counts appearances on the command line, not changed values: "--replay FILE --seed 1" is
    // refused although 1 is already the default. get_option throws for a name that was never
    // added, so a name in kNotWithReplay must be changed together with its option.
    const auto given = [&](const std::string& name) { return cli.get_option(name)->count() > 0; };
    if (given("--record")) {
        for (const CLI::Option* other : cli.get_options()) {
            const std::string name = other->get_name();
            if (other->count() == 0 || name == "--record" || name == "--from" || name == "--api-key" || name == "--ca")
                continue;
            throw CLI::ExcludesError("--record", name);
        }
    }
    // Replay works the other way round, by a list of what is refused. A new option is accepted
    // beside --replay unless it is added to kNotWithReplay, and to the help text of --replay,
    // which repeats the list.
    if (given("--replay"))
        for (const char* name : kNotWithReplay)
            if (given(name)) throw CLI::ExcludesError("--replay", name);
}

}  // namespace

// Call it before parsing, with the defaults already in `o`: capture_default_str copies the value a
// field holds at that moment into the help text, as 8765 for --port.
void add_options(CLI::App& cli, SimOptions& o) {
    cli.add_option("--host", o.ws.host, "Address to listen on")->capture_default_str();
    cli.add_option("--port", o.ws.port,
                   "WebSocket port; 0 picks a free one and prints it on the first line of the output")
        ->capture_default_str();
    cli.add_option("--tls-cert", o.tls_cert_file, "PEM certificate chain: serve wss")->check(CLI::ExistingFile);
    auto* key_opt =
        cli.add_option("--tls-key", o.tls_key_file, "PEM private key for --tls-cert")->check(CLI::ExistingFile);
    cli.add_option("--log", o.log_file, "Write the connection log here instead of stderr");
    cli.add_option("--symbols", o.ws.market.symbols, "Number of symbols")->capture_default_str();
    cli.add_option("--seed", o.ws.market.seed, "Seed of the pretend market")->capture_default_str();
    cli.add_option("--null-percent", o.ws.market.null_percent, "Share of empty optional fields")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    cli.add_option("--positional-percent", o.ws.market.positional_percent, "Share of rows sent as arrays")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    // Kept as a signed count of milliseconds, not a duration, until finish_options converts it. A
    // negative number is accepted here and becomes 0 there, which means none; --afterhours-ms and
    // --ping-ms work alike.
    cli.add_option("--update-ms", o.update_ms, "Milliseconds between updates; 0: none")->capture_default_str();
    cli.add_option("--update-size", o.ws.timing.update_size, "Symbols per update")->capture_default_str();
    cli.add_option("--updates-per-turn", o.ws.timing.updates_per_turn, "Updates sent together at each update time")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    cli.add_option("--afterhours-ms", o.afterhours_ms, "Milliseconds between after-hours lists; 0: none")
        ->capture_default_str();
    cli.add_option("--afterhours-size", o.ws.timing.afterhours_size, "Rows per after-hours list")
        ->capture_default_str();
    cli.add_option("--ping-ms", o.ping_ms, "Milliseconds between ping messages; 0: none")->capture_default_str();
    cli.add_flag("--flood-updates", o.ws.flood_updates,
                 "After the snapshot, updates of --update-size symbols back to back, as fast as the client reads");

    auto* quic_group = "QUIC";
    // The optional has three states: unset means no QUIC server, 0 asks for a free port, and any
    // other number is the port itself. Test whether it is set, not whether it is zero.
    cli.add_option("--quic-port", o.quic_port,
                   "Serve QUIC on this port too, on the same --host; 0 picks a free one and prints it on the line "
                   "after the WebSocket port (or first, when --port is not 0)")
        ->group(quic_group);
    auto* quic_cert_opt = cli.add_option("--quic-cert", o.quic_cert_file, "PEM certificate chain for QUIC")
                              ->check(CLI::ExistingFile)
                              ->group(quic_group);
    auto* quic_key_opt = cli.add_option("--quic-key", o.quic_key_file, "PEM private key for --quic-cert")
                             ->check(CLI::ExistingFile)
                             ->group(quic_group);
    auto* make_ca_opt = cli.add_option("--make-ca", o.ca_dir,
                                       "Make a certification authority and a certificate for localhost, 127.0.0.1 "
                                       "and ::1; write DIR/ca.pem and use the certificate for QUIC")
                            ->type_name("DIR")
                            ->group(quic_group);
    cli.add_option("--quic-burst", o.quic.burst.count, "After the snapshot, this many numbered updates at once")
        ->group(quic_group);
    cli.add_option("--quic-burst-bytes", o.quic.burst.bytes, "Size of each burst message")->group(quic_group);
    // Certificate and key come as a pair or not at all. Since the key needs the certificate and
    // --make-ca excludes the certificate, --make-ca cannot be combined with --quic-key either.
    quic_cert_opt->needs(quic_key_opt);
    quic_key_opt->needs(quic_cert_opt);
    make_ca_opt->excludes(quic_cert_opt);
    // Runs once the values are stored, so it can look at several of them together, and it finds
    // the options added further down too. --record is exempt from the certificate rule so that
    // "--record f --from URL --quic-port 1" gets the message that fits, from check_modes, and not
    // a request for certificates.
    cli.callback([&o, &cli] {
        if (o.quic_port && o.quic_cert_file.empty() && o.ca_dir.empty() && o.record_file.empty())
            throw CLI::ValidationError("--quic-port", "needs --quic-cert and --quic-key, or --make-ca");
        check_modes(cli);
    });

    auto* quic_faults = "QUIC faults";
    cli.add_flag("--quic-reject-key", o.quic.faults.reject_key, "Refuse every API key")->group(quic_faults);
    cli.add_flag("--quic-reply-no-lf", o.quic.faults.reply_without_line_feed,
                 "Finish the authentication reply without a line feed")
        ->group(quic_faults);
    cli.add_option("--quic-reply-size", o.quic.faults.reply_size, "Pad the accepting reply to this many bytes")
        ->group(quic_faults);
    cli.add_flag("--quic-reply-crlf", o.quic.faults.reply_crlf, "End the reply with CR LF")->group(quic_faults);
    cli.add_flag("--quic-oversize-stream", o.quic.faults.oversize_stream,
                 "After the snapshot, a stream announcing and sending 2,000,001 bytes")
        ->group(quic_faults);
    cli.add_flag("--quic-empty-stream", o.quic.faults.empty_stream, "After the snapshot, a stream announcing 0 bytes")
        ->group(quic_faults);
    cli.add_flag("--quic-short-stream", o.quic.faults.short_stream,
                 "After the snapshot, a stream that ends before its announced length")
        ->group(quic_faults);
    cli.add_flag("--quic-doubled-stream", o.quic.faults.doubled_stream,
                 "After the snapshot, two length-prefixed messages on one stream")
        ->group(quic_faults);
    cli.add_option("--quic-close-after", o.quic.faults.close_after, "Close the connection after this many messages")
        ->group(quic_faults);
    cli.add_flag("--quic-never-answer", o.quic.faults.never_answer, "Read every datagram and answer none")
        ->group(quic_faults);
    cli.add_flag("--quic-stall", o.quic.faults.stall, "Accept the key, then send nothing")->group(quic_faults);
    cli.add_flag("--quic-garbage", o.quic.faults.garbage, "Answer every datagram with random bytes")
        ->group(quic_faults);
    cli.add_flag("--quic-cut-mid-message", o.quic.faults.cut_mid_message,
                 "After the snapshot, half of a large message, then the connection is dropped without a close")
        ->group(quic_faults);
    cli.add_flag("--quic-transport-error", o.quic.faults.transport_error,
                 "Once the snapshot is delivered, close the connection with a transport error")
        ->group(quic_faults);
    cli.add_option("--quic-flood", o.quic.faults.flood_bytes,
                   "After the snapshot, updates of this many bytes as fast as the client takes them")
        ->group(quic_faults);

    auto* faults = "Faults";
    // A flag that turns a setting off needs a callback, as a bound bool would be set to true.
    // finish_options copies the result to the QUIC side, so this one flag serves both servers.
    cli.add_flag(
           "--no-snapshot", [&ws = o.ws](std::int64_t) { ws.snapshot = false; }, "Send no snapshot on connect")
        ->group(faults);
    cli.add_option("--close-after", o.ws.close_after, "Close after this many messages")->group(faults);
    cli.add_option("--close-reason", o.ws.close_reason, "Reason text of that close")->group(faults);
    cli.add_flag("--binary", o.ws.binary, "Send the feed as binary frames")->group(faults);
    // This flag and the next three only note the wish. The messages are made in finish_options, so
    // the texts of many megabytes are built only when asked for.
    cli.add_flag("--invalid-utf8", o.invalid_utf8, "After the snapshot, a binary frame that is not UTF-8")
        ->group(faults);
    cli.add_flag("--undecodable", o.undecodable, "After the snapshot, a text that is no feed message")->group(faults);
    cli.add_flag("--oversize", o.oversize, "After the snapshot, a message of 64 MiB + 1 byte")->group(faults);
    cli.add_flag("--big-frame", o.big_frame, "After the snapshot, a single frame of 16 MiB + 1 byte")->group(faults);
    // The separate mark tells a ping with an empty payload, which is still to be sent, from no
    // --ws-ping at all.
    cli.add_option("--ws-ping", o.ws_ping, "After the snapshot, a WebSocket ping with this payload")
        ->each([&set = o.ws_ping_set](const std::string&) { set = true; })
        ->group(faults);
    cli.add_flag("--stall", o.ws.stall, "Complete the handshake, then send nothing")->group(faults);
    cli.add_flag("--deaf", o.ws.deaf,
                 "Read nothing after the handshake and never end a connection; --close-after sends a bare close")
        ->group(faults);
    // Shares the one `abort` field with --reset, so a run can have only one of these two endings.
    cli.add_flag(
           "--cut-mid-message", [&ws = o.ws](std::int64_t) { ws.abort = ServerConfig::Abort::mid_message; },
           "After the snapshot, half of a 4 MiB message, then the connection is dropped")
        ->group(faults);
    cli.add_flag(
           "--reset", [&ws = o.ws](std::int64_t) { ws.abort = ServerConfig::Abort::reset; },
           "After the snapshot, reset the connection")
        ->group(faults);
    cli.add_option("--flood", o.ws.flood_bytes, "After the snapshot, updates of this many bytes back to back")
        ->group(faults);
    cli.add_flag("--garbage", o.ws.garbage, "Random bytes instead of an answer to the handshake")->group(faults);
    key_opt->needs(cli.get_option("--tls-cert"));
    cli.get_option("--tls-cert")->needs(key_opt);
    add_record_and_replay(cli, o);
}

// Call it once: the injected messages are appended, so a second call would send them twice. Their
// order is fixed by the lines below, whatever the order on the command line.
void finish_options(SimOptions& o) {
    o.ws.timing.update_interval = std::chrono::milliseconds(std::max(0LL, o.update_ms));
    o.ws.timing.afterhours_interval = std::chrono::milliseconds(std::max(0LL, o.afterhours_ms));
    o.ws.timing.ping_interval = std::chrono::milliseconds(std::max(0LL, o.ping_ms));
    // A WebSocket control frame carries at most 125 bytes of payload, so a longer text is cut: of
    // 200 bytes the first 125 are sent.
    if (o.ws_ping_set) o.ws.after_snapshot.push_back({Inject::Kind::ping, o.ws_ping.substr(0, 125)});
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one, and 0xFF occurs nowhere
    // in UTF-8.
    if (o.invalid_utf8) o.ws.after_snapshot.push_back({Inject::Kind::binary, "\xC3\x28 not UTF-8 \xFF"});
    if (o.undecodable) o.ws.after_snapshot.push_back({Inject::Kind::text, "this is no feed message"});
    // A valid ping padded to 16,777,217 bytes, so that only its size is unusual and not its
    // content.
    if (o.big_frame) o.ws.after_snapshot.push_back({Inject::Kind::text, padded_message((16u << 20) + 1)});
    // 67,108,865 bytes, with a further value of 1 MiB that the single-frame message above leaves
    // at its default.
    if (o.oversize) o.ws.after_snapshot.push_back({Inject::Kind::text, padded_message((64u << 20) + 1), 1u << 20});

    if (o.quic_port) o.quic.port = *o.quic_port;
    // The settings both servers share are copied from the WebSocket side, after the intervals
    // above are set, or QUIC would get the old timing. The injected messages and the WebSocket
    // faults are not copied; QUIC has its own.
    o.quic.host = o.ws.host;
    o.quic.market = o.ws.market;
    o.quic.snapshot = o.ws.snapshot;
    o.quic.timing = o.ws.timing;
    o.quic.flood_updates = o.ws.flood_updates;
    // Both servers get their own copy of the same source. Without --replay both stay as they were,
    // and connection_market then hands out the configured market instead of one with no symbols.
    if (!o.replay_file.empty()) o.ws.replay = o.quic.replay = ReplaySource{o.replay_file, o.speed};
}

}  // namespace varediz::sim
