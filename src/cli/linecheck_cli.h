// porvik-linktest's two-port mode: --tx and --rx (or --tx-port and --rx-port) name a port that
// sends and one that receives; the pattern is checked bit by bit at one rate or over a sweep,
// each direction judged and diagnosed on its own (linecheck/two_port_run.h).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace porvik::cli {

// The command line asks for the two-port mode.
bool wantsLineCheck(const std::vector<std::string> &args);
int runLineCheckCli(const std::vector<std::string> &args, std::FILE *out, std::FILE *err);
// The two-port options, for --help.
std::string lineCheckUsageText();

} // namespace porvik::cli
