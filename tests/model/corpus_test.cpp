// Replays the fuzzer's seed corpus: files named ok-* must decode, bad-* must not, each the
// same as the reference decoder has it, and every file goes through handle_message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/message.hpp"
#include "reference_decode.hpp"

namespace {

using namespace varediz::model;
namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DecodeCorpus, EverySeedDecodesAsItsNameSays) {
    const fs::path dir = VAREDIZ_DECODE_CORPUS;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::size_t files = 0;
    auto store = make_store(50);
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string name = entry.path().filename().string();
        const std::string text = read(entry.path());
        const auto message = decode_message(text);
        EXPECT_EQ(message, reference::decode(text)) << name;
        const bool decodes = message.has_value();
        if (name.starts_with("ok-")) {
            EXPECT_TRUE(decodes) << name;
        } else if (name.starts_with("bad-")) {
            EXPECT_FALSE(decodes) << name;
        }
        handle_message(store, text);
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
