/*
 * Passes the arguments after the program name to runMonitorCli and returns its status.
 */
#include "cli/monitor_cli.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    return porvik::cli::runMonitorCli(args, stdout, stderr);
}
