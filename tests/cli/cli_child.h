// porvik-linktest as a child process in the test's working folder: its standard output and
// error go to files there, and the test waits for it, signals it and reads its exit status.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace porvik::test {

class CliChild
{
public:
    // Starts the program with args (without the program name); its standard output goes to
    // stdoutPath when given (e.g. /dev/full), else to a file that out() reads.
    explicit CliChild(const std::vector<std::string> &args, const std::string &stdoutPath = {});
    // Kills a child still running, so no test leaves one behind.
    ~CliChild();
    CliChild(const CliChild &) = delete;
    CliChild &operator=(const CliChild &) = delete;

    // Waits for the child to end by itself; false when it ran out of time (it is killed then).
    bool wait(std::chrono::milliseconds limit);
    void signal(int number);
    bool running();

    // The exit status, or -1 when it did not exit normally (killed by a signal).
    int exitStatus() const;
    std::string out() const; // standard output
    std::string err() const; // standard error

private:
    pid_t m_pid = -1;
    int m_status = 0;
    std::string m_outFile;
    std::string m_errFile;
};

// Runs the program to its end (at most limit) and returns the child, ended.
struct CliResult
{
    int status = -1;
    std::string out;
    std::string err;
    bool ended = false;
};
CliResult runCli(const std::vector<std::string> &args,
                 std::chrono::milliseconds limit = std::chrono::seconds(30),
                 const std::string &stdoutPath = {});

} // namespace porvik::test
