// Frames and response times against a responder on the far end of a pseudo-terminal, the way
// the program runs them: the link on its own thread sends each request (with or without "Wait
// TX Empty") and stamps what it reads; the frame split and the response timer
// (link/frame_split.h) run on this thread as the window's would. The responder notes the
// monotonic clock when it has read a request and when it writes the answer after a set delay;
// its turnaround (write less heard) is the truth each measured response time is held against.
// Every answer must come out as one frame of its own.
//
// Then the split's own cost: CPU seconds to split 1 MB arriving as 255-byte chunks every 10 ms
// (25.5 kB/s), against what the whole program costs per MB at that rate (--program-cpu, CPU
// seconds per MB measured by bench/receive.sh; 3.8 by default).
//
//     bench_frames [--runs 3] [--requests 200] [--baud 115200] [--no-wait-tx-empty]
//                  [--program-cpu 3.8]
#include "link/device_names.h"
#include "link/frame_split.h"
#include "link/link_events.h"
#include "link/link_thread.h"
#include "link/modbus_crc.h"
#include "link/serial_link.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace porvik;
using Clock = std::chrono::steady_clock;

namespace {

class Settings final : public LinkSettings
{
public:
    int baudRate = 115200;
    bool waitTxEmpty = true;
    int port() const override { return 3; }
    int baud() const override { return baudRate; }
    bool option(SendOption o) const override { return o == SendOption::WaitTXEmpty && waitTxEmpty; }
};

// On this thread, as the window's recorder: chunks into frames, sends into the timer.
class Recorder final : public LinkEvents
{
public:
    explicit Recorder(FrameGaps gaps) : splitter(gaps) { }
    void received(const ShortString &bytes, const ReceiveStamp &stamp) override
    {
        splitter.add(bytes, stamp, done);
        judge();
    }
    void sendStarted(const ShortString &, SendOptions) override
    {
        splitter.close(done);
        judge();
    }
    void sendFinished(const ShortString &, const SendOutcome &o) override
    {
        timer.transmitted(o.transmitted, o.transmittedReckoned, splitter.gaps().charTime);
        ++sends;
    }
    void judge()
    {
        for (const Frame &f : done)
            frames.push_back({ f, timer.answer(f) });
        done.clear();
    }
    struct Seen
    {
        Frame frame;
        std::optional<nanoseconds> response;
    };
    FrameSplitter splitter;
    ResponseTimer timer;
    std::vector<Frame> done;
    std::vector<Seen> frames;
    int sends = 0;
};

struct Turnaround
{
    Clock::time_point heard, written;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(std::ceil(p * double(v.size())) - 1))];
}

struct Result
{
    double p50 = 0, p99 = 0, max = 0; // |measured - responder's turnaround|, ms
    double bias = 0; // median of measured - turnaround, ms
    bool boundaries = false; // one frame per answer, each exactly the answer
    std::size_t frames = 0, answers = 0;
};

const std::string kRequest = withModbusCrc(std::string("\x01\x03\x00\x0A\x00\x02", 6));
const std::string kAnswer = withModbusCrc(std::string("\x01\x03\x04\x00\x2A\x00\x07", 7));

Result runOnce(int baud, bool waitTx, std::chrono::milliseconds delay, int requests)
{
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    termios tio {};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::tcgetattr(master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master, TCSANOW, &tio);
    const std::string device = name;

    Settings settings;
    settings.baudRate = baud;
    settings.waitTxEmpty = waitTx;
    SerialLink link(settings, [device](int) { return openDevice(device); });
    link.setShowErrors(false);
    Recorder recorder(defaultFrameGaps(baud));
    std::vector<Turnaround> turns;
    std::mutex turnsMutex;
    std::atomic<bool> quit { false };
    std::atomic<int> answered { 0 };
    std::thread responder([&] {
        std::string heard;
        char buffer[256];
        while (!quit) {
            pollfd p { master, POLLIN, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            const auto at = Clock::now();
            heard.append(buffer, std::size_t(n));
            while (heard.size() >= kRequest.size()) {
                heard.erase(0, kRequest.size());
                std::this_thread::sleep_until(at + delay);
                const auto w = Clock::now();
                if (::write(master, kAnswer.data(), kAnswer.size()) != ssize_t(kAnswer.size()))
                    continue;
                std::lock_guard lock(turnsMutex);
                turns.push_back({ at, w });
                ++answered;
            }
        }
    });

    std::mutex mutex;
    std::condition_variable wake;
    bool waiting = false;
    Result result;
    {
        LinkThread thread(link);
        thread.addEvents(&recorder);
        thread.setNotify([&](bool) {
            std::lock_guard lock(mutex);
            waiting = true;
            wake.notify_one();
        });
        thread.start();
        thread.call([](SerialLink &l) { l.openPort(); });
        if (!thread.isOpen())
            throw std::runtime_error("the link did not open " + device);

        const auto pump = [&](const std::function<bool()> &until, std::chrono::milliseconds most) {
            const auto end = Clock::now() + most;
            while (!until() && Clock::now() < end) {
                std::unique_lock lock(mutex);
                wake.wait_for(lock, std::chrono::milliseconds(2), [&] { return waiting; });
                waiting = false;
                lock.unlock();
                thread.deliver();
            }
        };
        for (int i = 0; i < requests; ++i) {
            thread.post([](SerialLink &l) { l.send(kRequest); });
            // The answer, then a frame gap of silence and a little before the next request.
            pump([&] { return answered.load() > i && recorder.splitter.hasOpenFrame(); },
                 delay + std::chrono::milliseconds(500));
            const auto settle = Clock::now() + std::chrono::milliseconds(3);
            pump([&] { return Clock::now() >= settle; }, std::chrono::milliseconds(10));
        }
        pump([] { return false; }, std::chrono::milliseconds(20));
        recorder.splitter.close(recorder.done);
        recorder.judge();
        thread.call([](SerialLink &l) { l.closePort(); });
    }
    quit = true;
    responder.join();
    ::close(master);
    ::close(slave);

    std::vector<double> errors, signedErrors;
    result.frames = recorder.frames.size();
    result.answers = turns.size();
    result.boundaries = recorder.frames.size() == turns.size();
    for (std::size_t i = 0; i < recorder.frames.size() && i < turns.size(); ++i) {
        const auto &seen = recorder.frames[i];
        if (seen.frame.bytes != kAnswer || !seen.response)
            result.boundaries = false;
        if (!seen.response)
            continue;
        const double truth
            = std::chrono::duration<double, std::milli>(turns[i].written - turns[i].heard).count();
        const double measured = std::chrono::duration<double, std::milli>(*seen.response).count();
        signedErrors.push_back(measured - truth);
        errors.push_back(std::abs(measured - truth));
    }
    result.p50 = percentile(errors, 0.5);
    result.p99 = percentile(errors, 0.99);
    result.max = percentile(errors, 1.0);
    result.bias = percentile(signedErrors, 0.5);
    return result;
}

double cpuSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds the split takes for 1 MB of 255-byte chunks 10 ms apart, each a frame of its own
// (the dearest case: every chunk ends one and starts one). 25.5 kB/s needs a line of at least
// 255000 baud, so it runs at 921600 whatever the responder's rate.
double splitCpuPerMb()
{
    constexpr int baud = 921600;
    const std::string chunk(255, 'x');
    constexpr int kMb = 1 << 20;
    const int chunks = kMb / 255 + 1;
    FrameSplitter splitter(defaultFrameGaps(baud));
    std::vector<Frame> done;
    Clock::time_point at {};
    std::size_t frames = 0;
    const double start = cpuSeconds();
    for (int i = 0; i < chunks; ++i) {
        at += std::chrono::milliseconds(10);
        splitter.add(chunk, { at, 255 }, done);
        for (const Frame &f : done)
            frames += checkModbusCrc(f.bytes) == CrcVerdict::Ok ? 0 : 1;
        done.clear();
    }
    const double used = cpuSeconds() - start;
    if (frames + 1 < std::size_t(chunks))
        std::printf("split: only %zu frames of %d chunks\n", frames, chunks);
    return used;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 3, requests = 200, baud = 115200;
    bool waitTx = true;
    double programCpu = 3.8;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--requests") == 0 && i + 1 < argc)
            requests = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--baud") == 0 && i + 1 < argc)
            baud = std::max(50, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-wait-tx-empty") == 0)
            waitTx = false;
        else if (std::strcmp(argv[i], "--program-cpu") == 0 && i + 1 < argc)
            programCpu = std::atof(argv[++i]);
    }
    std::printf("response time error: measured less the responder's turnaround, ms; %d baud, "
                "%s\n",
                baud, waitTx ? "Wait TX Empty on" : "end of transmission reckoned");
    std::printf("%-6s %4s %7s %8s %8s %8s %8s  %s\n", "delay", "run", "frames", "median", "p99",
                "max", "bias", "boundaries");
    try {
        for (const int ms : { 5, 20, 100 }) {
            std::vector<double> p50, p99, mx, bias;
            bool all = true;
            const int n = ms == 100 ? std::max(1, requests / 4) : requests;
            for (int run = 1; run <= runs; ++run) {
                const Result r = runOnce(baud, waitTx, std::chrono::milliseconds(ms), n);
                p50.push_back(r.p50);
                p99.push_back(r.p99);
                mx.push_back(r.max);
                bias.push_back(r.bias);
                all = all && r.boundaries;
                std::printf("%4dms %4d %7zu %8.3f %8.3f %8.3f %8.3f  %s (%zu answers)\n", ms, run,
                            r.frames, r.p50, r.p99, r.max, r.bias,
                            r.boundaries ? "every one found" : "NOT all found", r.answers);
                std::fflush(stdout);
            }
            std::printf("%4dms %4s %7s %8.3f %8.3f %8.3f %8.3f  %s\n", ms, "med", "",
                        percentile(p50, 0.5), percentile(p99, 0.5), percentile(mx, 0.5),
                        percentile(bias, 0.5), all ? "every run: every one found" : "NOT every run");
        }
        std::vector<double> cpu;
        for (int run = 0; run < std::max(runs, 5); ++run)
            cpu.push_back(splitCpuPerMb());
        const double split = percentile(cpu, 0.5);
        std::printf("split: %.4f CPU s per MB (median of %zu), %.2f %% of %.1f CPU s per MB\n",
                    split, cpu.size(), 100 * split / programCpu, programCpu);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_frames: %s\n", e.what());
        return 1;
    }
    return 0;
}
