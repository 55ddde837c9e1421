// Runs the QUIC URL checks on every input the fuzzer makes. Only the text is taken apart:
// a name lookup here would send queries to the network, so any attempt aborts the run.
#include <netdb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quic_url_check.hpp"

extern "C" int getaddrinfo(const char*, const char*, const addrinfo*, addrinfo**) { std::abort(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    varediz::fuzz::check_quic_url(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
