#include "app/cli.hpp"

#include <CLI/CLI.hpp>

#include <ostream>
#include <string_view>
#include <vector>

#include "base/hide_args.hpp"
#include "base/parse_int.hpp"
#include "base/utf8.hpp"
#include "base/version.hpp"
#include "feed/endpoints.hpp"

namespace varediz::app {

namespace {

// What the parser fills, before it becomes `Args`.
struct Values {
    std::string url = feed::kDefaultWsUrl;
    std::string max_rows_text = "50";
    std::string protocol = "ws";
    std::string quic_url = feed::kDefaultQuicUrl;
    std::string api_key;
    CLI::Option* key_opt = nullptr;
};

void define_command(CLI::App& cli, Values& v) {
    cli.set_help_flag("-h,--help", "Print help");
    cli.set_version_flag("-V,--version", std::string(kVersionText), "Print version");
    cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    cli.add_option("--url", v.url, "WebSocket URL (kelvane-api or direct market-scanner)")
        ->type_name("URL")
        ->capture_default_str();
    cli.add_option("--max-rows", v.max_rows_text)->type_name("MAX_ROWS")->capture_default_str();
    cli.add_option("--protocol", v.protocol, "Transport protocol: \"ws\" or \"quic\"")
        ->type_name("PROTOCOL")
        ->capture_default_str();
    cli.add_option("--quic-url", v.quic_url, "QUIC endpoint URL")->type_name("QUIC_URL")->capture_default_str();
    v.key_opt = cli.add_option("--api-key", v.api_key, "API key for kelvane-api authentication")
                    ->type_name("API_KEY");
}

}  // namespace

ParseResult parse_args(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App cli{"Terminal UI for Kelvane market scanner", "varediz-are"};
    Values v;
    define_command(cli, v);

    const auto usage_error = [&](const std::string& message) {
        err << "error: " << message << "\n\nUsage: varediz-are [OPTIONS]\n\nFor more information, try '--help'.\n";
        return ParseResult{std::nullopt, 2};
    };

    for (int i = 1; i < argc; ++i) {
        if (!utf8::is_valid(argv[i]))
            return usage_error("invalid UTF-8 was detected in one or more arguments");
    }

    // The parser reads "--opt=" as a missing value; an empty joined value is a value like any
    // other, so hand it over as a separate, empty argument.
    std::vector<std::string> words;
    for (int i = argc - 1; i >= 1; --i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--") && arg.ends_with("=") && arg.find('=') == arg.size() - 1) {
            words.emplace_back();
            words.emplace_back(arg.substr(0, arg.size() - 1));
        } else {
            words.emplace_back(arg);
        }
    }

    try {
        cli.parse(std::move(words));
    } catch (const CLI::CallForHelp&) {
        out << cli.help();
        return {std::nullopt, 0};
    } catch (const CLI::CallForAllHelp&) {
        out << cli.help("", CLI::AppFormatMode::All);
        return {std::nullopt, 0};
    } catch (const CLI::CallForVersion&) {
        out << kVersionText << '\n';
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }

    const char* reason = nullptr;
    auto max_rows = parse_unsigned(v.max_rows_text, UINT64_MAX, &reason);
    if (!max_rows)
        return usage_error("invalid value '" + v.max_rows_text + "' for '--max-rows <MAX_ROWS>': " + reason);

    Args args;
    args.url = std::move(v.url);
    args.max_rows = static_cast<std::size_t>(*max_rows);
    args.protocol = std::move(v.protocol);
    args.quic_url = std::move(v.quic_url);
    if (v.key_opt->count() > 0) args.api_key = std::move(v.api_key);
    return {std::move(args), 0};
}

void hide_api_key(int argc, char** argv) {
    CLI::App cli;
    Values v;
    define_command(cli, v);
    hide_option_values(argc, argv, "--api-key", takes_value_of(cli));
}

}  // namespace varediz::app
