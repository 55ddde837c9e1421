#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/optional_text.hpp"

namespace {

using varediz::model::OptionalText;

// Texts on both sides of the inside/outside boundary, with bytes a C string would stop at.
const std::vector<std::optional<std::string>>& cases() {
    static const std::vector<std::optional<std::string>> list = {
        std::nullopt,
        std::string(),
        "A",
        std::string("a\0b", 3),
        std::string(OptionalText::kInline - 1, 'x'),
        std::string(OptionalText::kInline, 'x'),
        std::string(OptionalText::kInline, 'y'),
        std::string(OptionalText::kInline + 1, 'x'),
        std::string(1000, 'z') + std::string(1, '\0'),
    };
    return list;
}

std::string describe(const std::optional<std::string>& t) { return t ? std::to_string(t->size()) + " bytes" : "nothing"; }

// Every text reads back byte for byte and compares as std::optional<std::string> compares,
// whether it is held inside or outside, and after being copied, moved and swapped.
TEST(OptionalText, HoldsAndComparesLikeStdOptional) {
    for (const auto& a : cases()) {
        SCOPED_TRACE(describe(a));
        const OptionalText x(a);
        EXPECT_EQ(x.has_value(), a.has_value());
        EXPECT_EQ(static_cast<bool>(x), a.has_value());
        if (a) {
            EXPECT_EQ(*x, *a);
        }
        EXPECT_EQ(static_cast<std::optional<std::string>>(x), a);
        for (const auto& b : cases()) {
            EXPECT_EQ(x == OptionalText(b), a == b) << describe(b);
            EXPECT_EQ(x == b, a == b) << describe(b);
            if (b) {
                EXPECT_EQ(x == *b, a == b) << describe(b);
            }
        }
        EXPECT_EQ(x == std::nullopt, !a);

        OptionalText copy = x;
        EXPECT_EQ(copy, a);
        OptionalText moved = std::move(copy);
        EXPECT_EQ(moved, a);
        EXPECT_FALSE(copy.has_value());  // NOLINT: moved from, holds nothing
        for (const auto& b : cases()) {
            OptionalText y(b);
            y.swap(moved);
            EXPECT_EQ(y, a);
            EXPECT_EQ(moved, b);
            moved = y;  // copy over whatever was there
            EXPECT_EQ(moved, a);
            y = std::move(moved);
            moved = y;
            EXPECT_EQ(y, a);
        }
    }
}

TEST(OptionalText, EmplaceAndResetReplaceWhatIsHeld) {
    for (const auto& a : cases()) {
        for (const auto& b : cases()) {
            if (!b) continue;
            OptionalText x(a);
            x.emplace(*b);
            EXPECT_EQ(x, b) << describe(a) << " then " << describe(b);
        }
        if (a && !a->empty()) {
            // By a part of what it holds, which replacing drops.
            OptionalText y(a);
            y.emplace((*y).substr(1));
            EXPECT_EQ(y, a->substr(1)) << describe(a);
        }
        OptionalText x(a);
        x.reset();
        EXPECT_FALSE(x);
        x = "after";
        EXPECT_EQ(x, "after");
        const OptionalText& same = x;
        x = same;
        EXPECT_EQ(x, "after");
    }
}

}  // namespace
