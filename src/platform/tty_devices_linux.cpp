/*
 * Decides whether a path is a terminal and which other processes hold it, by reading the /proc and
 * /sys trees under roots the caller passes. inspectTtyDevice stats the node and looks its device
 * number up in the tty drivers table to tell a terminal from a pty. Its rdev then feeds
 * findTtyHolders, which stats each open descriptor of every other numbered process, and
 * describeHolders turns the result into one line of text. The two sysfs helpers resolve links
 * first, so an alias maps to the kernel's own node name.
 */
#include "platform/tty_devices_linux.h"

#include "platform/posix_calls.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace porvik {

namespace {

// Unknown means the drivers table could not be opened; NotTty means no line's major and minor
// range covered the device.
enum class Listing { Unknown, NotTty, Tty, PseudoTerminal };

// What /proc/tty/drivers says about the device number.
Listing listing(dev_t rdev, const std::string &procRoot)
{
    std::ifstream drivers(procRoot + "/tty/drivers");
    if (!drivers.is_open())
        return Listing::Unknown;
    const unsigned major = ::major(rdev);
    const unsigned minor = ::minor(rdev);
    std::string line;
    while (std::getline(drivers, line)) {
        std::istringstream fields(line);
        std::string name, path, range, type;
        unsigned driverMajor = 0;
        // Each line reads as name, node path, major, minor range and an optional type; lines with
        // fewer fields or another major are skipped before the range is parsed.
        if (!(fields >> name >> path >> driverMajor >> range) || driverMajor != major)
            continue;
        fields >> type;
        unsigned long first = 0, last = 0;
        // A range is "first-last" or one number: "64-111" gives 64 to 111, "5" gives just 5; an
        // unparsable range skips that line instead of failing the lookup.
        auto dash = range.find('-');
        try {
            first = std::stoul(range.substr(0, dash));
            last = dash == std::string::npos ? first : std::stoul(range.substr(dash + 1));
        } catch (const std::exception &) {
            continue;
        }
        if (minor >= first && minor <= last)
            return type.starts_with("pty") ? Listing::PseudoTerminal : Listing::Tty;
    }
    // Reached only when the file opened and no line matched, so the caller rejects the path.
    return Listing::NotTty;
}

bool allDigits(const std::string &text)
{
    return !text.empty()
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

int inspectTtyDevice(PosixCalls &calls, const std::string &path, const std::string &procRoot,
                     TtyDevice &device)
{
    struct stat st
    {
    };
    // errno is read right after the failed call, before anything else can overwrite it.
    if (calls.stat(path, st) != 0)
        return errno;
    // Checked before the table, so a regular file or directory is never opened.
    if (!S_ISCHR(st.st_mode))
        return ENOTTY;
    device.rdev = st.st_rdev;
    device.group = st.st_gid;
    switch (listing(st.st_rdev, procRoot)) {
    case Listing::NotTty:
        return ENOTTY;
    case Listing::PseudoTerminal:
        device.pseudoTerminal = true;
        break;
    case Listing::Unknown:
        // Unix98 pty slaves have majors 136 to 143.
        device.pseudoTerminal = ::major(st.st_rdev) >= 136 && ::major(st.st_rdev) <= 143;
        break;
    case Listing::Tty:
        break;
    }
    return 0;
}

std::vector<TtyHolder> findTtyHolders(PosixCalls &calls, dev_t rdev, const std::string &procRoot)
{
    namespace fs = std::filesystem;
    std::vector<TtyHolder> holders;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    // Errors from either iterator end that loop without throwing: an unreadable root gives no
    // holders, and a process whose fd directory is hidden or gone adds nothing.
    for (const fs::directory_entry &process : fs::directory_iterator(procRoot, error)) {
        const std::string pid = process.path().filename().string();
        if (!allDigits(pid) || pid == self)
            continue;
        // Other users' descriptors are hidden without privileges; those processes are skipped.
        std::error_code fdError;
        for (const fs::directory_entry &fd :
             fs::directory_iterator(process.path() / "fd", fdError)) {
            struct stat st
            {
            };
            // stat follows the descriptor link to its node, so the match is by device number and
            // catches every alias of the port.
            if (calls.stat(fd.path().string(), st) != 0 || !S_ISCHR(st.st_mode)
                || st.st_rdev != rdev)
                continue;
            TtyHolder holder;
            holder.pid = std::stoi(pid);
            // If comm cannot be read the name stays empty, which describeHolders shows as "a
            // process".
            std::ifstream comm(process.path() / "comm");
            std::getline(comm, holder.name);
            holders.push_back(holder);
            // One match per process is enough; further descriptors on the same device would add
            // duplicates.
            break;
        }
    }
    // Directory order is unspecified, so sorting by pid gives a stable listing.
    std::sort(holders.begin(), holders.end(),
              [](const TtyHolder &a, const TtyHolder &b) { return a.pid < b.pid; });
    return holders;
}

std::string ttyDriverName(const std::string &device, const std::string &sysRoot)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // canonical fails for a missing path, which gives an empty result.
    const fs::path resolved = fs::canonical(device, error);
    if (error)
        return {};
    const fs::path link
        = fs::path(sysRoot) / "class" / "tty" / resolved.filename() / "device" / "driver";
    const fs::path driver = fs::read_symlink(link, error);
    if (error)
        return {};
    return driver.filename().string();
}

std::string ttyLatencyTimerPath(const std::string &device, const std::string &sysRoot)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path resolved = fs::canonical(device, error);
    if (error)
        return {};
    return (fs::path(sysRoot) / "bus" / "usb-serial" / "devices" / resolved.filename()
            / "latency_timer")
        .string();
}

std::string describeHolders(const std::vector<TtyHolder> &holders)
{
    std::string text;
    for (const TtyHolder &holder : holders) {
        if (!text.empty())
            text += ", ";
        text += (holder.name.empty() ? "a process" : holder.name) + " (pid "
            + std::to_string(holder.pid) + ")";
    }
    return text;
}

} // namespace porvik
