// A long run of the link and the main window's poll on a pseudo-terminal, the way a bench
// runs for hours: not a unit test, not run by ctest.
//
// 1. Sends with "Wait send chars" through a device that echoes everything it hears: every
//    echo must be accepted (no mismatch report), and the device must hear every byte once,
//    in order.
// 2. A device that writes a known pseudo-random stream as fast as the pty takes it, read by
//    MainWindow's poll handler called back to back: every byte must reach the panes once and in
//    order.
// 3. The same at the real pace, the 10 ms timer in the event loop.
// Memory (resident set, /proc/self/statm) is taken around each part; it may grow by the bytes
// the panes hold and little more.
//
//     soak [sends] [fast-MiB] [paced-KiB]       defaults: 100000 20 1024
#include "app/main_window.h"
#include "link/serial_link.h"
#include "controls/param_control.h"
#include "controls/stored_check_box.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/exe_path.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace porvik;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpuSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A known byte stream: xorshift32, so both ends can produce it independently.
class Sequence
{
public:
    explicit Sequence(uint32_t seed)
        : m_state(seed ? seed : 1)
    {
    }
    uint8_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return uint8_t(m_state >> 24);
    }
    void fill(uint8_t *out, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = next();
    }

private:
    uint32_t m_state;
};

// FNV-1a over a stream, to compare what was sent with what the device heard.
struct StreamHash
{
    uint64_t value = 14695981039346656037ull;
    uint64_t count = 0;
    void add(const uint8_t *data, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            value = (value ^ data[i]) * 1099511628211ull;
        count += n;
    }
};

struct Pty
{
    int master = -1;
    int slave = -1; // kept open so the line keeps its settings between opens
    std::string path;

    Pty()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(2);
        }
        path = name;
        for (int fd : { master, slave }) {
            termios tio {};
            ::tcgetattr(fd, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
};

// Writes all of data to a non-blocking descriptor unless stop is set.
bool writeAll(int fd, const uint8_t *data, std::size_t count, const std::atomic<bool> &stop)
{
    std::size_t done = 0;
    while (done < count && !stop) {
        const ssize_t n = ::write(fd, data + done, count - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p { fd, POLLOUT, 0 };
        ::poll(&p, 1, 50);
    }
    return done == count;
}

// The far end that hears itself: every byte read from the line goes straight back.
class EchoDevice
{
public:
    explicit EchoDevice(int master)
        : m_thread([this, master] { run(master); })
    {
    }
    ~EchoDevice() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    StreamHash heard;

private:
    void run(int master)
    {
        uint8_t buffer[4096];
        while (!m_stop) {
            pollfd p { master, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            heard.add(buffer, std::size_t(n));
            writeAll(master, buffer, std::size_t(n), m_stop);
        }
    }
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// A device that sends a known stream as fast as the line takes it.
class SourceDevice
{
public:
    SourceDevice(int master, uint32_t seed, uint64_t total)
        : m_thread([=, this] {
            Sequence sequence(seed);
            std::vector<uint8_t> block(4096);
            uint64_t left = total;
            while (left > 0 && !m_stop) {
                const std::size_t n = std::size_t(std::min<uint64_t>(block.size(), left));
                sequence.fill(block.data(), n);
                if (!writeAll(master, block.data(), n, m_stop))
                    break;
                left -= n;
            }
            m_written = total - left;
        })
    {
    }
    ~SourceDevice()
    {
        m_stop = true;
        join();
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    uint64_t written() const { return m_written; }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<uint64_t> m_written = 0;
    std::thread m_thread;
};

// Counts the link's error reports; the soak attaches no debug log.
class CountingLog final : public ErrorLog
{
public:
    bool accepts(int kind) const override { return kind == CommunicationError; }
    void add(int, const std::string &line) override
    {
        if (++errors <= 5)
            std::fprintf(stderr, "  link: %s\n", line.c_str());
    }
    long errors = 0;
};

// Boxes cannot be answered here: each is printed and answered Abort.
class PrintedBoxes final : public porvik::Dialogs
{
public:
    porvik::BoxAnswer warningAbortRetry(const std::string &text) override
    {
        std::fprintf(stderr, "  box: %s\n", text.c_str());
        ++shown;
        return porvik::BoxAnswer::Abort;
    }
    void errorBox(const std::string &text) override
    {
        std::fprintf(stderr, "  error box: %s\n", text.c_str());
        ++shown;
    }
    int shown = 0;
};

// Whether the panes hold exactly the stream of seed, total bytes long.
bool panesHoldStream(const ReceivedBytes &received, uint32_t seed, uint64_t total,
                     uint64_t &firstBad)
{
    firstBad = received.size();
    if (received.size() != total)
        return false;
    Sequence sequence(seed);
    std::vector<uint8_t> want(1 << 16), got(1 << 16);
    for (uint64_t pos = 0; pos < total; pos += want.size()) {
        const std::size_t n = std::size_t(std::min<uint64_t>(want.size(), total - pos));
        sequence.fill(want.data(), n);
        received.bytes().copy(pos, n, got.data());
        if (std::memcmp(want.data(), got.data(), n) != 0) {
            for (std::size_t i = 0; i < n; ++i)
                if (want[i] != got[i]) {
                    firstBad = pos + i;
                    break;
                }
            return false;
        }
    }
    return true;
}

void printMemory(long before, long after, std::size_t held)
{
    std::printf("  RSS before %ld KiB, after %ld KiB, growth %ld KiB; panes hold %zu KiB; "
                "growth beyond the panes %ld KiB\n",
                before, after, after - before, held / 1024, after - before - long(held / 1024));
}

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const long sends = argc > 1 ? std::atol(argv[1]) : 100000;
    const uint64_t fastBytes = uint64_t(argc > 2 ? std::atol(argv[2]) : 20) << 20;
    const uint64_t pacedBytes = uint64_t(argc > 3 ? std::atol(argv[3]) : 1024) << 10;

    // The settings go to a folder of the soak's own.
    std::string dir = (std::filesystem::temp_directory_path() / "porvik-soak-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    std::filesystem::current_path(dir);
    porvik::setExecutablePath(dir + "/porvik");

    porvik::Application app(argc, argv);
    PrintedBoxes boxes;
    porvik::setDialogs(&boxes);
    Pty pty;
    std::ofstream("porvik.ini") << "[Ports]\nCOM3=" << pty.path << "\n";
    bool failed = false;

    {
        MainWindow form;
        if (!form.linkWindow() || !form.linkWindow()->isOpen()) {
            std::fprintf(stderr, "the link did not open %s\n", pty.path.c_str());
            return 2;
        }
        CountingLog log;
        form.linkWindow()->linkThread().setErrorLog(&log);
        // The link sends on its own thread, one send at a time: the next goes once it is done.
        auto waitIdle = [&form] {
            while (form.linkWindow()->sending()) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            form.linkWindow()->deliverNow();
        };
        // Runs the window until its panes hold `bytes` or the time is up.
        auto runUntilPanesHold = [&form](uint64_t bytes, double seconds) {
            const auto start = Clock::now();
            while (form.received().size() < bytes && secondsSince(start) < seconds)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        };

        // ---- 1. Sends with the echo read back
        {
            form.linkWindow()->optionBox(SendOption::WaitSame)->setChecked(true);
            EchoDevice device(pty.master);
            Sequence sequence(1);
            StreamHash sent;
            long refused = 0;
            std::string data;
            const long rss0 = residentKiB();
            const double cpu0 = cpuSeconds();
            const auto start = Clock::now();
            for (long i = 0; i < sends; ++i) {
                data.resize(1 + sequence.next() % 255);
                sequence.fill(reinterpret_cast<uint8_t *>(data.data()), data.size());
                sent.add(reinterpret_cast<const uint8_t *>(data.data()), data.size());
                if (!form.linkWindow()->send(data))
                    ++refused;
                waitIdle();
            }
            const double wall = secondsSince(start);
            const double cpu = cpuSeconds() - cpu0;
            const long rss1 = residentKiB();
            device.stop();
            const bool heardAll
                = device.heard.count == sent.count && device.heard.value == sent.value;
            QCoreApplication::processEvents();
            const bool ok = refused == 0 && log.errors == 0 && heardAll && form.received().size() == 0;
            failed |= !ok;
            std::printf("1. %ld Sends with \"Wait send chars\", 1..255 bytes each (%.1f MB each "
                        "way)\n",
                        sends, double(sent.count) / 1e6);
            std::printf("  %.1f s, %.0f sends/s, %.2f MB/s each way, CPU %.1f s\n", wall,
                        double(sends) / wall, double(sent.count) / 1e6 / wall, cpu);
            std::printf("  false results %ld, error reports %ld, device heard %llu of %llu bytes "
                        "%s\n",
                        refused, log.errors, (unsigned long long)device.heard.count,
                        (unsigned long long)sent.count, heardAll ? "in order" : "NOT AS SENT");
            printMemory(rss0, rss1, 0);
            std::printf("  %s\n", ok ? "ok" : "FAILED");
            form.linkWindow()->optionBox(SendOption::WaitSame)->setChecked(false);
        }

        // Deliveries of what the link's thread read, as the panes take them.
        long polls = 0;
        QObject::connect(form.linkWindow(), &porvik::LinkWindow::delivered, [&polls] { ++polls; });

        // ---- 2. A flood read by the link's thread as it comes
        {
            form.clearPanes();
            QCoreApplication::processEvents();
            const long rss0 = residentKiB();
            const double cpu0 = cpuSeconds();
            const auto start = Clock::now();
            SourceDevice device(pty.master, 2, fastBytes);
            polls = 0;
            runUntilPanesHold(fastBytes, 600);
            const double wall = secondsSince(start);
            const double cpu = cpuSeconds() - cpu0;
            device.join();
            // Anything past the stream would show up here.
            const auto settle = Clock::now();
            while (secondsSince(settle) < 0.2)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            const long extra = long(form.received().size()) - long(fastBytes);
            const long rss1 = residentKiB();
            uint64_t firstBad = 0;
            const bool same = panesHoldStream(form.received(), 2, fastBytes, firstBad);
            const bool ok = same && extra == 0 && log.errors == 0;
            failed |= !ok;
            std::printf("2. %.1f MiB from a device writing as fast as the pty allows, read by "
                        "the link's thread\n",
                        double(fastBytes) / (1 << 20));
            std::printf("  %.2f s, %.2f MB/s, %ld deliveries (%.0f bytes each), CPU %.1f s\n", wall,
                        double(form.received().size()) / 1e6 / wall, polls,
                        double(form.received().size()) / double(polls), cpu);
            std::printf("  panes hold %llu bytes, %s; %ld bytes over; error reports %ld\n",
                        (unsigned long long)form.received().size(),
                        same ? "each once and in order" : "NOT THE STREAM", extra, log.errors);
            if (!same)
                std::printf("  first difference at byte %llu\n", (unsigned long long)firstBad);
            printMemory(rss0, rss1, form.received().memoryHeld());
            std::printf("  %s\n", ok ? "ok" : "FAILED");
        }

        // ---- 3. The same, smaller, counting the deliveries to the panes
        {
            form.clearPanes();
            QCoreApplication::processEvents();
            const long rss0 = residentKiB();
            const double cpu0 = cpuSeconds();
            const auto start = Clock::now();
            SourceDevice device(pty.master, 3, pacedBytes);
            polls = 0;
            runUntilPanesHold(pacedBytes, 300);
            const long ticks = std::max(polls, 1L);
            const double wall = secondsSince(start);
            const double cpu = cpuSeconds() - cpu0;
            device.join();
            const long rss1 = residentKiB();
            uint64_t firstBad = 0;
            const bool same = panesHoldStream(form.received(), 3, pacedBytes, firstBad);
            const bool ok = same && log.errors == 0;
            failed |= !ok;
            std::printf("3. %.0f KiB delivered to the panes at the screen's pace\n",
                        double(pacedBytes) / 1024);
            std::printf("  %.1f s, %ld deliveries (%.1f ms apart, %.0f bytes each), %.0f bytes/s, "
                        "CPU %.2f s (%.0f us per delivery)\n",
                        wall, ticks, wall * 1000 / double(ticks),
                        double(form.received().size()) / double(ticks),
                        double(form.received().size()) / wall, cpu, cpu * 1e6 / double(ticks));
            std::printf("  panes hold %llu bytes, %s; error reports %ld\n",
                        (unsigned long long)form.received().size(),
                        same ? "each once and in order" : "NOT THE STREAM", log.errors);
            printMemory(rss0, rss1, form.received().memoryHeld());
            std::printf("  %s\n", ok ? "ok" : "FAILED");
        }
        form.linkWindow()->linkThread().setErrorLog(nullptr);
    }

    porvik::setDialogs(nullptr);
    std::filesystem::current_path("/");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (boxes.shown)
        failed = true;
    std::printf("%s\n", failed ? "SOAK FAILED" : "soak passed");
    return failed ? 1 : 0;
}
