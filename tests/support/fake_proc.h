// A fake /proc in the test's folder: the kernel's list of tty drivers, and processes with a
// name and open descriptors (symbolic links, as /proc/<pid>/fd/<n> are).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace porvik::test {

class FakeProc
{
public:
    explicit FakeProc(std::filesystem::path root = "proc")
        : m_root(std::filesystem::absolute(root))
    {
        std::filesystem::create_directories(m_root / "tty");
        // The lines of /proc/tty/drivers for the devices the tests use.
        std::ofstream(m_root / "tty" / "drivers")
            << "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
               "serial               /dev/ttyS       4 64-111 serial\n"
               "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
               "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
               "usbserial            /dev/ttyUSB   188 0-511 serial\n"
               "acm                  /dev/ttyACM   166 0-255 serial\n";
    }

    std::string root() const { return m_root.string(); }

    // A process named name that holds target open as descriptor fd.
    void holder(int pid, const std::string &name, const std::string &target, int fd = 3)
    {
        const auto dir = m_root / std::to_string(pid);
        std::filesystem::create_directories(dir / "fd");
        std::ofstream(dir / "comm") << name << "\n";
        std::filesystem::create_symlink(std::filesystem::absolute(target),
                                        dir / "fd" / std::to_string(fd));
    }

    void exits(int pid) { std::filesystem::remove_all(m_root / std::to_string(pid)); }

private:
    std::filesystem::path m_root;
};

} // namespace porvik::test
