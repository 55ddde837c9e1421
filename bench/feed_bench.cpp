// Costs on the feed path, each next to a baseline in the same run:
//  - the UTF-8 check of binary, ping and pong payloads against a plain copy of the same bytes;
//  - the simulator writing a snapshot against Boost.JSON parsing it, so the simulator can feed
//    thousands of symbols faster than a client reads them;
//  - decoding alone of the 1,000-row updates that scripts/outside-figures floods the real
//    program with, the reference of its sustained feed rate.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "feed/frame_limit.hpp"
#include "base/utf8.hpp"
#include "model/message.hpp"
#include "sim/market.hpp"

namespace {

const std::string& snapshot_text() {
    static const std::string text = varediz::sim::Market(varediz::sim::MarketConfig{}).snapshot();
    return text;
}

// Mostly three-byte characters: the slow path of the check.
const std::string& cjk_text() {
    static const std::string text = [] {
        std::string t;
        while (t.size() < snapshot_text().size()) t += "東京エレクトロニクス株式会社 上海医药集团 ";
        return t;
    }();
    return text;
}

void copy(benchmark::State& state, const std::string& text) {
    std::string out(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(out.data(), text.data(), text.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void validate(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(varediz::utf8::is_valid(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CopySnapshot(benchmark::State& state) { copy(state, snapshot_text()); }
void BM_Utf8Snapshot(benchmark::State& state) { validate(state, snapshot_text()); }
void BM_CopyCjk(benchmark::State& state) { copy(state, cjk_text()); }
void BM_Utf8Cjk(benchmark::State& state) { validate(state, cjk_text()); }

// The frame watch sees every received byte; a message in 4 KiB frames is its busiest case.
void BM_FrameWatchSmallFrames(benchmark::State& state) {
    std::string stream = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
    const std::string payload(4096, 'x');
    char opcode = '\x01';  // a text message, then its continuations
    while (stream.size() < snapshot_text().size()) {
        stream += opcode;
        stream += std::string("\x7E\x10\x00", 3) + payload;
        opcode = '\x00';
    }
    for (auto _ : state) {
        varediz::feed::FrameWatch watch(16u << 20);
        benchmark::DoNotOptimize(watch.feed(reinterpret_cast<unsigned char*>(stream.data()), stream.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_SimWriteSnapshot(benchmark::State& state) {
    const varediz::sim::Market market(varediz::sim::MarketConfig{});
    for (auto _ : state) benchmark::DoNotOptimize(market.snapshot());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * snapshot_text().size()));
}

void BM_JsonParseSnapshot(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(snapshot_text()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * snapshot_text().size()));
}

// The simulator's updates as the feed-rate figure has them: 1,000 rows of a 100,000-symbol
// market, rows as arrays.
void BM_DecodeUpdate1000(benchmark::State& state) {
    static const std::vector<std::string> texts = [] {
        varediz::sim::Market market(varediz::sim::MarketConfig{.symbols = 100000, .positional_percent = 100});
        std::vector<std::string> out;
        for (int i = 0; i < 64; ++i) out.push_back(market.update(1000, 1.0));
        return out;
    }();
    std::size_t bytes = 0, next = 0;
    for (auto _ : state) {
        const std::string& text = texts[next++ % texts.size()];
        auto message = varediz::model::decode_message(text);
        if (!message) state.SkipWithError("an update did not decode");
        benchmark::DoNotOptimize(message);
        bytes += text.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_CopySnapshot);
BENCHMARK(BM_Utf8Snapshot);
BENCHMARK(BM_CopyCjk);
BENCHMARK(BM_Utf8Cjk);
BENCHMARK(BM_FrameWatchSmallFrames);
BENCHMARK(BM_SimWriteSnapshot);
BENCHMARK(BM_JsonParseSnapshot);
BENCHMARK(BM_DecodeUpdate1000);
