#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varediz::sim {

// A recorded feed, as a file (the manual page describes the layout):
//   "varediz-are recording\n" and the version "1\n", in plain text; then one zstd stream of
//   the header (wall-clock start in microseconds since 1970, transport, source address) and
//   the records, each: microseconds since the start (monotonic), kind, transport, length,
//   bytes. Integers are little-endian.
// The stream is flushed about once a second as it is written, so a recorder that dies leaves
// everything up to its last flush readable.

constexpr std::string_view kRecordingMagic = "varediz-are recording\n";
constexpr unsigned kRecordingVersion = 1;

enum class Transport : std::uint8_t { ws = 1, quic = 2 };
enum class RecordKind : std::uint8_t { message = 1, connection_begin = 2, connection_end = 3 };

std::string_view transport_name(Transport t);

struct RecordingHeader {
    std::int64_t start_unix_us = 0;  // wall clock at the start
    Transport transport = Transport::ws;
    std::string source;  // scheme, host and port only: never a path or query, which may hold a key
};

struct Record {
    std::chrono::microseconds at{0};  // since the start of the recording
    RecordKind kind = RecordKind::message;
    Transport transport = Transport::ws;
    std::string bytes;  // a message's text, byte for byte; empty for the connection marks
};

// A file that cannot be read as a recording at all: not one, an unknown version, unreadable.
struct RecordingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes a recording as it goes. Errors of the file (a full disk) throw std::system_error;
// after one, the writer takes nothing more and the file holds what reached it before.
class RecordingWriter {
public:
    RecordingWriter(const std::string& path, const RecordingHeader& header);
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    void write(const Record& record) { write(record.at, record.kind, record.transport, record.bytes); }
    void write(std::chrono::microseconds at, RecordKind kind, Transport transport, std::string_view bytes);
    // Makes everything written so far decodable from the file.
    void flush();
    // Ends the stream; the writer takes nothing more.
    void finish();
    std::uint64_t file_bytes() const noexcept { return file_bytes_; }

private:
    void compress(std::string_view in, int mode);
    void put(const char* data, std::size_t size);

    struct Zstd;
    std::unique_ptr<Zstd> z_;
    int fd_ = -1;
    bool failed_ = false, finished_ = false;
    std::uint64_t file_bytes_ = 0;
    std::vector<char> out_;
    std::string record_;
};

// Reads a recording as a stream. The constructor reads the header and throws RecordingError for
// a file that is not a recording of a known version; a file cut short ends at its last whole
// record, and cut() then says so.
class RecordingReader {
public:
    explicit RecordingReader(const std::string& path);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    const RecordingHeader& header() const noexcept { return header_; }
    // The next whole record into `record`; false at the end.
    bool next(Record& record);
    // Once next() gave false: why the file ended before its stream did, if it did.
    const std::optional<std::string>& cut() const noexcept { return cut_; }

private:
    bool fill(std::size_t want);  // at least `want` decompressed bytes waiting, or false at the end

    struct Zstd;
    std::unique_ptr<Zstd> z_;
    std::string path_;
    RecordingHeader header_;
    std::string data_;  // decompressed, not yet taken
    std::size_t taken_ = 0;
    bool frame_done_ = false, file_done_ = false, at_end_ = false;
    std::optional<std::string> cut_;
};

// What a replay prints at its start: the recorded connections.
struct RecordedConnection {
    std::chrono::microseconds begin{0}, end{-1};  // end -1: the recording stops before it ends
    Transport transport = Transport::ws;
    std::size_t messages = 0;
};

struct RecordingSummary {
    RecordingHeader header;
    std::vector<RecordedConnection> connections;
    std::size_t messages = 0;
    std::uint64_t bytes = 0;
    std::chrono::microseconds last{0};
    std::optional<std::string> cut;
};

// Reads the whole file once. Throws RecordingError as RecordingReader does.
RecordingSummary summarize_recording(const std::string& path);
// The summary as lines for a person: the start, the source and one line per connection.
std::string describe(const RecordingSummary& summary, const std::string& path);

// The address part of a feed URL: "wss://host:443" of "wss://host/api/ws/scanner?api_key=k".
std::string source_of(std::string_view url);

}  // namespace varediz::sim
