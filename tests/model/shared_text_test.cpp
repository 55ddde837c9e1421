#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "model/shared_text.hpp"

namespace {

using varediz::model::SharedText;

TEST(SharedText, ReadsAndComparesLikeAnOptionalText) {
    const SharedText nothing;
    const SharedText energy("Energy");
    EXPECT_FALSE(nothing);
    EXPECT_EQ(nothing, std::nullopt);
    EXPECT_EQ(nothing, std::optional<std::string>());
    EXPECT_FALSE(nothing == std::optional<std::string>(""));
    ASSERT_TRUE(energy);
    EXPECT_EQ(*energy, "Energy");
    EXPECT_EQ(energy->size(), 6u);
    EXPECT_EQ(energy, std::optional<std::string>("Energy"));
    EXPECT_EQ(energy, std::string("Energy"));
    EXPECT_FALSE(energy == "Energ");
    EXPECT_FALSE(energy == nothing);
    EXPECT_EQ(SharedText(""), std::optional<std::string>(""));
    EXPECT_EQ(std::optional<std::string>(energy), "Energy");
    const std::string with_nul("a\0b", 3);
    EXPECT_EQ(*SharedText(with_nul), with_nul);
}

TEST(SharedText, OneEntryPerTextDroppedWithItsLastHolder) {
    const std::size_t before = SharedText::distinct_count();
    {
        std::vector<SharedText> rows;
        for (int i = 0; i < 1000; ++i) rows.emplace_back(i % 2 ? "test text one" : "test text two");
        EXPECT_EQ(SharedText::distinct_count(), before + 2);
        EXPECT_EQ(&*rows[0], &*rows[998]);
        SharedText copy = rows[1];
        rows.clear();
        EXPECT_EQ(SharedText::distinct_count(), before + 1);
        EXPECT_EQ(copy, "test text one");
        SharedText moved = std::move(copy);
        EXPECT_FALSE(copy);  // NOLINT: a moved-from holder holds nothing
        EXPECT_EQ(moved, "test text one");
    }
    EXPECT_EQ(SharedText::distinct_count(), before);
    // A feed sending a new text on every row leaves nothing behind once the rows are gone.
    {
        std::vector<SharedText> rows;
        for (int i = 0; i < 5000; ++i) rows.emplace_back("test sector " + std::to_string(i));
        EXPECT_EQ(SharedText::distinct_count(), before + 5000);
    }
    EXPECT_EQ(SharedText::distinct_count(), before);
}

// Holders of the same few texts made, copied and dropped on several threads at once: every
// text reads back whole and nothing is left afterwards (run under ThreadSanitizer too).
TEST(SharedText, ThreadsShareAndDropTexts) {
    const std::size_t before = SharedText::distinct_count();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int round = 0; round < 2000; ++round) {
                const std::string text = "thread text " + std::to_string((round + t) % 3);
                SharedText a(text);
                SharedText b = a;
                SharedText c(text);
                ASSERT_EQ(*b, text);
                ASSERT_EQ(a, c);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(SharedText::distinct_count(), before);
}

}  // namespace
