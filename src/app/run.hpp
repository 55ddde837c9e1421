#pragma once

namespace varediz::app {

// The whole program; returns the process status.
int run(int argc, char** argv);

}  // namespace varediz::app
