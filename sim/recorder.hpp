#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace varediz::sim {

struct RecorderConfig {
    std::string file;
    std::string from;                    // ws://, wss:// or quic://HOST:PORT
    std::optional<std::string> api_key;  // as the client takes it: ws query, or the QUIC auth line
    std::string ca_pem;                  // trusted besides the system's roots
    std::chrono::milliseconds reconnect_delay{5000};
    std::chrono::milliseconds idle_timeout{30000};  // QUIC
};

struct RecorderProgress {
    bool connected = false;
    std::uint64_t connections = 0, messages = 0, bytes = 0, file_bytes = 0;
};

// Records a feed with the client's own feed task on a runtime of its own, from the constructor
// on. Every text the client's handler would be given goes into the file with its time and a
// mark where each connection begins and ends.
class Recorder {
public:
    explicit Recorder(RecorderConfig config);  // throws when the file cannot be made
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Makes what was recorded so far readable from the file; call about once a second.
    void flush();
    RecorderProgress progress() const;
    // The file's error (a full disk), once one happened; nothing is recorded after it.
    std::optional<std::string> failure() const;
    // Stops the feed task and finishes the file (unless it failed); false when finishing failed.
    bool stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varediz::sim
