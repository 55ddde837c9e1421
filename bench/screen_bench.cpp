// One whole frame at 10,000 and 100,000 rows, next to a literal frame that copies, sorts and
// upper-cases everything. Compare the figures of one run as ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/store.hpp"
#include "model/views.hpp"
#include "reference_summary.hpp"
#include "reference_view.hpp"
#include "screen/screen.hpp"

namespace {

using varediz::model::AppState;
using varediz::model::SymbolRow;
using varediz::model::ScannerTab;
using varediz::term::Buffer;
namespace model = varediz::model;
namespace screen = varediz::screen;

constexpr std::uint16_t kWidth = 160, kHeight = 50;

// A market-like store: unique tickers, most rows with a name, a sector and a change, a few
// hundred distinct high-of-day counts, prices and volumes spread over orders of magnitude.
std::unique_ptr<AppState> make_state(std::size_t n) {
    auto state = std::make_unique<AppState>(50);
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    const char* sectors[] = {"Technology", "Healthcare", "Financial Services", "Consumer Cyclical", "Industrials",
                             "Communication Services", "Consumer Defensive", "Energy", "Basic Materials",
                             "Real Estate", "Utilities"};
    const char* words[] = {"Acme", "Global", "Blue", "River", "Nova", "Apex", "Summit", "Pacific", "Quantum", "Vertex",
                           "Silver", "Harbor", "Atlas", "Pioneer", "Crescent", "Beacon"};
    const char* suffixes[] = {"Inc.", "Corp.", "Holdings", "Therapeutics", "Group", "Ltd."};
    std::unordered_set<std::string> seen;
    state->rows.reserve(n);
    while (state->rows.size() < n) {
        std::string sym;
        const int len = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < len; ++i) sym.push_back(static_cast<char>('A' + rng() % 26));
        if (!seen.insert(sym).second) continue;
        SymbolRow r;
        r.sym = sym;
        if (unit(rng) < 0.9)
            r.name = std::string(words[rng() % 16]) + " " + words[rng() % 16] + " " + suffixes[rng() % 6];
        r.last = std::exp(3.0 + 1.3 * normal(rng));
        if (unit(rng) < 0.97) r.chg = 6.0 * normal(rng);
        r.vol = static_cast<std::int64_t>(std::exp(12.0 + 2.0 * normal(rng)));
        if (unit(rng) < 0.85) r.rvol = std::exp(0.6 * normal(rng));
        if (unit(rng) < 0.8) r.float_shares = static_cast<std::int64_t>(std::exp(17.0 + normal(rng)));
        if (unit(rng) < 0.75) r.gap = 4.0 * normal(rng);
        r.hod = r.last * (1.0 + std::fabs(0.03 * normal(rng)));
        r.hodc = unit(rng) < 0.7 ? 0u : static_cast<std::uint32_t>(1 + rng() % 30);
        r.dvol = r.last * static_cast<double>(r.vol);
        if (unit(rng) < 0.9) r.mcap = r.last * std::exp(18.0 + normal(rng));
        if (unit(rng) < 0.92) r.sector = sectors[rng() % 11];
        r.tc = r.vol / 120;
        r.vpm = r.vol / 390;
        state->rows.upsert(std::move(r));
    }
    return state;
}

const AppState& state_of(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<AppState>> cache;
    auto& slot = cache[n];
    if (!slot) slot = make_state(n);
    return *slot;
}

// ---- the literal frame: every list copied or collected in full and sorted in full ----

struct LiteralFrame {
    std::vector<SymbolRow> kept;  // the view's copies
    test_support::ReferenceSummary reference;
    screen::View view;
    model::Summary summary;
};

void literal_frame(const AppState& state, LiteralFrame& f, Buffer& buf) {
    f = LiteralFrame{};
    const auto& rows = state.rows;
    model::Summary& s = f.summary;
    for (const SymbolRow& r : rows) s.symbols += r.last > 0;
    for (const SymbolRow& r : rows) s.up += r.chg && *r.chg > 0;
    for (const SymbolRow& r : rows) s.down += r.chg && *r.chg < 0;

    // The header lists: every row collected, full stable sorts.
    f.reference = test_support::reference_summary(rows);
    const auto& ref = f.reference;
    for (std::size_t i = 0; i < std::min<std::size_t>(3, ref.sectors.size()); ++i)
        s.sectors.items[s.sectors.size++] = {ref.sectors[i].first, ref.sectors[i].second};
    for (std::size_t i = 0; i < std::min<std::size_t>(3, ref.leaders.size()); ++i)
        s.leaders.items[s.leaders.size++] = ref.leaders[i];
    s.hod_breaks = ref.hod.size();
    for (std::size_t i = 0; i < std::min<std::size_t>(3, ref.hod.size()); ++i) s.hod.items[s.hod.size++] = ref.hod[i];

    // The view: copies of the kept rows, every name upper-cased, a full stable sort, the cut.
    const ScannerTab& tab_def = varediz::model::kScannerTabTable[state.tab];
    const std::string query = varediz::model::to_upper(state.search);
    for (const SymbolRow& r : rows) {
        const std::string name_upper = r.name ? varediz::model::to_upper(*r.name) : std::string();
        if (tab_def.filter(r) && r.last > 0 && varediz::model::matches_search(query, r.sym, r.name, name_upper))
            f.kept.push_back(r);
    }
    std::stable_sort(f.kept.begin(), f.kept.end(),
                     [&](const SymbolRow& a, const SymbolRow& b) { return test_support::reference_before(state.tab, a, b); });
    if (f.kept.size() > state.max_rows) f.kept.resize(state.max_rows);
    for (const SymbolRow& r : f.kept) f.view.rows.push_back(&r);

    screen::render_screen(state, f.summary, f.view, buf);
}

bool same_frame(const Buffer& a, const Buffer& b) {
    for (std::uint16_t y = 0; y < a.height(); ++y)
        for (std::uint16_t x = 0; x < a.width(); ++x)
            if (!(a.at(x, y) == b.at(x, y))) return false;
    return true;
}

// ---- benchmarks ----

void BM_Frame(benchmark::State& bench) {
    const AppState& state = state_of(static_cast<std::size_t>(bench.range(0)));
    Buffer buf(kWidth, kHeight);
    {
        Buffer literal(kWidth, kHeight);
        LiteralFrame f;
        literal_frame(state, f, literal);
        screen::render_screen(state, buf);
        if (!same_frame(buf, literal)) bench.SkipWithError("the frame differs from the literal frame");
    }
    for (auto _ : bench) {
        buf.clear();
        screen::render_screen(state, buf);
        benchmark::DoNotOptimize(buf.at(0, 0));
    }
}

// Reads and writes more memory than the caches hold, so that the next frame finds the store
// where the program's next frame, 100 ms later, finds it: in memory, not in the caches.
void evict_caches() {
    static std::vector<std::uint64_t> junk((64u << 20) / sizeof(std::uint64_t));
    for (std::size_t i = 0; i < junk.size(); i += 8) junk[i] += i;
    benchmark::DoNotOptimize(junk.data());
}

// BM_Frame with the store out of the caches, as in the running program.
void BM_FrameCold(benchmark::State& bench) {
    const AppState& state = state_of(static_cast<std::size_t>(bench.range(0)));
    Buffer buf(kWidth, kHeight);
    for (auto _ : bench) {
        bench.PauseTiming();
        evict_caches();
        bench.ResumeTiming();
        buf.clear();
        screen::render_screen(state, buf);
        benchmark::DoNotOptimize(buf.at(0, 0));
    }
}

void BM_LiteralFrame(benchmark::State& bench) {
    const AppState& state = state_of(static_cast<std::size_t>(bench.range(0)));
    Buffer buf(kWidth, kHeight);
    LiteralFrame f;
    for (auto _ : bench) {
        buf.clear();
        literal_frame(state, f, buf);
        benchmark::DoNotOptimize(buf.at(0, 0));
    }
}

// The summaries and the drawing, with the table's view built once outside the loop.
void BM_FrameWithoutView(benchmark::State& bench) {
    const AppState& state = state_of(static_cast<std::size_t>(bench.range(0)));
    const screen::View view = screen::build_view(state);
    Buffer buf(kWidth, kHeight);
    for (auto _ : bench) {
        buf.clear();
        screen::render_screen(state, model::summarize(state.rows), view, buf);
        benchmark::DoNotOptimize(buf.at(0, 0));
    }
}

// The drawing alone: header lines, tab line, table window and footer.
void BM_Draw(benchmark::State& bench) {
    const AppState& state = state_of(static_cast<std::size_t>(bench.range(0)));
    const screen::View view = screen::build_view(state);
    const model::Summary summary = model::summarize(state.rows);
    Buffer buf(kWidth, kHeight);
    for (auto _ : bench) {
        buf.clear();
        screen::render_screen(state, summary, view, buf);
        benchmark::DoNotOptimize(buf.at(0, 0));
    }
}

void BM_SummaryCold(benchmark::State& bench) {
    const AppState& state = state_of(static_cast<std::size_t>(bench.range(0)));
    for (auto _ : bench) {
        bench.PauseTiming();
        evict_caches();
        bench.ResumeTiming();
        benchmark::DoNotOptimize(model::summarize(state.rows));
    }
}

void BM_Summary(benchmark::State& bench) {
    const AppState& state = state_of(static_cast<std::size_t>(bench.range(0)));
    for (auto _ : bench) benchmark::DoNotOptimize(model::summarize(state.rows));
}

// The floor for any pass over the store: read the fields the summaries need, nothing more.
void BM_PassFloor(benchmark::State& bench) {
    const AppState& state = state_of(static_cast<std::size_t>(bench.range(0)));
    for (auto _ : bench) {
        double sum = 0;
        std::size_t n = 0;
        for (const SymbolRow& r : state.rows) {
            sum += r.last + r.dvol + r.chg.value_or(0.0);
            n += r.hodc + r.sector.has_value();
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(n);
    }
}

void BM_View(benchmark::State& bench) {
    const AppState& state = state_of(static_cast<std::size_t>(bench.range(0)));
    for (auto _ : bench) benchmark::DoNotOptimize(screen::build_view(state));
}

BENCHMARK(BM_Frame)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
// Few iterations: each one first sweeps 64 MiB through the caches, outside the timing.
BENCHMARK(BM_FrameCold)->Arg(10'000)->Arg(100'000)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiteralFrame)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameWithoutView)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Draw)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Summary)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SummaryCold)->Arg(10'000)->Arg(100'000)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassFloor)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_View)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
