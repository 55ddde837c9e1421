/*
 * Checks the recording format by writing small recordings into a temporary directory and reading
 * them back, both whole and damaged. One sample set of records feeds the round-trip and the
 * cut-file cases; helpers move raw file bytes so that a case can truncate or forge a file between
 * writer and reader. A reader is drained first and asked about a cut afterwards, since a cut is
 * met while reading. The remaining cases cover files refused on opening, a device with no space
 * left, and the URL reduction that keeps credentials out of a recording's source.
 */
#include <gtest/gtest.h>

#include <zstd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "sim/recording.hpp"
#include "temp_dir.hpp"

namespace varediz::sim {
namespace {

using std::chrono::microseconds;

struct TempDir : test_support::TempDir {
    TempDir() : test_support::TempDir("recording_test") {}
};

// Binary mode keeps the bytes exact, so sizes taken from the writer can be used as offsets into
// the result. A file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spill(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before a reader opens it. Truncation matters because the cut cases reuse one path for
    // contents of differing length.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<Record> read_all(RecordingReader& reader) {
    std::vector<Record> out;
    // Ends when next() returns false, which happens at a proper end and at a cut alike; callers
    // ask reader.cut() to tell the two apart.
    for (Record r; reader.next(r);) out.push_back(r);
    return out;
}

bool same(const Record& a, const Record& b) {
    // Yields a bool rather than using EXPECT_EQ on the payloads, so a mismatch does not print
    // three million bytes.
    return a.at == b.at && a.kind == b.kind && a.transport == b.transport && a.bytes == b.bytes;
}

// Texts a feed may carry or hold: not UTF-8, NUL bytes, nothing, and more than a compressor's block.
std::vector<Record> sample_records() {
    std::string large(3'000'000, '\0');
    // Fills the text with a fixed pattern, the same on each run: index 1 gives 7919 >> 3 = 989,
    // stored as the low byte 221.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 3);
    // Times ascend, and one message carries ws among quic records, so the transport has to be kept
    // per record and not taken from the header. The non-UTF-8 text is built with an explicit
    // length of 15, because a plain C string would stop at its NUL.
    return {
        {microseconds(0), RecordKind::connection_begin, Transport::quic, ""},
        {microseconds(1200), RecordKind::message, Transport::quic, R"({"type":"ping"})"},
        {microseconds(1300), RecordKind::message, Transport::quic, std::string("\xC3\x28 not UTF-8 \xFF\0x", 15)},
        {microseconds(1400), RecordKind::message, Transport::quic, ""},
        {microseconds(2'000'000), RecordKind::message, Transport::ws, large},
        {microseconds(2'500'000), RecordKind::connection_end, Transport::quic, ""},
    };
}

const RecordingHeader kHeader{1'767'500'000'123'456, Transport::quic, "quic://feed.example:4433"};

TEST(Recording, RecordsComeBackByteForByte) {
    TempDir dir;
    const auto records = sample_records();
    {
        // The inner scope destroys the writer before the file is read.
        RecordingWriter writer(dir.file("r"), kHeader);
        for (const Record& r : records) writer.write(r);
        writer.finish();
    }
    // The file starts with uncompressed text: 21 characters of magic, a line feed, the version
    // digit and another line feed make 24 bytes.
    EXPECT_EQ(slurp(dir.file("r")).substr(0, 24), "varediz-are recording\n1\n");
    RecordingReader reader(dir.file("r"));
    EXPECT_EQ(reader.header().start_unix_us, kHeader.start_unix_us);
    EXPECT_EQ(reader.header().transport, kHeader.transport);
    EXPECT_EQ(reader.header().source, kHeader.source);
    const auto back = read_all(reader);
    // Stops here on a wrong count, since the loop below indexes both vectors by the same i.
    ASSERT_EQ(back.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_TRUE(same(back[i], records[i])) << "record " << i;
    // The message dereferences cut() only when the expectation fails, which is when it holds a
    // value.
    EXPECT_FALSE(reader.cut()) << *reader.cut();
}

// A recorder that dies leaves a file cut anywhere after its last flush: each cut gives back the
// records before it, whole, and says the file was cut.
TEST(Recording, CutFileGivesItsWholeRecordsAndSaysSo) {
    TempDir dir;
    const auto records = sample_records();
    std::vector<std::size_t> flushed;  // the file's size after each record's flush
    {
        // finish() is left out on purpose: the file then ends as a dead recorder would leave it,
        // and even a cut at the last flush must be reported as a cut.
        RecordingWriter writer(dir.file("full"), kHeader);
        for (const Record& r : records) {
            writer.write(r);
            writer.flush();
            flushed.push_back(writer.file_bytes());
        }
    }
    const std::string full = slurp(dir.file("full"));
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < flushed.size(); ++i) {
        cuts.push_back(flushed[i]);
        // Besides each flush boundary, takes the point halfway to the next one, inside the
        // following record's bytes. Flushes at 100 and 140 would give cuts at 100, 120 and 140,
        // expecting 1, 1 and 2 records.
        if (i + 1 < flushed.size()) cuts.push_back((flushed[i] + flushed[i + 1]) / 2);
    }
    for (const std::size_t cut : cuts) {
        spill(dir.file("cut"), full.substr(0, cut));
        RecordingReader reader(dir.file("cut"));
        const auto back = read_all(reader);
        // Everything flushed before the cut is there.
        std::size_t expected = 0;
        while (expected < flushed.size() && flushed[expected] <= cut) ++expected;
        ASSERT_EQ(back.size(), expected) << "cut at " << cut;
        for (std::size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(same(back[i], records[i])) << "cut at " << cut;
        EXPECT_TRUE(reader.cut()) << "cut at " << cut;
    }
}

TEST(Recording, ForeignFilesAndUnknownVersionsAreRefusedNamingTheFile) {
    TempDir dir;
    {
        RecordingWriter writer(dir.file("good"), kHeader);
        writer.finish();
    }
    const std::string good = slurp(dir.file("good"));
    // The 64 bytes are only room for the output; the resize shrinks the string to the size
    // ZSTD_compress returns. The result is a valid zstd frame whose four bytes of content are too
    // few for a header, which sets it apart from the case that is not zstd at all.
    std::string compressed_junk(64, '\0');
    compressed_junk.resize(ZSTD_compress(compressed_junk.data(), compressed_junk.size(), "junk", 4, 1));
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "{\"type\":\"ping\"}\n"},
        {"magic cut short", "varediz-are rec"},
        {"version 2", "varediz-are recording\n2\n" + good.substr(24)},
        {"version missing", "varediz-are recording\n"},
        {"not zstd after the magic", "varediz-are recording\n1\nhello, this is no zstd at all"},
        {"no whole header", "varediz-are recording\n1\n" + compressed_junk},
    };
    for (const auto& c : cases) {
        // The case's name is part of the path, so finding the path in the error text also ties the
        // message to this very file.
        const std::string path = dir.file(std::string("foreign ") + c.what);
        spill(path, c.bytes);
        try {
            // Construction alone must throw; no record is asked for.
            RecordingReader reader(path);
            ADD_FAILURE() << c.what << ": read as a recording";
        } catch (const RecordingError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(Recording, AFullDiskIsAnErrorOfTheWriter) {
    try {
        // On Linux, writes to /dev/full fail with ENOSPC. Buffering may delay the failure, so
        // construction, the writes and finish() all stand inside the try, and any of them may be
        // the one that throws.
        RecordingWriter writer("/dev/full", kHeader);
        for (int i = 0; i < 1000; ++i) writer.write(microseconds(i), RecordKind::message, Transport::ws, "x");
        writer.finish();
        ADD_FAILURE() << "nothing failed";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOSPC);
    }
}

// The port and the brackets of an IPv6 host stay; user, path and query go, even when the query
// follows the host with no path between. A text without a scheme gives an empty source.
TEST(Recording, SourceKeepsNeitherPathNorQueryNorUser) {
    const struct {
        const char* url;
        const char* source;
    } cases[] = {
        {"wss://api.example.com/api/ws/scanner?api_key=k1", "wss://api.example.com"},
        {"ws://127.0.0.1:8765/api/ws/scanner?region=us&api_key=k1", "ws://127.0.0.1:8765"},
        {"ws://user:k1@host:80/x", "ws://host:80"},
        {"ws://[::1]:8765?api_key=k1", "ws://[::1]:8765"},
        {"quic://127.0.0.1:4433", "quic://127.0.0.1:4433"},
        {"no scheme", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(source_of(c.url), c.source) << c.url;
}

}  // namespace
}  // namespace varediz::sim
