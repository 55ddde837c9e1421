// Runs the handle_key checks on every input the fuzzer makes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "handle_key_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    varediz::fuzz::check_handle_key(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
