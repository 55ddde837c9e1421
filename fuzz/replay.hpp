#pragma once

// Runs every committed corpus file of a fuzz target through the target's own checks, so the
// normal test run keeps what the fuzzer found. VAREDIZ_FUZZ_CORPUS names fuzz/corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"

namespace varediz::fuzz {

inline void replay_corpus(std::string_view target, void (*check)(std::string_view)) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(VAREDIZ_FUZZ_CORPUS) / target;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    EXPECT_FALSE(files.empty()) << dir;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        try {
            check(data);
        } catch (const CheckFailed& failed) {
            ADD_FAILURE() << path.filename().string() << ": " << failed.what();
        }
    }
}

}  // namespace varediz::fuzz
