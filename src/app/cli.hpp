#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

namespace varediz::app {

struct Args {
    std::string url;
    std::size_t max_rows = 50;
    std::string protocol;
    std::string quic_url;
    std::optional<std::string> api_key;
};

// Either the settings, or the status to end with after help, version or a usage error has
// been written to `out` or `err`.
struct ParseResult {
    std::optional<Args> args;
    int exit_code = 0;
};

ParseResult parse_args(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// After a successful parse of the same arguments: overwrites the API key in them, so that the
// process's command line, which every user of the machine can read, no longer shows it.
void hide_api_key(int argc, char** argv);

}  // namespace varediz::app
