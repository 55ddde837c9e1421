// Runs the ws_url checks on every input the fuzzer makes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ws_url_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    varediz::fuzz::check_ws_url(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
