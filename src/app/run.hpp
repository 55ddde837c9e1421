#pragma once

#include <cstddef>
#include <optional>

#include "term/terminal.hpp"

namespace varediz::app {

// Rows one PageUp or PageDown moves: terminal rows less the fixed lines, 20 when unknown.
std::size_t page_size(std::optional<term::Size> size);

// The whole program; returns the process status.
int run(int argc, char** argv);

}  // namespace varediz::app
