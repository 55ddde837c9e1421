#include "base/hide_args.hpp"

#include <cstring>

namespace varediz {

void hide_option_values(int argc, char** argv, std::string_view option, const TakesValue& takes_value) {
    const auto hide = [](char* text) { std::memset(text, 'x', std::strlen(text)); };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return;
        if (!arg.starts_with('-')) continue;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            if (arg.substr(0, eq) == option) hide(argv[i] + eq + 1);
        } else if (i + 1 < argc && takes_value(arg)) {
            ++i;
            if (arg == option) hide(argv[i]);
        }
    }
}

}  // namespace varediz
