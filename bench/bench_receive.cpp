// End-to-end receive benchmark: the real program, under Xvfb on the xcb platform, reading a
// pseudo-terminal that this benchmark feeds with a known byte pattern. Not a unit test.
//
// For every run it starts a fresh Xvfb and a fresh program in a temporary run folder whose
// settings file maps COM3 to the pty's slave and names a capture file ([Receive] CaptureFile),
// the program's raw copy of every byte it received. Scenarios:
//   idle    nothing arrives (after 2 s of quiet): CPU as % of one core
//   25k     25.5 kB/s, 255 bytes every 10 ms
//   921k    92 kB/s, a 921600-baud line running continuously
//   fast    as fast as the pty accepts
// and for each: received bytes checked against the pattern (every byte once, in order), CPU
// seconds per MB received (utime + stime of /proc/PID/stat), throughput, resident memory growth
// per byte held (VmRSS), bytes the pty refused at their time (a real line would have lost
// them), and the event loop's answer time: the round trip of a _NET_WM_PING client message to
// the main window, which Qt's xcb platform answers by sending it on to the root window.
// Every figure is the median of the runs. bench/receive.sh installs what it needs, builds it
// and the program in Release and runs it:
//
//     bench_receive --program PATH [--runs 3] [--only idle,25k,921k,fast] [--seconds S]
//                   [--pattern text|binary] [--ping-ms 50] [--keep]
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what);
}

std::string errnoText(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// ---------------------------------------------------------------- the byte pattern

// A stream both ends produce independently. "text": lines of 64 bytes, a 10-digit line
// number, a blank, 51 printable characters that shift from line to line, CR LF. "binary":
// xorshift32 bytes, every value 0..255, so the text pane draws many boxed control codes.
class Pattern
{
public:
    explicit Pattern(bool binary)
        : m_binary(binary)
    {
    }

    void fill(uint8_t *out, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = next();
    }

private:
    uint8_t next()
    {
        if (m_binary) {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 17;
            m_state ^= m_state << 5;
            return uint8_t(m_state >> 24);
        }
        if (m_column == 0)
            makeLine();
        const uint8_t b = uint8_t(m_line[m_column]);
        m_column = (m_column + 1) % kLineLength;
        return b;
    }

    void makeLine()
    {
        std::snprintf(m_line.data(), m_line.size(), "%010llu ", (unsigned long long)m_lineNumber);
        for (std::size_t j = 11; j < kLineLength - 2; ++j)
            m_line[j] = char(32 + (m_lineNumber * 7 + j) % 95);
        m_line[kLineLength - 2] = '\r';
        m_line[kLineLength - 1] = '\n';
        ++m_lineNumber;
    }

    static constexpr std::size_t kLineLength = 64;
    bool m_binary;
    uint32_t m_state = 2463534242u;
    std::array<char, kLineLength + 1> m_line {};
    std::size_t m_column = 0;
    uint64_t m_lineNumber = 0;
};

// ---------------------------------------------------------------- processes

class Child
{
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    // Starts argv[0] (searched in PATH) in folder with the extra environment; stdout and stderr
    // go to logPath. keepFd stays open in the child.
    void start(const std::vector<std::string> &argv, const fs::path &folder,
               const std::map<std::string, std::string> &env, const fs::path &logPath,
               int keepFd = -1)
    {
        const pid_t pid = ::fork();
        if (pid < 0)
            fail(errnoText("fork"));
        if (pid == 0) {
            ::setpgid(0, 0);
            // Ends with the benchmark, however that ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::chdir(folder.c_str()) != 0)
                ::_exit(126);
            const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != keepFd)
                    ::close(fd);
            for (const auto &[key, value] : env)
                ::setenv(key.c_str(), value.c_str(), 1);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        m_pid = pid;
    }

    pid_t pid() const { return m_pid; }

    bool running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            ::usleep(10000);
        }
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// CPU time (utime + stime, all threads) and resident memory of a process.
struct ProcSample
{
    double cpuSeconds = 0;
    long rssKiB = 0;
};

ProcSample sampleProcess(pid_t pid)
{
    ProcSample s;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name may hold blanks; the fields after it start behind the last ')'.
    const auto paren = line.rfind(')');
    if (paren == std::string::npos)
        fail("cannot read /proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(line.substr(paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    s.cpuSeconds = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));

    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            s.rssKiB = std::stol(line.substr(6));
    return s;
}

// ---------------------------------------------------------------- X

class XServer
{
public:
    explicit XServer(const fs::path &folder)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            fail(errnoText("pipe"));
        m_server.start({ "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                         "1280x1024x24", "-nolisten", "tcp", "-noreset" },
                       folder, {}, folder / "xvfb.log", fds[1]);
        ::close(fds[1]);
        std::string number;
        char c;
        pollfd p { fds[0], POLLIN, 0 };
        while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            fail("Xvfb did not start; see " + (folder / "xvfb.log").string());
        m_display = ":" + number;
    }
    const std::string &display() const { return m_display; }

private:
    Child m_server;
    std::string m_display;
};

// A connection that finds the program's main window and pings it.
class XClient
{
public:
    explicit XClient(const std::string &display)
    {
        m_conn = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_conn))
            fail("cannot connect to X display " + display);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        m_wmPid = atom("_NET_WM_PID");
        m_protocols = atom("WM_PROTOCOLS");
        m_ping = atom("_NET_WM_PING");
        // Qt sends its answer to the root window, to the clients that listen for its structure.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_conn);
    }
    ~XClient() { xcb_disconnect(m_conn); }
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;

    int fd() const { return xcb_get_file_descriptor(m_conn); }

    // The viewable top-level window of pid whose name is title, or 0.
    xcb_window_t findWindow(pid_t pid, const std::string &title)
    {
        xcb_window_t found = 0;
        xcb_query_tree_reply_t *tree
            = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, m_root), nullptr);
        if (!tree)
            return 0;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            const xcb_window_t w = children[i];
            if (propertyNumber(w, m_wmPid) == uint32_t(pid)
                && property(w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY) == title && viewable(w))
                found = w;
        }
        free(tree);
        return found;
    }

    void sendPing(xcb_window_t window, uint32_t id)
    {
        xcb_client_message_event_t ev {};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = m_protocols;
        ev.data.data32[0] = m_ping;
        ev.data.data32[1] = id;
        ev.data.data32[2] = window;
        xcb_send_event(m_conn, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&ev));
        xcb_flush(m_conn);
    }

    // Calls answered(id) for every ping answer waiting.
    template<class F> void readAnswers(F answered)
    {
        while (xcb_generic_event_t *ev = xcb_poll_for_event(m_conn)) {
            if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *cm = reinterpret_cast<xcb_client_message_event_t *>(ev);
                if (cm->window == m_root && cm->type == m_protocols && cm->data.data32[0] == m_ping)
                    answered(cm->data.data32[1]);
            }
            free(ev);
        }
        if (xcb_connection_has_error(m_conn))
            fail("the X connection broke");
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 0, uint16_t(std::strlen(name)), name), nullptr);
        if (!r)
            fail(std::string("cannot intern ") + name);
        const xcb_atom_t a = r->atom;
        free(r);
        return a;
    }

    std::string property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
    {
        xcb_get_property_reply_t *r = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, w, prop, type, 0, 256), nullptr);
        std::string value;
        if (r) {
            value.assign(static_cast<const char *>(xcb_get_property_value(r)),
                         std::size_t(xcb_get_property_value_length(r)));
            free(r);
        }
        return value;
    }

    uint32_t propertyNumber(xcb_window_t w, xcb_atom_t prop)
    {
        const std::string v = property(w, prop, XCB_ATOM_CARDINAL);
        uint32_t n = 0;
        if (v.size() >= 4)
            std::memcpy(&n, v.data(), 4);
        return n;
    }

    bool viewable(xcb_window_t w)
    {
        xcb_get_window_attributes_reply_t *r = xcb_get_window_attributes_reply(
            m_conn, xcb_get_window_attributes(m_conn, w), nullptr);
        const bool result = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        free(r);
        return result;
    }

    xcb_connection_t *m_conn = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_wmPid = 0, m_protocols = 0, m_ping = 0;
};

// ---------------------------------------------------------------- one run of one scenario

// Bytes held back by the pty past their time after which a paced run stops writing.
constexpr uint64_t kGiveUpBytes = 1 << 20;
constexpr std::chrono::seconds kGiveUpAfter { 10 };

struct Scenario
{
    std::string name;
    double bytesPerSecond; // 0: as fast as the pty accepts
    double seconds; // how long bytes are written (for idle: how long nothing is)
};

struct Result
{
    uint64_t sent = 0;
    uint64_t received = 0;
    bool inOrder = true;
    std::string mismatch;
    double cpuSeconds = 0;
    double elapsed = 0; // first write to last byte received
    double rssGrowthKiB = 0;
    uint64_t refused = 0; // most bytes the pty held back past their time
    std::vector<double> pingsMs;

    double mb() const { return double(received) / 1e6; }
};

struct Options
{
    std::string program;
    int runs = 3;
    std::vector<std::string> only;
    std::optional<double> seconds;
    bool binary = false;
    int pingMs = 50;
    bool keep = false;
};

class Run
{
public:
    Run(const Options &options, const Scenario &scenario)
        : m_options(options)
        , m_scenario(scenario)
    {
        char tmpl[] = "/tmp/porvik-bench-XXXXXX";
        if (!::mkdtemp(tmpl))
            fail(errnoText("mkdtemp"));
        m_folder = tmpl;
    }
    ~Run()
    {
        m_program.stop();
        m_x.reset();
        m_server.reset();
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
        std::error_code ec;
        if (!m_options.keep)
            fs::remove_all(m_folder, ec);
    }

    Result go()
    {
        openPty();
        writeSettings();
        m_server = std::make_unique<XServer>(m_folder);
        m_x = std::make_unique<XClient>(m_server->display());
        const fs::path program = fs::absolute(m_options.program);
        m_program.start({ program.string() }, m_folder,
                        { { "DISPLAY", m_server->display() }, { "QT_QPA_PLATFORM", "xcb" } },
                        m_folder / "porvik.log");
        waitForWindow();
        // Let start-up work (first paints, font caches) finish before anything is measured.
        idleFor(2.0);
        return m_scenario.bytesPerSecond < 0 ? measureIdle() : stream();
    }

private:
    void openPty()
    {
        if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
            fail(errnoText("openpty"));
        termios tio {};
        ::tcgetattr(m_slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        char name[256];
        if (::ptsname_r(m_master, name, sizeof name) != 0)
            fail(errnoText("ptsname"));
        m_slavePath = name;
    }

    void writeSettings()
    {
        // The program reads the settings file named after itself.
        const std::string name = fs::path(m_options.program).stem().string() + ".ini";
        std::ofstream ini(m_folder / name);
        ini << "[Ports]\nCOM3=" << m_slavePath << "\n[Com485-Params]\nPort=3\nBaud=921600\n"
            << "[Receive]\nCaptureFile=capture.bin\n";
    }

    void waitForWindow()
    {
        const auto start = Clock::now();
        while (!(m_window = m_x->findWindow(m_program.pid(), "Porvik"))) {
            if (!m_program.running())
                fail("the program ended at start-up; see " + (m_folder / "porvik.log").string());
            if (secondsBetween(start, Clock::now()) > 20)
                fail("no window titled Porvik after 20 s");
            ::usleep(50000);
        }
    }

    // Reads and drops what the program sends back (nothing, unless something echoes).
    void drainMaster()
    {
        uint8_t buf[4096];
        while (::read(m_master, buf, sizeof buf) > 0) { }
    }

    void idleFor(double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            drainMaster();
            ::usleep(100000);
            if (!m_program.running())
                fail("the program ended; see " + (m_folder / "porvik.log").string());
        }
    }

    Result measureIdle()
    {
        Result r;
        const ProcSample before = sampleProcess(m_program.pid());
        const auto start = Clock::now();
        idleFor(m_scenario.seconds);
        const ProcSample after = sampleProcess(m_program.pid());
        r.elapsed = secondsBetween(start, Clock::now());
        r.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
        return r;
    }

    uint64_t captured() const
    {
        struct stat st
        {
        };
        return ::stat((m_folder / "capture.bin").c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    }

    Result stream()
    {
        Result r;
        const bool paced = m_scenario.bytesPerSecond > 0;
        Pattern writer(m_options.binary);
        std::vector<uint8_t> pending; // generated, not yet accepted by the pty
        std::size_t pendingAt = 0;
        std::map<uint32_t, Clock::time_point> pings;
        uint32_t nextId = 1;

        const ProcSample before = sampleProcess(m_program.pid());
        const auto start = Clock::now();
        const Clock::time_point writeEnd = start
            + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(m_scenario.seconds));
        auto nextPing = start;
        auto lastGrowth = start;
        uint64_t lastCaptured = 0;
        bool writing = true;

        for (;;) {
            const auto now = Clock::now();
            // Bytes the pty still holds back some seconds after the end are given up.
            if (writing && now >= writeEnd
                && (pendingAt == pending.size() || now >= writeEnd + kGiveUpAfter))
                writing = false;
            if (writing) {
                // Bytes due by now; as fast as the pty accepts, always one more buffer.
                uint64_t due = paced ? uint64_t(m_scenario.bytesPerSecond
                                                * secondsBetween(start, std::min(now, writeEnd)))
                                     : r.sent + 65536;
                if (!paced && now >= writeEnd)
                    due = r.sent + (pending.size() - pendingAt);
                const uint64_t generated = r.sent + (pending.size() - pendingAt);
                if (due > generated) {
                    pending.erase(pending.begin(), pending.begin() + long(pendingAt));
                    pendingAt = 0;
                    const std::size_t more = std::size_t(due - generated);
                    pending.resize(pending.size() + more);
                    writer.fill(pending.data() + pending.size() - more, more);
                }
                while (pendingAt < pending.size()) {
                    const ssize_t n
                        = ::write(m_master, pending.data() + pendingAt, pending.size() - pendingAt);
                    if (n <= 0) {
                        if (n < 0 && errno != EAGAIN && errno != EINTR)
                            fail(errnoText("write to the pty"));
                        break;
                    }
                    pendingAt += std::size_t(n);
                    r.sent += uint64_t(n);
                }
                if (paced)
                    r.refused = std::max<uint64_t>(r.refused, pending.size() - pendingAt);
                // A program this far behind a real line has lost bytes long ago; waiting for
                // it to catch up would only make the run longer.
                if (r.refused > kGiveUpBytes) {
                    writing = false;
                    pending.clear();
                    pendingAt = 0;
                }
            }
            drainMaster();

            if (now >= nextPing) {
                pings[nextId] = now;
                m_x->sendPing(m_window, nextId++);
                nextPing += std::chrono::milliseconds(m_options.pingMs);
            }
            m_x->readAnswers([&](uint32_t id) {
                auto it = pings.find(id);
                if (it != pings.end()) {
                    r.pingsMs.push_back(1000 * secondsBetween(it->second, Clock::now()));
                    pings.erase(it);
                }
            });

            const uint64_t got = captured();
            if (got != lastCaptured) {
                lastCaptured = got;
                lastGrowth = now;
            }
            if (!writing && got >= r.sent)
                break;
            if (!writing && secondsBetween(lastGrowth, now) > 10)
                break; // lost bytes: nothing more will come
            if (!m_program.running())
                fail("the program ended while receiving; see "
                     + (m_folder / "porvik.log").string());

            pollfd fds[2] = { { m_x->fd(), POLLIN, 0 }, { m_master, 0, 0 } };
            if (writing && pendingAt < pending.size())
                fds[1].events = POLLOUT;
            ::poll(fds, 2, 1);
        }
        const auto end = Clock::now();
        const ProcSample after = sampleProcess(m_program.pid());
        r.elapsed = secondsBetween(start, end);
        r.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
        r.rssGrowthKiB = double(after.rssKiB - before.rssKiB);
        // A ping still unanswered counts with the time it has waited.
        for (const auto &[id, sentAt] : pings)
            r.pingsMs.push_back(1000 * secondsBetween(sentAt, end));
        check(r);
        return r;
    }

    // Every byte once and in order: the capture equals the pattern's first bytes.
    void check(Result &r) const
    {
        std::ifstream in(m_folder / "capture.bin", std::ios::binary);
        Pattern expected(m_options.binary);
        std::vector<uint8_t> want(1 << 16);
        std::vector<char> got(1 << 16);
        uint64_t pos = 0;
        while (in) {
            in.read(got.data(), std::streamsize(got.size()));
            const std::size_t n = std::size_t(in.gcount());
            if (n == 0)
                break;
            expected.fill(want.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                if (uint8_t(got[i]) != want[i]) {
                    r.inOrder = false;
                    r.mismatch = "first difference at byte " + std::to_string(pos + i);
                    r.received = pos + n;
                    return;
                }
            }
            pos += n;
        }
        r.received = pos;
        if (r.received != r.sent) {
            r.inOrder = false;
            r.mismatch = "received " + std::to_string(r.received) + " of " + std::to_string(r.sent)
                + " bytes";
        }
    }

    const Options &m_options;
    Scenario m_scenario;
    fs::path m_folder;
    int m_master = -1;
    int m_slave = -1; // held open so the pty lives between the program's opens
    std::string m_slavePath;
    std::unique_ptr<XServer> m_server;
    std::unique_ptr<XClient> m_x;
    Child m_program;
    xcb_window_t m_window = 0;
};

// ---------------------------------------------------------------- report

double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(std::ceil(p * double(v.size())) - 1));
    return v[i];
}

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--program")
            o.program = value();
        else if (a == "--runs")
            o.runs = std::max(1, std::stoi(value()));
        else if (a == "--only") {
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');)
                o.only.push_back(item);
        } else if (a == "--seconds")
            o.seconds = std::stod(value());
        else if (a == "--pattern")
            o.binary = value() == "binary";
        else if (a == "--ping-ms")
            o.pingMs = std::max(1, std::stoi(value()));
        else if (a == "--keep")
            o.keep = true;
        else
            fail("unknown option " + a);
    }
    if (o.program.empty())
        fail("usage: bench_receive --program PATH [--runs N] [--only idle,25k,921k,fast] "
             "[--seconds S] [--pattern text|binary] [--ping-ms MS] [--keep]");
    return o;
}

// What the run says about the bytes: all of them once and in order, and for a paced run
// whether the pty ever held some back past their time, which on a real line loses them.
std::string verdict(const Result &r)
{
    if (!r.inOrder)
        return "NO: " + r.mismatch;
    if (r.refused > 0)
        return "once, in order; a real line would have lost bytes";
    return "once, in order";
}

void printRow(const std::string &name, const std::string &run, double mb, double rate,
              double cpuPerMb, double core, double rss, double p99, double pmax, double late,
              const std::string &verdictText)
{
    std::printf("%-5s %4s %8.3f %7.3f %9.3f %7.2f %7.2f %8.1f %8.1f %9.0f  %s\n", name.c_str(),
                run.c_str(), mb, rate, cpuPerMb, core, rss, p99, pmax, late, verdictText.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const Options options = parse(argc, argv);
        std::vector<Scenario> scenarios = {
            { "idle", -1, 20 },
            { "25k", 25500, 30 },
            { "921k", 92160, 60 },
            { "fast", 0, 10 },
        };
        std::printf("program %s, pattern %s, %d runs, ping every %d ms\n", options.program.c_str(),
                    options.binary ? "binary" : "text", options.runs, options.pingMs);
        std::printf("%-5s %4s %8s %7s %9s %7s %7s %8s %8s %9s  %s\n", "", "run", "MB", "MB/s",
                    "CPU s/MB", "core %", "RSS B/B", "ping p99", "ping max", "late B",
                    "bytes received");
        for (Scenario s : scenarios) {
            if (!options.only.empty()
                && std::find(options.only.begin(), options.only.end(), s.name)
                    == options.only.end())
                continue;
            if (options.seconds)
                s.seconds = *options.seconds;
            const bool idle = s.bytesPerSecond < 0;
            std::vector<double> mb, rate, cpuPerMb, core, rss, p99, pmax, late;
            bool allGood = true;
            for (int run = 1; run <= options.runs; ++run) {
                Run one(options, s);
                const Result r = one.go();
                core.push_back(100 * r.cpuSeconds / r.elapsed);
                if (idle) {
                    std::printf("%-5s %4d %8s %7s %9s %7.3f\n", s.name.c_str(), run, "", "", "",
                                core.back());
                    std::fflush(stdout);
                    continue;
                }
                mb.push_back(r.mb());
                rate.push_back(r.mb() / r.elapsed);
                cpuPerMb.push_back(r.cpuSeconds / r.mb());
                rss.push_back(r.rssGrowthKiB * 1024 / double(std::max<uint64_t>(1, r.received)));
                p99.push_back(percentile(r.pingsMs, 0.99));
                pmax.push_back(percentile(r.pingsMs, 1.0));
                late.push_back(double(r.refused));
                allGood = allGood && r.inOrder && r.refused == 0;
                printRow(s.name, std::to_string(run), mb.back(), rate.back(), cpuPerMb.back(),
                         core.back(), rss.back(), p99.back(), pmax.back(), late.back(), verdict(r));
            }
            if (idle) {
                std::printf("%-5s %4s %8s %7s %9s %7.3f\n", s.name.c_str(), "med", "", "", "",
                            median(core));
                std::fflush(stdout);
            } else {
                printRow(s.name, "med", median(mb), median(rate), median(cpuPerMb), median(core),
                         median(rss), median(p99), median(pmax), median(late),
                         allGood ? "every run: once, in order" : "NOT in every run");
            }
        }
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_receive: %s\n", e.what());
        return 1;
    }
}
