// porvik-monitor from arguments to exit status: open the ports to listen, run each link on its
// own thread, hand what they hear to the bus monitor, print the frames, write the capture,
// the report and the JSON.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace porvik::cli {

// args without the program name. Frame lines and (by default) the report go to out, unless
// the capture streams there; the listening line, warnings and complaints go to err.
int runMonitorCli(const std::vector<std::string> &args, std::FILE *out, std::FILE *err);

} // namespace porvik::cli
