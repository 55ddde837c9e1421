// The key handler fuzzer's corpus, replayed through its checks: random stores, key sequences
// and frames.
#include <gtest/gtest.h>

#include "handle_key_check.hpp"
#include "replay.hpp"

namespace {

TEST(KeysCorpus, EveryKeySequenceKeepsTheViewFieldsSound) {
    varediz::fuzz::replay_corpus("handle_key", varediz::fuzz::check_handle_key);
}

}  // namespace
