#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace varediz {

// Whether an option, named as written ("--url", "-p"), takes the next argument as its value.
using TakesValue = std::function<bool(std::string_view)>;

// Overwrites with 'x', length kept, every value that the command line gives to the long option
// `option` ("--name VALUE" or "--name=VALUE"), in the process's own argument memory: other users
// of the machine read that memory in /proc/PID/cmdline and in ps. The arguments are read as a
// parser of long options reads them: an argument that is exactly an option taking a value makes
// the next one its value, whatever that looks like, "--name=" gives the empty value (as
// varediz-are's parse reads it; CLI11 alone would take the next argument), and "--" ends the
// options. Short options joined in one argument ("-vp VALUE") are not taken apart. Call it after
// the parse, which must have copied the values it keeps.
void hide_option_values(int argc, char** argv, std::string_view option, const TakesValue& takes_value);

// The reading of a CLI11 command (`CLI::App`): an option takes a value when it needs one.
template <class Command>
TakesValue takes_value_of(const Command& cli) {
    return [&cli](std::string_view name) {
        const auto* opt = cli.get_option_no_throw(std::string(name));
        return opt != nullptr && opt->get_items_expected_min() > 0;
    };
}

}  // namespace varediz
