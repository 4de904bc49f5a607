// The command-line link test from arguments to exit status: read the options, open the
// device, run the frames, write the report, JSON and JUnit files, judge.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace porvik::cli {

// args without the program name. The plain-text report goes to out unless --report names a
// file; progress and every complaint go to err. Returns the exit status (cli_options.h).
int runLinkTestCli(const std::vector<std::string> &args, std::FILE *out, std::FILE *err);

} // namespace porvik::cli
