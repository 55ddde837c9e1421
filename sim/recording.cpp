/*
 * Writes and reads recordings: a plain-text magic and version line, then a zstd stream with a
 * header and the records, integers in little-endian order. The writer packs a record and sends it
 * through compress() and put() to the file; flush() makes everything before it decodable and
 * finish() ends the frame. The reader goes the other way: fill() decompresses into data_ until
 * enough bytes lie beyond taken_, and next() cuts one record from them. A stream that stops early
 * still yields its whole records, with the reason in cut_. The remaining functions summarize a
 * recording as text and reduce a URL to its source.
 */
#include "sim/recording.hpp"

#include <zstd.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

namespace varediz::sim {

namespace {

// Fixed part of a record: time (8), kind (1), transport (1), length (4).
constexpr std::size_t kRecordHead = 14;
// Fixed part of the header: start (8), transport (1), source length (2).
constexpr std::size_t kHeaderHead = 11;
// Larger messages are no feed message of either transport; a length beyond it is damage.
constexpr std::uint32_t kLongestRecord = std::uint32_t{1} << 30;
constexpr int kLevel = 3;

// Appends the low `bytes` bytes of value, lowest first, whatever the host's byte order: 0x0102 in
// 2 bytes becomes 02 01.
void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t get_le(const char* p, int bytes) {
    std::uint64_t value = 0;
    // The cast to unsigned char keeps a byte of 0x80 or more from sign-extending over the higher
    // bytes.
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return value;
}

// The reader casts raw file bytes to these enums, so a value may match no enumerator and has to
// pass here before it is used.
bool known(Transport t) { return t == Transport::ws || t == Transport::quic; }
// A range check: a kind added outside message to connection_end is refused until the range is
// widened.
bool known(RecordKind k) { return k >= RecordKind::message && k <= RecordKind::connection_end; }

}  // namespace

std::string_view transport_name(Transport t) { return t == Transport::quic ? "quic" : "ws"; }

struct RecordingWriter::Zstd {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ~Zstd() { ZSTD_freeCCtx(cctx); }
};

RecordingWriter::RecordingWriter(const std::string& path, const RecordingHeader& header)
    : z_(std::make_unique<Zstd>()), out_(ZSTD_CStreamOutSize()) {
    // Checked here because the member initializer of cctx cannot report a failed allocation.
    if (!z_->cctx) throw std::bad_alloc();
    ZSTD_CCtx_setParameter(z_->cctx, ZSTD_c_compressionLevel, kLevel);
    // Puts a checksum at the end of the frame, so that damage to the content shows up as a
    // decompression error in fill().
    ZSTD_CCtx_setParameter(z_->cctx, ZSTD_c_checksumFlag, 1);
    // O_TRUNC replaces an existing recording at this path.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
    std::string head(kRecordingMagic);
    head += std::to_string(kRecordingVersion) + "\n";
    // Goes to the file uncompressed, so that the reader can refuse a foreign file or another
    // version before it decompresses anything.
    put(head.data(), head.size());
    std::string fields;
    put_le(fields, static_cast<std::uint64_t>(header.start_unix_us), 8);
    put_le(fields, static_cast<std::uint8_t>(header.transport), 1);
    // The length field has two bytes, so a longer source is cut to 65,535 bytes to keep length and
    // text in agreement.
    const std::string_view source = std::string_view(header.source).substr(0, 0xFFFF);
    put_le(fields, source.size(), 2);
    fields += source;
    // Flushed at once, so that a recording broken off before its first record still has a readable
    // header.
    compress(fields, ZSTD_e_flush);
}

// Closes without finishing: unless finish() ran, the frame has no end and the reader reports the
// recording as cut.
RecordingWriter::~RecordingWriter() {
    if (fd_ >= 0) ::close(fd_);
}

// Does nothing after a failure or finish(). The 14-byte head and the message enter the same stream
// back to back, so "hello" takes 19 bytes before compression.
void RecordingWriter::write(std::chrono::microseconds at, RecordKind kind, Transport transport,
                            std::string_view bytes) {
    if (failed_ || finished_) return;
    record_.clear();
    put_le(record_, static_cast<std::uint64_t>(at.count()), 8);
    put_le(record_, static_cast<std::uint8_t>(kind), 1);
    put_le(record_, static_cast<std::uint8_t>(transport), 1);
    put_le(record_, bytes.size(), 4);
    // ZSTD_e_continue lets zstd hold data back for better compression; it may reach the file only
    // with a later write, flush() or finish().
    compress(record_, ZSTD_e_continue);
    compress(bytes, ZSTD_e_continue);
}

void RecordingWriter::flush() {
    if (!failed_ && !finished_) compress({}, ZSTD_e_flush);
}

void RecordingWriter::finish() {
    if (failed_ || finished_) return;
    compress({}, ZSTD_e_end);
    // Set only once the frame end is written; if compress() throws, failed_ is set instead.
    finished_ = true;
}

// Feeds `in` to zstd and writes out what it produces, one buffer at a time, until the mode's work
// is done.
void RecordingWriter::compress(std::string_view in, int mode) {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    for (;;) {
        ZSTD_outBuffer output{out_.data(), out_.size(), 0};
        const std::size_t left =
            ZSTD_compressStream2(z_->cctx, &output, &input, static_cast<ZSTD_EndDirective>(mode));
        if (ZSTD_isError(left)) {
            // Set before throwing, so that later calls add nothing to a broken stream.
            failed_ = true;
            throw std::runtime_error(std::string("compression failed: ") + ZSTD_getErrorName(left));
        }
        put(out_.data(), output.pos);
        // When continuing, the call is done once the input is consumed, at once for the empty
        // bytes of a connection mark. For flush and end, `left` counts what zstd still holds, so
        // the loop goes on until it is 0.
        const bool drained = mode == ZSTD_e_continue ? input.pos == input.size : left == 0;
        if (drained) return;
    }
}

// write() may take only part: if 60 of 100 bytes go out, the next round offers the other 40.
// file_bytes_ grows by what was really written, even if a later round fails.
void RecordingWriter::put(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            throw std::system_error(errno, std::generic_category());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        file_bytes_ += static_cast<std::uint64_t>(n);
    }
}

struct RecordingReader::Zstd {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    ~Zstd() { ZSTD_freeDCtx(dctx); }
    std::ifstream in;
    std::vector<char> buffer = std::vector<char>(ZSTD_DStreamInSize());
    // Declared after buffer, whose address it takes. Size and position are both 0, so the first
    // fill() reads from the file.
    ZSTD_inBuffer input{buffer.data(), 0, 0};
};

RecordingReader::RecordingReader(const std::string& path) : z_(std::make_unique<Zstd>()), path_(path) {
    if (!z_->dctx) throw std::bad_alloc();
    z_->in.open(path, std::ios::binary);
    if (!z_->in) throw RecordingError(path + ": cannot read it");
    std::string magic(kRecordingMagic.size(), '\0');
    z_->in.read(magic.data(), static_cast<std::streamsize>(magic.size()));
    // The count is checked too, since a file shorter than the magic leaves the rest of the string
    // as zeros.
    if (z_->in.gcount() != static_cast<std::streamsize>(magic.size()) || magic != kRecordingMagic)
        throw RecordingError(path + ": not a recording of varediz-are-sim");
    std::string version;
    // Stops after nine characters, so a file without a line feed is not read to its end. The line
    // feed is consumed, which leaves the file at the start of the compressed part.
    for (char c; version.size() <= 8 && z_->in.get(c) && c != '\n';) version += c;
    if (version != std::to_string(kRecordingVersion))
        throw RecordingError(path + ": a recording of version '" + version.substr(0, 8) +
                             "', which this simulator does not know (it reads version " +
                             std::to_string(kRecordingVersion) + ")");
    if (!fill(kHeaderHead)) throw RecordingError(path + ": the recording holds no whole header");
    const char* p = data_.data() + taken_;
    header_.start_unix_us = static_cast<std::int64_t>(get_le(p, 8));
    header_.transport = static_cast<Transport>(get_le(p + 8, 1));
    const std::size_t source = get_le(p + 9, 2);
    if (!known(header_.transport)) throw RecordingError(path + ": not a recording of varediz-are-sim");
    // The source length is known only now, so the whole header is asked for again, counted from
    // the same taken_: a 9-byte source needs 11 + 9 = 20 bytes.
    if (!fill(kHeaderHead + source)) throw RecordingError(path + ": the recording holds no whole header");
    header_.source.assign(data_.data() + taken_ + kHeaderHead, source);
    taken_ += kHeaderHead + source;
    cut_.reset();
}

RecordingReader::~RecordingReader() = default;

// Makes at least `want` bytes available from taken_ on, or returns false when the stream ends or
// breaks first; the bytes already decoded stay in data_. It may move data_, so pointers into it
// must be taken again afterwards.
bool RecordingReader::fill(std::size_t want) {
    std::vector<char> out(ZSTD_DStreamOutSize());
    while (data_.size() - taken_ < want) {
        if (at_end_) return false;
        // Drops consumed bytes only once they make up half the buffer, so that the rest is not
        // moved for every record.
        if (taken_ > 0 && taken_ >= data_.size() / 2) {
            data_.erase(0, taken_);
            taken_ = 0;
        }
        auto& input = z_->input;
        if (input.pos == input.size && !file_done_) {
            z_->in.read(z_->buffer.data(), static_cast<std::streamsize>(z_->buffer.size()));
            input = {z_->buffer.data(), static_cast<std::size_t>(z_->in.gcount()), 0};
            file_done_ = input.size == 0;
        }
        // At the end of the file the decompressor may still hold output: called until it gives none.
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        // Remembered to see whether the call made progress: one that takes and gives nothing can
        // return a hint for a next frame, which must not undo frame_done_.
        const std::size_t consumed = input.pos;
        const std::size_t rv = ZSTD_decompressStream(z_->dctx, &output, &input);
        if (ZSTD_isError(rv)) {
            at_end_ = true;
            cut_ = std::string("it is damaged (") + ZSTD_getErrorName(rv) + ")";
            continue;
        }
        // 0: a frame is complete. Another may follow (a file written on), which resets it.
        if (input.pos > consumed || output.pos > 0) frame_done_ = rv == 0;
        data_.append(out.data(), output.pos);
        if (file_done_ && output.pos == 0) {
            at_end_ = true;
            if (!frame_done_) cut_ = "it ends before its recorder finished it";
        }
    }
    return true;
}

bool RecordingReader::next(Record& record) {
    if (!fill(kRecordHead)) {
        // Leftover bytes too few for a head mean a record was begun. With none left, cut_ stays as
        // fill() set it, empty for a finished recording.
        if (data_.size() > taken_) cut_ = "it ends inside its last record";
        return false;
    }
    const char* p = data_.data() + taken_;
    const auto kind = static_cast<RecordKind>(get_le(p + 8, 1));
    const auto transport = static_cast<Transport>(get_le(p + 9, 1));
    const auto length = static_cast<std::uint32_t>(get_le(p + 10, 4));
    // Checked before the body is fetched, so that a damaged length does not make fill() gather
    // gigabytes.
    if (!known(kind) || !known(transport) || length > kLongestRecord) {
        cut_ = "it is damaged (a record of an unknown kind)";
        at_end_ = true;
        // There is no way to find the next record after this, so reading ends for good. With data_
        // empty, a further next() returns false and keeps this reason.
        data_.clear();
        taken_ = 0;
        return false;
    }
    if (!fill(kRecordHead + length)) {
        cut_ = "it ends inside its last record";
        return false;
    }
    // Taken again because fill() may have moved or reallocated data_.
    p = data_.data() + taken_;
    record.at = std::chrono::microseconds(static_cast<std::int64_t>(get_le(p, 8)));
    record.kind = kind;
    record.transport = transport;
    record.bytes.assign(p + kRecordHead, length);
    taken_ += kRecordHead + length;
    return true;
}

RecordingSummary summarize_recording(const std::string& path) {
    RecordingReader reader(path);
    RecordingSummary summary;
    summary.header = reader.header();
    Record r;
    while (reader.next(r)) {
        summary.last = r.at;
        switch (r.kind) {
        case RecordKind::connection_begin:
            // An end of -1 marks a connection still open; it stays so if the recording stops
            // before its end mark.
            summary.connections.push_back({r.at, std::chrono::microseconds(-1), r.transport, 0});
            break;
        case RecordKind::connection_end:
            // An end mark with no open connection is ignored.
            if (!summary.connections.empty() && summary.connections.back().end.count() < 0)
                summary.connections.back().end = r.at;
            break;
        case RecordKind::message:
            ++summary.messages;
            summary.bytes += r.bytes.size();
            // A message outside any connection mark still belongs to one.
            if (summary.connections.empty() || summary.connections.back().end.count() >= 0)
                summary.connections.push_back({r.at, std::chrono::microseconds(-1), r.transport, 0});
            ++summary.connections.back().messages;
            break;
        }
    }
    // Read after the loop, since the reader learns of a cut only on reaching it.
    summary.cut = reader.cut();
    return summary;
}

namespace {

std::string clock_text(std::int64_t unix_us) {
    const std::time_t seconds = static_cast<std::time_t>(unix_us / 1'000'000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char fraction[8];
    // Milliseconds within the second: 1,500,250,000 us is second 1500 and ".250".
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>((unix_us / 1000) % 1000));
    return std::string(text) + fraction;
}

// Skips the 11 characters of the date and the space after it.
std::string time_of_day(std::int64_t unix_us) { return clock_text(unix_us).substr(11); }

std::string seconds_text(std::chrono::microseconds t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(t.count()) / 1e6);
    return text;
}

}  // namespace

std::string describe(const RecordingSummary& s, const std::string& path) {
    std::ostringstream out;
    const std::int64_t start = s.header.start_unix_us;
    char zone[16] = "";
    {
        // The zone is that of the start, since daylight saving may change its name over the year.
        const std::time_t seconds = static_cast<std::time_t>(start / 1'000'000);
        std::tm local{};
        localtime_r(&seconds, &local);
        std::strftime(zone, sizeof zone, "%Z", &local);
    }
    out << "varediz-are-sim: replaying " << path << ": recorded from " << s.header.source << " at "
        << clock_text(start) << ' ' << zone << ", " << s.messages << " messages, " << s.bytes << " bytes, "
        << seconds_text(s.last) << '\n';
    for (std::size_t i = 0; i < s.connections.size(); ++i) {
        const RecordedConnection& c = s.connections[i];
        // A connection without an end mark is shown as lasting to the end of the recording, with
        // the last record's time as its end in seconds.
        out << "varediz-are-sim:   connection " << i + 1 << " (" << transport_name(c.transport) << "): "
            << time_of_day(start + c.begin.count()) << " to "
            << (c.end.count() < 0 ? std::string("the end of the recording") : time_of_day(start + c.end.count()))
            << " (" << seconds_text(c.begin) << " to " << seconds_text(c.end.count() < 0 ? s.last : c.end) << "), "
            << c.messages << " messages\n";
    }
    return out.str();
}

std::string source_of(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    const std::string_view rest = url.substr(scheme + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // user:password@ never goes into a file either.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string out(url.substr(0, scheme + 3));
    out += authority;
    return out;
}

}  // namespace varediz::sim
