#pragma once

// The certification authority now lives with the simulator, which makes one on request.
#include "sim/pki.hpp"

namespace varediz::feed::fixtures {

using sim::make_test_pki;
using sim::TestPki;

}  // namespace varediz::feed::fixtures
