// The key decoding fuzzer's corpus, replayed through its checks.
#include <gtest/gtest.h>

#include "key_input_check.hpp"
#include "replay.hpp"

namespace {

TEST(KeyInputCorpus, EveryInputDecodes) {
    varediz::fuzz::replay_corpus("key_input", varediz::fuzz::check_key_input);
}

}  // namespace
