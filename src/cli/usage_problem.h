// What the command-line parsers throw inside themselves: one line for the user, naming the
// option, caught where the command line is read.
#pragma once

#include <string>

namespace porvik::cli {

struct UsageProblem
{
    std::string text;
};

// `option: "value" is not what; accepted`.
[[noreturn]] inline void failUsage(const std::string &option, const std::string &value,
                                   const std::string &what, const std::string &accepted)
{
    throw UsageProblem { option + ": \"" + value + "\" is not " + what + "; " + accepted };
}

} // namespace porvik::cli
