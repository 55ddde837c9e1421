#include <gtest/gtest.h>

#include <string>

#include "feed/utf8.hpp"

namespace varediz::feed {
namespace {

TEST(Utf8, AcceptsWellFormedText) {
    for (std::string text : {std::string(), std::string("plain ascii that runs past eight bytes"),
                             std::string("\0", 1), std::string("caf\xC3\xA9"), std::string("\xE2\x82\xAC"),
                             std::string("\xF0\x9F\x98\x80"), std::string("\xEF\xBF\xBF"),
                             std::string("\xF4\x8F\xBF\xBF"), std::string("\xED\x9F\xBF"),
                             std::string("long ascii run, then \xE6\x9D\xB1\xE4\xBA\xAC and more ascii")})
        EXPECT_TRUE(is_valid_utf8(text)) << text;
}

TEST(Utf8, RejectsMalformedText) {
    for (std::string text : {
             std::string("\x80"),                  // lone continuation byte
             std::string("\xC3"),                  // cut off
             std::string("abcdefgh\xC3"),          // cut off after a fast ASCII run
             std::string("\xC3\x28"),              // bad continuation
             std::string("\xC0\xAF"),              // overlong
             std::string("\xC1\xBF"),              // overlong
             std::string("\xE0\x80\xAF"),          // overlong
             std::string("\xED\xA0\x80"),          // surrogate
             std::string("\xF0\x8F\xBF\xBF"),      // overlong
             std::string("\xF4\x90\x80\x80"),      // above U+10FFFF
             std::string("\xF5\x80\x80\x80"),      // never valid lead byte
             std::string("\xFF"),
             std::string("\xE2\x82"),              // cut off
             std::string("ok\xF0\x9F\x98"),        // cut off
         })
        EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(text);
}

}  // namespace
}  // namespace varediz::feed
