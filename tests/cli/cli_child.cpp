/*
 * Starts the linktest program as a child process with standard input from /dev/null and standard
 * output and error sent to files, then tracks it by pid. running() reaps the child without
 * blocking and keeps its wait status. wait() polls running() until a deadline and kills the child
 * when the deadline passes. The destructor kills and reaps any child still alive. runCli chains
 * these steps (start, wait, read the status, read both files), and gChildren gives each child
 * distinct file names.
 */
#include "cli_child.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace porvik::test {

namespace {
// Shared by every child in the test process and counting from 1, so the first child writes
// cli-1.out and cli-1.err.
int gChildren = 0;
}

CliChild::CliChild(const std::vector<std::string> &args, const std::string &stdoutPath)
{
    const int n = ++gChildren;
    // A given stdoutPath redirects only standard output; standard error always goes to the
    // numbered file.
    m_outFile = stdoutPath.empty() ? "cli-" + std::to_string(n) + ".out" : stdoutPath;
    m_errFile = "cli-" + std::to_string(n) + ".err";
    std::vector<std::string> all { PORVIK_LINKTEST_EXE };
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of all, so all must stay alive until posix_spawn has returned.
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With standard input from /dev/null, a child that reads input sees end of file at once
    // instead of blocking.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, m_outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, m_errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const int error = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With m_pid at -1, running(), signal() and the destructor all leave the process alone.
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(error);
        m_pid = -1;
    }
}

CliChild::~CliChild()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &m_status, 0);
    }
}

bool CliChild::running()
{
    if (m_pid <= 0)
        return false;
    // WNOHANG returns the pid only once the child has ended. Clearing m_pid then keeps later calls
    // from waiting on a pid the system may reuse.
    if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
        m_pid = -1;
    return m_pid > 0;
}

bool CliChild::wait(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 5 ms, so the default 30 s limit allows up to about 6000 checks.
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Checks again because the child may have ended during the last sleep.
    if (!running())
        return true;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &m_status, 0);
    m_pid = -1;
    m_status = -1;
    return false;
}

void CliChild::signal(int number)
{
    if (m_pid > 0)
        ::kill(m_pid, number);
}

int CliChild::exitStatus() const
{
    // WIFEXITED is false for a child ended by a signal, such as the SIGKILL from wait(), so that
    // case gives -1.
    return m_status >= 0 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

std::string CliChild::out() const
{
    // A device path such as /dev/full is not a capture file, so there is nothing to read back.
    if (m_outFile.rfind("/dev/", 0) == 0)
        return {};
    return fileBytes(m_outFile);
}

std::string CliChild::err() const
{
    return fileBytes(m_errFile);
}

CliResult runCli(const std::vector<std::string> &args, std::chrono::milliseconds limit,
                 const std::string &stdoutPath)
{
    // The child has ended once wait() returns, so its destructor finds nothing left to kill.
    CliChild child(args, stdoutPath);
    CliResult result;
    result.ended = child.wait(limit);
    result.status = child.exitStatus();
    result.out = child.out();
    result.err = child.err();
    return result;
}

} // namespace porvik::test
