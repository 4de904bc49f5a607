// What listening costs: 50 MB written into a pseudo-terminal as fast as it takes them, read by a
// listening link on its own thread (PortMode::Listen, PARMRK decoding), once plainly (the
// chunks counted and dropped: plain receive) and once through the bus monitor with its frames,
// Modbus pairing and an RTAC capture, in turn in the same run. The writer is a child process,
// so the CPU time counted (getrusage of this process: the link thread and the main thread) is
// the reader's alone. Each monitored run checks that the capture holds every byte once and in
// order (0xFF included). Reports CPU seconds per MB, MB/s and the ratio of the two; medians of
// the runs. Not a unit test.
//
//     bench_monitor [--runs 3] [--mb 50]
#include "link/link_events.h"
#include "link/link_thread.h"
#include "link/serial_link.h"
#include "monitor/bus_monitor.h"
#include "monitor/capture_writer.h"
#include "platform/serial_port.h"
#include "platform/wake_event.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace porvik;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBaud = 4000000;

uint8_t patternByte(uint64_t n)
{
    return uint8_t((n * 7 + n / 251) % 256);
}

class Settings final : public LinkSettings
{
public:
    int port() const override { return 1; }
    int baud() const override { return kBaud; }
    bool option(SendOption) const override { return false; }
};

class Reader final : public LinkEvents
{
public:
    explicit Reader(BusMonitor *monitor)
        : m_monitor(monitor)
    {
    }
    void received(const ShortString &bytes, const ReceiveStamp &stamp) override
    {
        raw += bytes.size();
        if (m_monitor)
            m_monitor->received(0, bytes, stamp);
    }
    std::uint64_t raw = 0; // as read, 0xFF doubled

private:
    BusMonitor *m_monitor;
};

double cpuSeconds()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Every byte of the capture's RTAC records, in order.
std::string capturedBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    std::string out;
    const auto u32 = [&file](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    for (std::size_t at = 0; at + 12 <= file.size();) {
        const std::uint32_t type = u32(at), length = u32(at + 4);
        if (length < 12 || at + length > file.size())
            break;
        if (type == 6) {
            const std::uint32_t captured = u32(at + 20);
            if (captured >= 12)
                out.append(file, at + 28 + 12, captured - 12);
        }
        at += length;
    }
    return out;
}

struct Result
{
    double cpu = 0;
    double seconds = 0;
    bool intact = true;
};

Result runOnce(bool monitored, std::uint64_t total)
{
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty");
    const std::string path = ::ttyname(slave);
    ::close(slave);

    MonitorConfig config;
    config.baud = kBaud;
    BusMonitor monitor(config);
    CaptureWriter capture;
    const std::string capturePath = "bench_monitor.pcapng";
    if (monitored) {
        capture.open({ capturePath, CaptureFormat::RtacSerial, 0, 0, { path } });
        monitor.setCapture(&capture);
    }
    Settings settings;
    SerialLink link(settings, [&path](int) {
        OpenResult r = openSerialPort(path, PortMode::Listen);
        r.device = path;
        return r;
    });
    link.setShowErrors(false);
    LinkThread thread(link);
    Reader reader(monitored ? &monitor : nullptr);
    WakeEvent wake;
    thread.addEvents(&reader);
    thread.setNotify([&wake](bool) { wake.raise(); });
    thread.start();
    thread.call([](SerialLink &l) { l.openPort(); });

    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    const pid_t writer = ::fork();
    if (writer == 0) {
        std::vector<uint8_t> block(65536);
        for (std::uint64_t n = 0; n < total;) {
            const std::size_t size = std::size_t(std::min<std::uint64_t>(block.size(), total - n));
            for (std::size_t i = 0; i < size; ++i)
                block[i] = patternByte(n + i);
            std::size_t done = 0;
            while (done < size) {
                const ssize_t w = ::write(master, block.data() + done, size - done);
                if (w <= 0)
                    ::_exit(1);
                done += std::size_t(w);
            }
            n += size;
        }
        ::pause(); // the slave's buffer is read before the master closes
        ::_exit(0);
    }
    std::uint64_t expected = 0; // raw bytes: each 0xFF doubled by PARMRK
    for (std::uint64_t n = 0; n < total; ++n)
        expected += patternByte(n) == 0xFF ? 2 : 1;
    std::vector<MonitoredFrame> frames;
    while (reader.raw < expected) {
        const int fd = wake.handle();
        Readiness ready;
        waitReadable(&fd, &ready, 1, std::chrono::milliseconds(5));
        wake.clear();
        const auto now = Clock::now();
        thread.deliver();
        monitor.poll(now, frames);
        frames.clear();
        capture.flush();
        if (Clock::now() - t0 > std::chrono::minutes(5))
            break;
    }
    monitor.finish(frames);
    capture.close();
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu = cpuSeconds() - cpu0;
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    thread.call([](SerialLink &l) { l.closePort(); });
    ::close(master);
    if (monitored) {
        const std::string got = capturedBytes(capturePath);
        r.intact = got.size() == total;
        for (std::uint64_t n = 0; r.intact && n < total; ++n)
            r.intact = uint8_t(got[n]) == patternByte(n);
        std::remove(capturePath.c_str());
    } else {
        r.intact = reader.raw == expected;
    }
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 3;
    double mb = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--mb") == 0)
            mb = std::atof(argv[i + 1]);
    }
    const auto total = std::uint64_t(mb * 1e6);
    std::vector<double> plainCpu, monitorCpu, plainRate, monitorRate;
    bool intact = true;
    for (int run = 0; run < runs; ++run) {
        const Result plain = runOnce(false, total);
        const Result monitored = runOnce(true, total);
        intact = intact && plain.intact && monitored.intact;
        plainCpu.push_back(plain.cpu / mb);
        monitorCpu.push_back(monitored.cpu / mb);
        plainRate.push_back(mb / plain.seconds);
        monitorRate.push_back(mb / monitored.seconds);
        std::printf("run %d: plain receive %.4f CPU s/MB (%.1f MB/s), monitor %.4f CPU s/MB "
                    "(%.1f MB/s), capture %s\n",
                    run + 1, plainCpu.back(), plainRate.back(), monitorCpu.back(),
                    monitorRate.back(),
                    monitored.intact ? "every byte once and in order" : "WRONG");
    }
    std::printf("median of %d runs, %.0f MB each: plain receive %.4f CPU s/MB (%.1f MB/s), monitor "
                "%.4f CPU s/MB (%.1f MB/s), monitor/plain %.2f\n",
                runs, mb, median(plainCpu), median(plainRate), median(monitorCpu),
                median(monitorRate), median(monitorCpu) / median(plainCpu));
    return intact ? 0 : 1;
}
