/*
 * Checks the command line parser from the outside: which settings it returns, what it prints to
 * each stream and which exit code it sets. The tests go through parse(), which builds an argument
 * array behind a program name and captures both streams in a Run. A result holding args means the
 * program may start; without them the exit code tells help and version (0) from a usage error (2).
 * The last test also runs hide_api_key() on a writable copy of the same words and compares the
 * arguments left behind.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.hpp"

namespace {

using varediz::app::parse_args;
using varediz::app::ParseResult;

struct Run {
    ParseResult result;
    std::string out, err;
};

// Takes the words by value because the program name is put in front of them; the tests list just
// what follows it.
Run parse(std::vector<std::string> words) {
    words.insert(words.begin(), "varediz-are");
    std::vector<const char*> argv;
    // The pointers are collected after the insertion, which moves the strings and would leave
    // earlier pointers stale.
    for (auto& w : words) argv.push_back(w.c_str());
    std::ostringstream out, err;
    // The texts start empty and are filled in below, once the parser has finished writing to the
    // streams.
    Run run{parse_args(static_cast<int>(argv.size()), argv.data(), out, err), {}, {}};
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Without arguments the settings are the defaults, and the help names the same ones.
TEST(Cli, DefaultsWithoutArguments) {
    auto r = parse({});
    ASSERT_TRUE(r.result.args);
    const auto& a = *r.result.args;
    EXPECT_EQ(a.url, "wss://api.kelvane.com/api/ws/scanner");
    EXPECT_EQ(a.quic_url, "quic://api.kelvane.com:4433");
    EXPECT_EQ(a.protocol, "ws");
    EXPECT_EQ(a.max_rows, 50u);
    EXPECT_FALSE(a.api_key.has_value());
    const std::string help = parse({"--help"}).out;
    // The expected texts are built from the parsed defaults, so help and parser cannot drift apart
    // unnoticed. The key has no default, hence a space after its name where the others have an
    // equals sign.
    for (const std::string& shown : {"--url URL=" + a.url, "--max-rows MAX_ROWS=" + std::to_string(a.max_rows),
                                     "--protocol PROTOCOL=" + a.protocol, "--quic-url QUIC_URL=" + a.quic_url,
                                     std::string("--api-key API_KEY ")})
        EXPECT_NE(help.find(shown), std::string::npos) << shown;
}

TEST(Cli, AllOptionsSeparateAndJoined) {
    // Both spellings of an option are mixed in one call. The plus sign is accepted and dropped,
    // giving 7, while the protocol keeps the case it was typed in.
    auto r = parse({"--url", "ws://h/x", "--max-rows=+7", "--protocol=QUIC", "--quic-url", "quic://h:1",
                    "--api-key="});
    ASSERT_TRUE(r.result.args) << r.err;
    const auto& a = *r.result.args;
    EXPECT_EQ(a.url, "ws://h/x");
    EXPECT_EQ(a.max_rows, 7u);
    EXPECT_EQ(a.protocol, "QUIC");
    EXPECT_EQ(a.quic_url, "quic://h:1");
    // An empty key still counts as given, unlike the missing key in the defaults test.
    ASSERT_TRUE(a.api_key.has_value());
    EXPECT_EQ(*a.api_key, "");
}

TEST(Cli, MaxRowsValues) {
    struct Case {
        std::vector<std::string> words;
        bool ok;
        unsigned long long value;
        const char* reason;
    };
    // The limits are those of an unsigned 64-bit number: 18446744073709551615 is 2^64 - 1 and
    // passes, one more is too large. A lone plus sign has no digit after it and fails, and so does
    // a leading space, which is not skipped.
    const Case cases[] = {
        {{"--max-rows", "0"}, true, 0, nullptr},
        {{"--max-rows", "18446744073709551615"}, true, 18446744073709551615ull, nullptr},
        {{"--max-rows=-1"}, false, 0, "invalid digit found in string"},
        {{"--max-rows", "+"}, false, 0, "invalid digit found in string"},
        {{"--max-rows", "1_000"}, false, 0, "invalid digit found in string"},
        {{"--max-rows", " 5"}, false, 0, "invalid digit found in string"},
        {{"--max-rows", ""}, false, 0, "cannot parse integer from empty string"},
        {{"--max-rows="}, false, 0, "cannot parse integer from empty string"},
        {{"--max-rows", "18446744073709551616"}, false, 0, "number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.words);
        SCOPED_TRACE(c.words.back());
        if (c.ok) {
            // Must be an ASSERT, since the next line dereferences args; a failure here ends the
            // whole test, not just this case.
            ASSERT_TRUE(r.result.args) << r.err;
            EXPECT_EQ(r.result.args->max_rows, c.value);
        } else {
            EXPECT_FALSE(r.result.args);
            EXPECT_EQ(r.result.exit_code, 2);
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("--max-rows"), std::string::npos) << r.err;
        }
    }
}

TEST(Cli, UsageErrorsEndWithStatusTwoAndAHint) {
    // In order: an option given twice, an unknown option, a stray word, a missing value, then two
    // more repeats. A repeat is an error even though each value is valid alone.
    const std::vector<std::vector<std::string>> cases = {
        {"--url", "a", "--url", "b"}, {"--bogus"}, {"positional"}, {"--url"}, {"--api-key", "a", "--api-key", "b"},
        {"--max-rows", "1", "--max-rows", "2"},
    };
    for (const auto& words : cases) {
        auto r = parse(words);
        SCOPED_TRACE(words.front());
        EXPECT_FALSE(r.result.args);
        EXPECT_EQ(r.result.exit_code, 2);
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
        // Errors go to the error stream alone, so redirected output stays empty.
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(Cli, HelpShowsAboutOptionsAndDefaults) {
    for (const char* flag : {"-h", "--help"}) {
        auto r = parse({flag});
        // Help succeeds yet yields no args, so a caller has to look at args before it reads the
        // exit code.
        EXPECT_FALSE(r.result.args);
        EXPECT_EQ(r.result.exit_code, 0);
        for (const char* text : {"Terminal UI for Kelvane market scanner", "--url", "URL", "--max-rows", "MAX_ROWS",
                                 "50", "--protocol", "PROTOCOL", "Transport protocol: \"ws\" or \"quic\"",
                                 "--quic-url", "QUIC_URL", "QUIC endpoint URL", "--api-key", "API_KEY",
                                 "API key for kelvane-api authentication",
                                 "WebSocket URL (kelvane-api or direct market-scanner)", "Print help",
                                 "Print version"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

TEST(Cli, VersionShowsNumberAndRevision) {
    for (const char* flag : {"-V", "--version"}) {
        auto r = parse({flag});
        EXPECT_FALSE(r.result.args);
        EXPECT_EQ(r.result.exit_code, 0);
        // Searching backwards from position 0 can match at the very start and nowhere else. The
        // revision between the brackets is left unchecked, but the number has to follow the
        // program's version.
        EXPECT_EQ(r.out.rfind("0.9.15 (", 0), 0u) << r.out;
        EXPECT_TRUE(r.out.ends_with(")\n")) << r.out;
    }
}

TEST(Cli, InvalidUtf8ArgumentIsAUsageError) {
    // The byte 0xff occurs nowhere in valid UTF-8.
    auto r = parse({"--url", "ws://h/\xff"});
    EXPECT_FALSE(r.result.args);
    EXPECT_EQ(r.result.exit_code, 2);
}


// After a successful parse, exactly the bytes the parser took as the key are overwritten, length
// kept; everything else, the option names and other values alike, stays as it was.
TEST(Cli, HideApiKeyOverwritesOnlyTheKey) {
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> key;  // as the parser reads it
        std::vector<std::string> shown;  // the arguments afterwards
    };
    // The mask has one x per byte, not per character: the key with the accented letter has three
    // characters but four bytes, so four x.
    const Case cases[] = {
        {{"--api-key", "S3cret"}, "S3cret", {"--api-key", "xxxxxx"}},
        {{"--api-key=S3cret"}, "S3cret", {"--api-key=xxxxxx"}},
        {{"--api-key", ""}, "", {"--api-key", ""}},
        {{"--api-key="}, "", {"--api-key="}},
        {{"--api-key=a=b"}, "a=b", {"--api-key=xxx"}},
        {{"--api-key=--"}, "--", {"--api-key=xx"}},
        {{"--api-key", "cl\xc3\xa9"}, "cl\xc3\xa9", {"--api-key", "xxxx"}},
        // A key equal to another option's value: only the key's own copy goes.
        {{"--protocol", "same", "--api-key", "same"}, "same", {"--protocol", "same", "--api-key", "xxxx"}},
        {{"--url=same", "--api-key=same"}, "same", {"--url=same", "--api-key=xxxx"}},
        // The parser takes the argument after an option as its value, whatever it looks like.
        {{"--url", "--api-key", "--max-rows", "3"}, std::nullopt, {"--url", "--api-key", "--max-rows", "3"}},
        {{"--url", "--api-key", "--api-key", "k"}, "k", {"--url", "--api-key", "--api-key", "x"}},
        {{"--url", "--api-key=k"}, std::nullopt, {"--url", "--api-key=k"}},
        {{"--api-key", "--url", "--url", "ws://h"}, "--url", {"--api-key", "xxxxx", "--url", "ws://h"}},
        {{"--api-key", "--api-key=k"}, "--api-key=k", {"--api-key", "xxxxxxxxxxx"}},
        {{"--url", "--", "--api-key", "k"}, "k", {"--url", "--", "--api-key", "x"}},
        {{"--api-key", "k", "--"}, "k", {"--api-key", "x", "--"}},
        {{"--url=", "--api-key", "k"}, "k", {"--url=", "--api-key", "x"}},
        {{"--max-rows", "7"}, std::nullopt, {"--max-rows", "7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        auto r = parse(c.words);
        ASSERT_TRUE(r.result.args) << r.err;
        EXPECT_EQ(r.result.args->api_key, c.key);

        // hide_api_key() writes into the strings it is given, so it gets a copy and c.words stays
        // intact for comparison.
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), "varediz-are");
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        varediz::app::hide_api_key(static_cast<int>(argv.size()), argv.data());
        // Each string is rebuilt up to its terminating zero, so a key cut short or overrun by the
        // overwriting would show as a different length. The program name is skipped.
        const std::vector<std::string> shown(argv.begin() + 1, argv.end());
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(r.result.args->api_key, c.key) << "the settings keep their own copy";
    }
}

}  // namespace
