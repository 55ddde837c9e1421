// The QUIC fuzzers' corpora, replayed through their checks: the reply line and the feed
// stream scripts.
#include <gtest/gtest.h>

#include "quic_reply_check.hpp"
#include "quic_stream_check.hpp"
#include "replay.hpp"

namespace {

using namespace varediz::fuzz;

TEST(QuicCorpus, ReplyLines) { replay_corpus("quic_reply", check_quic_reply); }

TEST(QuicCorpus, FeedStreamScripts) { replay_corpus("quic_stream", check_quic_stream); }

}  // namespace
