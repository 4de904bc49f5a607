// How well the link thread's receive stamps tell when bytes came: a writer on the far end of a
// pseudo-terminal notes the monotonic clock just before each write, and the link, on its own
// thread as the program runs it, stamps each chunk it reads (ReceiveStamp). A chunk's stamp
// says its last byte had arrived; its error is the stamp less the time that byte was written.
// In process, because the program writes its stamps nowhere. Not a unit test.
//
// Scenarios:
//   sparse  8 bytes every 20 ms, a polled device's answers
//   25k     255 bytes every 10 ms
//   921k    92 bytes every 1 ms, a 921600-baud line running continuously
// For each run: chunks read, the error's median, 99th percentile and maximum, stamps earlier
// than their bytes (none may be), and every byte once and in order; then the medians of the
// runs. With --bare, a plain poll() and read() loop on a thread of its own reads instead of the
// link, stamping the same way: what the pty and the machine allow, for reference.
//
//     bench_stamps [--runs 3] [--seconds 10] [--bare]
#include "link/device_names.h"
#include "link/link_events.h"
#include "link/link_thread.h"
#include "link/serial_link.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

using namespace porvik;

namespace {

using Clock = std::chrono::steady_clock;

// The n-th byte of the stream, so the reader can tell a lost or repeated one.
uint8_t patternByte(uint64_t n)
{
    return uint8_t((n * 7 + n / 251) % 256);
}

struct Scenario
{
    const char *name;
    std::size_t bytesPerWrite;
    std::chrono::microseconds every;
};

class FixedSettings final : public LinkSettings
{
public:
    int port() const override { return 3; }
    int baud() const override { return 921600; }
    bool option(SendOption) const override { return false; }
};

// What the link told of each chunk, on the watcher's (this program's main) thread.
class StampLog final : public LinkEvents
{
public:
    struct Chunk
    {
        uint64_t end = 0; // stream offset past its last byte
        Clock::time_point at;
    };

    void received(const ShortString &bytes, const ReceiveStamp &stamp) override
    {
        for (const char c : bytes) {
            if (inOrder && uint8_t(c) != patternByte(total))
                inOrder = false;
            ++total;
        }
        chunks.push_back({ total, stamp.at });
    }

    std::vector<Chunk> chunks;
    uint64_t total = 0;
    bool inOrder = true;
};

struct Write
{
    uint64_t end = 0; // stream offset past its last byte
    Clock::time_point at; // just before write()
};

struct Result
{
    std::size_t chunks = 0;
    double p50 = 0, p99 = 0, max = 0; // ms
    std::size_t early = 0; // stamps before their last byte was written
    bool complete = false;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(std::ceil(p * double(v.size())) - 1));
    return v[i];
}

double median(std::vector<double> v)
{
    return percentile(std::move(v), 0.5);
}

// Reads the pty's slave as bytes come, stamped as the link stamps them, into log (under mutex).
class BareReader
{
public:
    BareReader(const std::string &device, StampLog &log, std::mutex &mutex)
    {
        m_fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0)
            throw std::runtime_error("cannot open " + device);
        m_thread = std::thread([this, &log, &mutex] {
            uint8_t buffer[255];
            while (!m_quit) {
                pollfd p { m_fd, POLLIN, 0 };
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                for (;;) {
                    int held = 0;
                    ::ioctl(m_fd, FIONREAD, &held);
                    if (held <= 0)
                        break;
                    const ReceiveStamp stamp { Clock::now(), std::size_t(held) };
                    const ssize_t n = ::read(m_fd, buffer, std::min<std::size_t>(255, held));
                    if (n <= 0)
                        break;
                    std::lock_guard lock(mutex);
                    log.received(ShortString(reinterpret_cast<char *>(buffer), std::size_t(n)),
                                 stamp);
                }
            }
        });
    }
    ~BareReader()
    {
        m_quit = true;
        m_thread.join();
        ::close(m_fd);
    }

private:
    int m_fd = -1;
    std::atomic<bool> m_quit { false };
    std::thread m_thread;
};

Result runOnce(const Scenario &s, double seconds, bool bare)
{
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    termios tio {};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    const std::string device = name;

    FixedSettings settings;
    SerialLink link(settings, [device](int) { return openDevice(device); });
    link.setShowErrors(false);
    StampLog log;
    std::mutex mutex; // the link's notice
    std::mutex logMutex; // the bare reader's chunks
    std::condition_variable wake;
    bool waiting = false;
    Result result;
    {
        LinkThread thread(link);
        thread.addEvents(&log);
        thread.setNotify([&](bool) {
            std::lock_guard lock(mutex);
            waiting = true;
            wake.notify_one();
        });
        std::unique_ptr<BareReader> reader;
        if (bare) {
            reader = std::make_unique<BareReader>(device, log, logMutex);
        } else {
            thread.start();
            thread.call([](SerialLink &l) { l.openPort(); });
            if (!thread.isOpen())
                throw std::runtime_error("the link did not open " + device);
        }

        const auto count = std::size_t(seconds * 1e6 / double(s.every.count()));
        std::vector<Write> writes;
        writes.reserve(count);
        std::atomic<bool> written { false };
        std::thread writer([&] {
            std::vector<uint8_t> buffer(s.bytesPerWrite);
            uint64_t offset = 0;
            auto due = Clock::now() + std::chrono::milliseconds(100);
            for (std::size_t i = 0; i < count; ++i) {
                std::this_thread::sleep_until(due);
                due += s.every;
                for (std::size_t j = 0; j < buffer.size(); ++j)
                    buffer[j] = patternByte(offset + j);
                const auto at = Clock::now();
                std::size_t done = 0;
                while (done < buffer.size()) {
                    const ssize_t n = ::write(master, buffer.data() + done, buffer.size() - done);
                    if (n <= 0)
                        break;
                    done += std::size_t(n);
                }
                offset += done;
                writes.push_back({ offset, at });
            }
            written = true;
        });

        // Deliver as the window would, but at once: the stamps were taken on the link thread.
        auto quietSince = Clock::now();
        for (;;) {
            {
                std::unique_lock lock(mutex);
                wake.wait_for(lock, std::chrono::milliseconds(5), [&] { return waiting; });
                waiting = false;
            }
            std::lock_guard logLock(logMutex);
            const uint64_t before = log.total;
            if (!bare)
                thread.deliver();
            if (log.total != before)
                quietSince = Clock::now();
            if (written && (log.total >= writes.back().end
                            || Clock::now() - quietSince > std::chrono::seconds(2)))
                break;
        }
        writer.join();
        reader.reset();
        result.complete = log.inOrder && !writes.empty() && log.total == writes.back().end;

        std::vector<double> errors;
        errors.reserve(log.chunks.size());
        for (const StampLog::Chunk &c : log.chunks) {
            // The write that carried the chunk's last byte.
            const auto w = std::lower_bound(writes.begin(), writes.end(), c.end,
                                            [](const Write &a, uint64_t end) { return a.end < end; });
            if (w == writes.end())
                continue;
            const double ms = std::chrono::duration<double, std::milli>(c.at - w->at).count();
            if (ms < 0)
                ++result.early;
            errors.push_back(ms);
        }
        result.chunks = errors.size();
        result.p50 = percentile(errors, 0.5);
        result.p99 = percentile(errors, 0.99);
        result.max = percentile(errors, 1.0);
        if (!bare)
            thread.call([](SerialLink &l) { l.closePort(); });
    }
    ::close(master);
    ::close(slave);
    return result;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 3;
    double seconds = 10;
    bool bare = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bare") == 0)
            bare = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(1.0, std::atof(argv[++i]));
    }
    const Scenario scenarios[] = {
        { "sparse", 8, std::chrono::milliseconds(20) },
        { "25k", 255, std::chrono::milliseconds(10) },
        { "921k", 92, std::chrono::milliseconds(1) },
    };
    std::printf("stamp error: the stamp less the time its chunk's last byte was written, ms; "
                "read by %s\n",
                bare ? "a bare poll() and read() loop" : "the link thread");
    std::printf("%-6s %4s %8s %8s %8s %8s %6s  %s\n", "", "run", "chunks", "median", "p99", "max",
                "early", "bytes received");
    try {
        for (const Scenario &s : scenarios) {
            std::printf("%-6s load average %s\n", s.name, loadAverage().c_str());
            std::vector<double> p50, p99, max;
            bool allComplete = true;
            for (int run = 1; run <= runs; ++run) {
                const Result r = runOnce(s, seconds, bare);
                p50.push_back(r.p50);
                p99.push_back(r.p99);
                max.push_back(r.max);
                allComplete = allComplete && r.complete && r.early == 0;
                std::printf("%-6s %4d %8zu %8.3f %8.3f %8.3f %6zu  %s\n", s.name, run, r.chunks,
                            r.p50, r.p99, r.max, r.early,
                            r.complete ? "once, in order" : "NOT once and in order");
                std::fflush(stdout);
            }
            std::printf("%-6s %4s %8s %8.3f %8.3f %8.3f %6s  %s\n", s.name, "med", "", median(p50),
                        median(p99), median(max), "",
                        allComplete ? "every run: once, in order, none early" : "NOT every run");
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_stamps: %s\n", e.what());
        return 1;
    }
    return 0;
}
