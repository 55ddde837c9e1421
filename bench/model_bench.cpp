// The model's hot paths: decoding a snapshot (against two general JSON parsers on the same
// text), the lock hold of applying messages, and building the scanner views.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <simdjson.h>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>

#include "model/message.hpp"
#include "model/views.hpp"

namespace {

using namespace varediz::model;

const char* const kWords[] = {"Global", "American", "First", "United", "Pacific", "Advanced", "Bio", "Energy",
                              "Micro", "Digital", "Capital", "Health", "Solar", "Quantum", "Federal", "Royal"};
const char* const kSuffixes[] = {"Inc.", "Corp", "Holdings", "Therapeutics", "Technologies", "Group", "Ltd",
                                 "Pharmaceuticals", "Bancorp", "Systems"};
// The accented letters are written as UTF-8 bytes. The third name is split into two literals
// because a hex escape takes every hex digit after it: "\x9fe" would swallow the e of "enbahn".
const char* const kForeign[] = {"Nestl\xc3\xa9 S.A.", "Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale",
                                "Stra\xc3\x9f" "enbahn AG", "\xc3\x98rsted A/S"};
const char* const kSectors[] = {"Technology", "Healthcare", "Financial Services", "Consumer Cyclical", "Energy",
                                "Industrials", "Basic Materials", "Communication Services", "Utilities", "Real Estate",
                                "Consumer Defensive"};

// A feed snapshot as the service sends it: realistic symbols, names and sectors, prices with
// decimals, some fields null.
std::string snapshot_text(std::size_t n, bool type_last = false) {
    // The fixed seed makes every call with the same n in one build return the same rows. type_last
    // draws nothing from the generator, so both layouts hold identical rows.
    std::mt19937_64 rng(7);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto chance = [&](double p) { return uniform(0, 1) < p; };
    auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
    // Symbols must be unique: the benchmarks count on n generated rows becoming n stored rows.
    std::unordered_set<std::string> used;
    // With type_last the decoder meets all the rows before it learns what kind of message they
    // belong to.
    std::string out = type_last ? "{\"symbols\":[" : "{\"type\":\"snapshot\",\"symbols\":[";
    char buf[1024];
    for (std::size_t i = 0; i < n; ++i) {
        std::string sym;
        // The length is drawn again on each retry, which is what lets the loop end. About a fifth
        // of the draws ask for one letter, but only 26 such symbols exist, 52 with ".B"; longer
        // lengths take up the rest.
        do {
            sym.clear();
            const std::size_t len = 1 + rng() % 5;
            for (std::size_t k = 0; k < len; ++k) sym += static_cast<char>('A' + rng() % 26);
            if (chance(0.02)) sym += ".B";
        } while (!used.insert(sym).second);
        // No word, name or sector in the lists holds a quote or a backslash, so they go into the
        // JSON text without escaping.
        std::string name = chance(0.02) ? pick(kForeign)
                                        : std::string(pick(kWords)) + " " + pick(kWords) + " " + pick(kSuffixes);
        const double last = uniform(0.5, 500);
        const double chg = uniform(-20, 20);
        const long long vol = static_cast<long long>(uniform(1e3, 1e8));
        // Gives "null" with probability p, else v in the given format. The caller has drawn v
        // already, so a null uses up a draw for its value too.
        auto opt = [&](double p, const char* fmt, double v) {
            char num[64];
            if (chance(p)) return std::string("null");
            std::snprintf(num, sizeof num, fmt, v);
            return std::string(num);
        };
        // The strings behind the c_str() calls are temporaries that live until the end of this
        // statement, so the pointers hold for the whole call. The values fit together: the high is
        // 1 to 1.1 times last, and dvol is last times vol, so 10.00 and 1,000 give 10000.00. mcap
        // is printed with an exponent, which puts that number form into the text too.
        std::snprintf(buf, sizeof buf,
                      "%s{\"sym\":\"%s\",\"name\":\"%s\",\"last\":%.2f,\"chg\":%s,\"vol\":%lld,\"rvol\":%s,"
                      "\"float\":%s,\"gap\":%s,\"hod\":%.2f,\"hodc\":%u,\"dvol\":%.2f,\"mcap\":%s,\"sector\":%s,"
                      "\"tc\":%lld,\"vpm\":%lld}",
                      i ? "," : "", sym.c_str(), name.c_str(), last, opt(0.05, "%.2f", chg).c_str(), vol,
                      opt(0.1, "%.2f", uniform(0.1, 12)).c_str(), opt(0.2, "%.0f", uniform(1e6, 1e10)).c_str(),
                      opt(0.1, "%.2f", uniform(-15, 15)).c_str(), last * uniform(1, 1.1),
                      static_cast<unsigned>(rng() % 40), last * static_cast<double>(vol),
                      opt(0.15, "%.3e", uniform(1e7, 3e12)).c_str(),
                      chance(0.1) ? "null" : ("\"" + std::string(pick(kSectors)) + "\"").c_str(),
                      static_cast<long long>(uniform(10, 5e5)), static_cast<long long>(uniform(10, 5e5)));
        out += buf;
    }
    out += type_last ? "],\"type\":\"snapshot\"}" : "]}";
    return out;
}

// Built on the first call and then kept, so the parsers compared below read the same bytes.
// Callers fetch it before their timed loop.
const std::string& snapshot_10k() {
    static const std::string text = snapshot_text(10000);
    return text;
}

const std::string& snapshot_100k() {
    static const std::string text = snapshot_text(100000);
    return text;
}

void BM_DecodeSnapshot(benchmark::State& state) {
    // Either way the text is a string of its own, made before the timing starts.
    const std::string text = state.range(0) ? snapshot_text(10000, true) : snapshot_10k();
    for (auto _ : state) {
        auto m = decode_message(text);
        // A decoder that gave up early would look fast, so a rejected text is reported as an
        // error.
        if (!m) state.SkipWithError("snapshot did not decode");
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeSnapshot)->ArgName("type_last")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BoostJsonParse(benchmark::State& state) {
    const std::string& text = snapshot_10k();
    // Each iteration builds the whole value tree and also frees it, since v dies at the end of the
    // loop body.
    for (auto _ : state) {
        auto v = boost::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BoostJsonParse)->Unit(benchmark::kMillisecond);

// Boost.JSON's parser with a handler that does nothing: the floor under any decoder built
// on it.
struct NullHandler {
    // basic_parser reads these four limits from its handler; the largest size_t amounts to no
    // limit.
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    using ec = boost::json::error_code;
    using sv = boost::json::string_view;
    // Returning true tells the parser to go on, so with this handler only the text itself can stop
    // a parse.
    bool on_document_begin(ec&) { return true; }
    bool on_document_end(ec&) { return true; }
    bool on_object_begin(ec&) { return true; }
    bool on_object_end(std::size_t, ec&) { return true; }
    bool on_array_begin(ec&) { return true; }
    bool on_array_end(std::size_t, ec&) { return true; }
    bool on_key_part(sv, std::size_t, ec&) { return true; }
    bool on_key(sv, std::size_t, ec&) { return true; }
    bool on_string_part(sv, std::size_t, ec&) { return true; }
    bool on_string(sv, std::size_t, ec&) { return true; }
    bool on_number_part(sv, ec&) { return true; }
    bool on_int64(std::int64_t, sv, ec&) { return true; }
    bool on_uint64(std::uint64_t, sv, ec&) { return true; }
    bool on_double(double, sv, ec&) { return true; }
    bool on_bool(bool, ec&) { return true; }
    bool on_null(ec&) { return true; }
    bool on_comment_part(sv, ec&) { return true; }
    bool on_comment(sv, ec&) { return true; }
};

void BM_BoostBasicParserNullHandler(benchmark::State& state) {
    const std::string& text = snapshot_10k();
    for (auto _ : state) {
        // A parser keeps its state after a document, so each iteration starts with a new one.
        boost::json::basic_parser<NullHandler> parser({});
        boost::json::error_code ec;
        // The false says that no more text follows, so a document cut short is an error and not a
        // pause.
        parser.write_some(false, text.data(), text.size(), ec);
        if (ec) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BoostBasicParserNullHandler)->Unit(benchmark::kMillisecond);

void BM_SimdjsonDomParse(benchmark::State& state) {
    const std::string& text = snapshot_10k();
    // simdjson may read a little past the end of its input and needs padding there. The padded
    // copy is made once, outside the timing.
    const simdjson::padded_string padded(text);
    // Reused across iterations, so its buffers are allocated once and later parses write into
    // them. doc points into this parser and holds only until the next parse.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc)) state.SkipWithError("simdjson failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonDomParse)->Unit(benchmark::kMillisecond);

// Precondition: the generated text decodes as a Snapshot. std::get throws if the message is of
// another kind.
std::vector<SymbolRow> decoded_rows(std::size_t n) {
    auto m = decode_message(snapshot_text(n));
    return std::move(std::get<Snapshot>(*m).symbols);
}

RowMap row_map(std::size_t n) {
    RowMap map;
    // The temporary vector lives for the whole loop, so its rows can be moved out one by one.
    for (SymbolRow& r : decoded_rows(n)) map.upsert(std::move(r));
    return map;
}

// The hold of the lock while a decoded 100,000-row snapshot replaces the rows.
void BM_SnapshotLockHold(benchmark::State& state) {
    auto store = make_store(50);
    store->state.rows = row_map(100000);
    // Both maps have the same size and the swap only trades them, so every iteration does equal
    // work with nothing to rebuild. The rows swapped out stay in fresh, and freeing them never
    // falls under the lock.
    RowMap fresh = row_map(100000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            std::lock_guard guard(store->mutex);
            store->state.rows.swap(fresh);
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_SnapshotLockHold)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The hold of the lock while an update of 1,000 rows goes into 100,000 stored rows. With
// new_rows 0 every row replaces a stored one (the steady state); with new_rows 100 or 1000
// that many of its symbols are new, so the row storage and the index must grow. The batch is
// prepared before the lock, as handle_message does.
void BM_UpdateLockHold(benchmark::State& state) {
    const auto new_rows = static_cast<std::size_t>(state.range(0));
    // The store takes the first 100,000 rows and the update the last 1,000, so new_rows sets the
    // overlap. With 100 there are 100,100 rows: the update covers indexes 99,100 to 100,099, of
    // which 900 are stored and 100 new. With 0 all 1,000 are stored, with 1000 none.
    const std::vector<SymbolRow> all = decoded_rows(100000 + new_rows);
    auto fill = [&](Store& store) {
        RowMap::Batch first(std::vector<SymbolRow>(all.begin(), all.begin() + 100000));
        store.state.rows.apply(first);
    };
    auto store = make_store(50);
    fill(*store);
    const auto update_begin = all.end() - 1000;
    RowMap::Batch batch({update_begin, all.end()});
    for (auto _ : state) {
        // Once applied, new symbols are no longer new, so these runs need a fresh store and batch
        // each time. With new_rows 0 the same pair serves every iteration.
        if (new_rows > 0) {
            state.PauseTiming();
            store = make_store(50);
            fill(*store);
            batch = RowMap::Batch({update_begin, all.end()});
            state.ResumeTiming();
        }
        // Must come after any refill, because it works against the rows now in the store, and
        // before the clock starts, because only the locked part is measured.
        store->state.rows.prepare(batch);
        const auto start = std::chrono::steady_clock::now();
        {
            std::lock_guard guard(store->mutex);
            store->state.rows.apply(batch);  // replaced rows go back into the batch
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_UpdateLockHold)->ArgName("new_rows")->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
// The iteration count is fixed because the measured time is tiny beside the rebuild of 100,000
// rows; left to choose, the library would run far more iterations to fill its time.
BENCHMARK(BM_UpdateLockHold)
    ->ArgName("new_rows")
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);

// Decoding and applying a whole 100,000-row snapshot, against decoding the same text alone.
void BM_DecodeSnapshot100k(benchmark::State& state) {
    const std::string& text = snapshot_100k();
    for (auto _ : state) {
        auto m = decode_message(text);
        if (!m) state.SkipWithError("snapshot did not decode");
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeSnapshot100k)->Unit(benchmark::kMillisecond);

void BM_HandleSnapshot(benchmark::State& state) {
    const std::string& text = snapshot_100k();
    // The store outlives the iterations: the first snapshot goes into an empty store, each later
    // one into a store already holding the same symbols.
    auto store = make_store(50);
    for (auto _ : state) handle_message(store, text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HandleSnapshot)->Unit(benchmark::kMillisecond);

std::size_t resident_bytes() {
    // statm counts in pages, total size first and resident size second. A failed open or read
    // gives 0.
    std::size_t pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu %zu", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// What a 100,000-row snapshot adds to the resident size of a fresh process, read from /proc
// after handle_message returns, so that buffers kept after the message count too. Runs
// before main in a copy of this program started with VAREDIZ_RESIDENT_FD set, which writes
// the bytes per row there and exits: what other benchmarks leave in the heap would hide
// part of it.
[[maybe_unused]] const bool kResidentChild = [] {
    // In an ordinary run the variable is unset and start-up goes straight on to main.
    const char* fd = std::getenv("VAREDIZ_RESIDENT_FD");
    if (!fd) return false;
    const std::string text = snapshot_text(100000);
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // as before the text's growth moved them
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    ::malloc_trim(0);
    // Read after the text is built and the free heap is trimmed, so the text counts in both
    // readings and cancels out. The store is still alive at the second reading.
    const std::size_t before = resident_bytes();
    auto store = make_store(50);
    handle_message(store, text);
    const double v = static_cast<double>(resident_bytes() - before) / static_cast<double>(store->state.rows.size());
    ::_exit(::write(std::atoi(fd), &v, sizeof v) == sizeof v ? 0 : 1);
}();

void BM_ResidentBytesPerRow(benchmark::State& state) {
    double per_row = 0;
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) state.SkipWithError("pipe failed");
        // The child executes this same program again to get a clean heap. The pipe's write end
        // stays open across the exec, and its number travels in the environment variable.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            ::setenv("VAREDIZ_RESIDENT_FD", std::to_string(fds[1]).c_str(), 1);
            ::execl("/proc/self/exe", "model_bench", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent has closed its own write end, so if the child dies without writing, this read
        // returns 0 instead of waiting forever.
        if (pid < 0 || ::read(fds[0], &per_row, sizeof per_row) != sizeof per_row) state.SkipWithError("child failed");
        ::close(fds[0]);
        ::waitpid(pid, nullptr, 0);
    }
    state.counters["bytes_per_row"] = per_row;
}
// One iteration is enough: the result is the counter, not the time.
BENCHMARK(BM_ResidentBytesPerRow)->Iterations(1)->Unit(benchmark::kMillisecond);

AppState& view_state(std::size_t n) {
    // Each state is filled once, by the first call that picks it, so a later call with another n
    // on the same side of 10,000 gets the rows already there. The states are shared between runs,
    // so a caller must set every view field it depends on.
    static AppState small(50), large(50);
    AppState& s = n <= 10000 ? small : large;
    if (s.rows.empty()) s.rows = row_map(n);
    return s;
}

// Args: tab, rows, search text or not, max_rows 50 or every row.
void BM_ScannerView(benchmark::State& state) {
    AppState& s = view_state(static_cast<std::size_t>(state.range(1)));
    s.tab = static_cast<std::size_t>(state.range(0));
    s.search = state.range(2) ? "ar" : "";
    s.max_rows = state.range(3) ? std::numeric_limits<std::size_t>::max() : 50;
    std::size_t shown = 0;
    for (auto _ : state) {
        auto view = scanner_view(s);
        shown = view.size();
        benchmark::DoNotOptimize(view);
    }
    state.counters["shown"] = static_cast<double>(shown);
    // Counts all stored rows, not those shown, so the rate tells how fast the store is gone
    // through.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.rows.size()));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * s.rows.size() * sizeof(SymbolRow)));
}
// Each list feeds the state.range of the same position, 64 combinations in all.
BENCHMARK(BM_ScannerView)
    ->ArgNames({"tab", "rows", "search", "all"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {10000, 100000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
