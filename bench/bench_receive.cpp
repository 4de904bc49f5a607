// End-to-end benchmark of the real program, under Xvfb on the xcb platform, on a
// pseudo-terminal that this benchmark feeds with a known byte pattern, or that stays silent
// while the program sends. Not a unit test.
//
// For every run it starts a fresh Xvfb and a fresh program in a temporary run folder whose
// settings file maps COM3 to the pty's slave and names a capture file ([Receive] CaptureFile),
// the program's raw copy of every byte it received. Scenarios:
//   idle    nothing arrives (after 2 s of quiet): CPU as % of one core
//   25k     25.5 kB/s, what is due written each millisecond or so, as a 255000-baud line
//           brings it in (about 25 bytes at a time)
//   25k10   25.5 kB/s as 255 bytes every 10 ms, as a device answering in whole frames
//   921k    92 kB/s, a 921600-baud line running continuously
//   fast    as fast as the pty accepts
//   last    25.5 kB/s in 10 ms chunks for a few seconds, then the stream stops: how long after
//           the last write the window's pixels last changed (the panes without their scroll
//           bars and the status line, read back from the X server every 2 ms)
//   test    a link test of 255-byte frames with "Wait send chars" on; the far end reads and
//           never echoes, so each frame waits 20 ms x 255 + 500 ms for its echo. Opened with
//           Alt+T, started with Alt+A and stopped, mid-frame, by Escape, Alt+S or a click
//   send    the main window's Send of a 32-byte line with "Wait send chars" on, by Enter and
//           by a click, against the same silent far end
// For the receiving ones: received bytes checked against the pattern (every byte once, in
// order), CPU seconds per MB received (utime + stime of /proc/PID/stat) of the program and,
// apart, of the X server, throughput, resident memory growth per byte held (VmRSS), bytes the
// pty refused at their time (a real line would have lost them). For all: the event loop's
// answer time, the round trip of a _NET_WM_PING client message to the window in use, which
// Qt's xcb platform answers by sending it on to the root window. For test: how long after the
// Stop key or click the run had ended, as the session log file ([Log] File) stamps the run's
// summary (milliseconds of the wall clock, which the press is timed by too). Keys and clicks
// are synthetic, through the XTEST extension. Every figure is the median of the runs.
// bench/receive.sh installs what it needs, builds it and the program in Release and runs it:
//
//     bench_receive --program PATH [--runs 3] [--only idle,25k,921k,fast,test,send]
//                   [--seconds S] [--pattern text|binary] [--ping-ms 50] [--keep]
//                   [--peer PATH [--peer-view text|hex]]
//
// --peer names another serial terminal to measure beside Porvik on the receiving scenarios:
// each run of Porvik is followed by one of the peer on the same stream, and the medians of
// both and of the pair ratio (program + X server) / (peer + X server) are printed. The peer is
// opened on the pty with Alt+O (Alt+X switches its hex view on); it keeps no capture, so its
// bytes count as read when the pty's input queue is empty, and their order is not checked.
// Its settings go to a private XDG_CONFIG_HOME, with hardware flow control, because without
// it the peer sets DTR/RTS, which a pty refuses, and then waits in an error box.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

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
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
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
    unsigned long long wakes = 0; // voluntary context switches of all its threads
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
    // Each sleep a thread ends (a poll that returns, a timer) is one; threads that ended
    // meanwhile are not counted.
    std::error_code ec;
    for (const auto &task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream taskStatus(task.path() / "status");
        while (std::getline(taskStatus, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                s.wakes += std::stoull(line.substr(24));
    }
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
    pid_t pid() const { return m_server.pid(); }

private:
    Child m_server;
    std::string m_display;
};

// The keysyms the benchmark presses besides printable ASCII, which is its own keysym.
constexpr uint32_t kAlt = 0xffe9;
constexpr uint32_t kControl = 0xffe3;
constexpr uint32_t kEscape = 0xff1b;
constexpr uint32_t kReturn = 0xff0d;

// A connection that finds the program's windows, pings them and types and clicks into them.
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

    // Keys go where the input focus is; without a window manager nobody else moves it.
    // A hash of the window's pixels in the rectangle (0 when they cannot be read), and the
    // window's size.
    uint64_t pixelHash(xcb_window_t window, int x, int y, int width, int height)
    {
        xcb_get_image_reply_t *image = xcb_get_image_reply(
            m_conn,
            xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x), int16_t(y),
                          uint16_t(width), uint16_t(height), ~0u),
            nullptr);
        if (!image)
            return 0;
        const uint8_t *data = xcb_get_image_data(image);
        const int length = xcb_get_image_data_length(image);
        uint64_t hash = 1469598103934665603ull;
        for (int i = 0; i < length; ++i)
            hash = (hash ^ data[i]) * 1099511628211ull;
        free(image);
        return hash;
    }
    std::pair<int, int> size(xcb_window_t window)
    {
        xcb_get_geometry_reply_t *g
            = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, window), nullptr);
        if (!g)
            return { 0, 0 };
        const std::pair<int, int> wh { g->width, g->height };
        free(g);
        return wh;
    }

    void focus(xcb_window_t window)
    {
        xcb_set_input_focus(m_conn, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(m_conn);
    }

    // Presses and releases the key of keysym, with modifier (a keysym, 0 for none) held.
    void key(uint32_t keysym, uint32_t modifier = 0)
    {
        if (modifier)
            fake(XCB_KEY_PRESS, keycode(modifier));
        fake(XCB_KEY_PRESS, keycode(keysym));
        fake(XCB_KEY_RELEASE, keycode(keysym));
        if (modifier)
            fake(XCB_KEY_RELEASE, keycode(modifier));
        xcb_flush(m_conn);
    }

    // Lower-case letters, digits and blanks only: no shift is pressed.
    void type(const std::string &text)
    {
        for (const char c : text)
            key(uint8_t(c));
    }

    // A left click at x, y of window (its own coordinates).
    void click(xcb_window_t window, int x, int y)
    {
        xcb_translate_coordinates_reply_t *at = xcb_translate_coordinates_reply(
            m_conn, xcb_translate_coordinates(m_conn, window, m_root, int16_t(x), int16_t(y)),
            nullptr);
        if (!at)
            fail("cannot place a click");
        xcb_test_fake_input(m_conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, at->dst_x,
                            at->dst_y, 0);
        free(at);
        fake(XCB_BUTTON_PRESS, 1);
        fake(XCB_BUTTON_RELEASE, 1);
        xcb_flush(m_conn);
    }

private:
    void fake(uint8_t type, uint8_t detail)
    {
        xcb_test_fake_input(m_conn, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    uint8_t keycode(uint32_t keysym)
    {
        if (m_keycodes.empty()) {
            const xcb_setup_t *setup = xcb_get_setup(m_conn);
            xcb_get_keyboard_mapping_reply_t *map = xcb_get_keyboard_mapping_reply(
                m_conn,
                xcb_get_keyboard_mapping(m_conn, setup->min_keycode,
                                         uint8_t(setup->max_keycode - setup->min_keycode + 1)),
                nullptr);
            if (!map || map->keysyms_per_keycode == 0)
                fail("cannot read the keyboard mapping");
            const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
            const int per = map->keysyms_per_keycode;
            const int codes = xcb_get_keyboard_mapping_keysyms_length(map) / per;
            // The unshifted column; the first key wins.
            for (int i = codes - 1; i >= 0; --i)
                if (syms[i * per])
                    m_keycodes[syms[i * per]] = uint8_t(setup->min_keycode + i);
            free(map);
        }
        const auto it = m_keycodes.find(keysym);
        if (it == m_keycodes.end())
            fail("no key for keysym " + std::to_string(keysym));
        return it->second;
    }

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
    std::map<uint32_t, uint8_t> m_keycodes;
};

// ---------------------------------------------------------------- one run of one scenario

// Bytes held back by the pty past their time after which a paced run stops writing.
constexpr uint64_t kGiveUpBytes = 1 << 20;
constexpr std::chrono::seconds kGiveUpAfter { 10 };

enum class Kind { Idle, Stream, LinkTest, Send, LastByte };

struct Scenario
{
    std::string name;
    Kind kind;
    double bytesPerSecond; // 0: as fast as the pty accepts
    double seconds; // how long bytes are written (for idle: how long nothing is)
    // A paced run writes this many bytes at a time, once they are all due; 0: whatever is due
    // at each turn of the loop (about every millisecond).
    std::size_t chunk = 0;
};

// A Stop as the user gives it, and how long after it the run had ended.
struct StopTime
{
    std::string way;
    double ms = 0;
};

struct Result
{
    uint64_t sent = 0;
    uint64_t received = 0;
    bool inOrder = true;
    std::string mismatch;
    double cpuSeconds = 0;
    double xCpuSeconds = 0; // the X server's
    double elapsed = 0; // first write to last byte received
    double rssGrowthKiB = 0;
    double wakesPerSecond = 0;
    double lastByteMs = NAN; // from the last write to the window's last change
    uint64_t refused = 0; // most bytes the pty held back past their time
    bool peer = false;
    std::vector<double> pingsMs;
    std::vector<StopTime> stops;
    std::size_t frameBytes = 0; // bytes sent per link-test frame, as the summary counts them
    int pressed = 0; // sends pressed
    int heard = 0; // of them, those the far end heard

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
    std::string peer;
    bool peerHex = false;
};

class Run
{
public:
    Run(const Options &options, const Scenario &scenario, bool peer = false)
        : m_options(options)
        , m_scenario(scenario)
        , m_peer(peer)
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
        m_server = std::make_unique<XServer>(m_folder);
        m_x = std::make_unique<XClient>(m_server->display());
        if (m_peer)
            return runPeer();
        writeSettings();
        const fs::path program = fs::absolute(m_options.program);
        m_program.start({ program.string() }, m_folder,
                        { { "DISPLAY", m_server->display() },
                          { "QT_QPA_PLATFORM", "xcb" },
                          { "TZ", "UTC" } },
                        m_folder / "porvik.log");
        waitForWindow();
        m_pingWindow = m_window;
        // Let start-up work (first paints, font caches) finish before anything is measured.
        idleFor(2.0);
        switch (m_scenario.kind) {
        case Kind::Idle:
            return measureIdle();
        case Kind::Stream:
        case Kind::LastByte:
            return stream();
        case Kind::LinkTest:
            return driveLinkTest();
        case Kind::Send:
            return driveSends();
        }
        return {};
    }

private:
    // The peer on the same pty and stream; only the receiving scenarios.
    Result runPeer()
    {
        if (m_scenario.kind != Kind::Stream)
            fail("the peer is measured on the receiving scenarios only");
        const fs::path config = m_folder / "xdg" / "CuteCom";
        fs::create_directories(config);
        std::ofstream conf(config / "CuteCom5.conf");
        conf << "[CuteCom]\nsession=Default\n\n[sessions]\n1\\name=Default\n1\\Device="
             << m_slavePath
             << "\n1\\BaudRate=115200\n1\\DataBits=8\n1\\Parity=0\n1\\StopBits=1\n"
                "1\\FlowControl=1\n1\\OpenMode=3\nsize=1\n";
        conf.close();
        m_program.start({ m_options.peer }, m_folder,
                        { { "DISPLAY", m_server->display() },
                          { "QT_QPA_PLATFORM", "xcb" },
                          { "XDG_CONFIG_HOME", (m_folder / "xdg").string() } },
                        m_folder / "peer.log");
        const auto start = Clock::now();
        while (!(m_window = m_x->findWindow(m_program.pid(), "CuteCom - Default"))) {
            if (!m_program.running())
                fail("the peer ended at start-up; see " + (m_folder / "peer.log").string());
            if (secondsBetween(start, Clock::now()) > 20)
                fail("no peer window after 20 s");
            ::usleep(50000);
        }
        m_pingWindow = m_window;
        idleFor(2.0);
        m_x->focus(m_window);
        idleFor(0.3);
        m_x->key('o', kAlt);
        const auto opening = Clock::now();
        while (!holdsSlave()) {
            if (secondsBetween(opening, Clock::now()) > 10)
                fail("the peer did not open the pty within 10 s after Alt+O");
            ::usleep(50000);
        }
        if (m_options.peerHex)
            m_x->key('x', kAlt);
        idleFor(1.0);
        return stream();
    }

    // Whether the program has the pty's slave open.
    bool holdsSlave() const
    {
        std::error_code ec;
        const fs::path fds = fs::path("/proc") / std::to_string(m_program.pid()) / "fd";
        for (const auto &fd : fs::directory_iterator(fds, ec)) {
            std::error_code linkError;
            if (fs::read_symlink(fd.path(), linkError) == m_slavePath)
                return true;
        }
        return false;
    }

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

    bool sends() const
    {
        return m_scenario.kind == Kind::LinkTest || m_scenario.kind == Kind::Send;
    }

    void writeSettings()
    {
        // The program reads the settings file named after itself.
        const std::string name = fs::path(m_options.program).stem().string() + ".ini";
        std::ofstream ini(m_folder / name);
        ini << "[Ports]\nCOM3=" << m_slavePath << "\n[Com485-Params]\nPort=3\nBaud=921600\n";
        // The sending scenarios wait for echoes, and time the end of a link test by the
        // summary line the session log file gets; the receiving ones pay for neither.
        if (sends())
            ini << "CBWaitSame=1\n[Log]\nFile=session.log\n";
        else
            ini << "[Receive]\nCaptureFile=capture.bin\n";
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

    // Reads and drops what the program sends (the far end that never echoes), counting it.
    void drainMaster()
    {
        uint8_t buf[4096];
        ssize_t n;
        while ((n = ::read(m_master, buf, sizeof buf)) > 0)
            m_heard += uint64_t(n);
    }

    // Pings the window in use every ping interval and collects the answers.
    void pingTick(Clock::time_point now, std::vector<double> &answersMs)
    {
        if (now >= m_nextPing) {
            m_pings[m_nextId] = now;
            m_x->sendPing(m_pingWindow, m_nextId++);
            m_nextPing += std::chrono::milliseconds(m_options.pingMs);
            // A window too busy to answer is not pinged in a burst when it comes back.
            if (m_nextPing < now)
                m_nextPing = now + std::chrono::milliseconds(m_options.pingMs);
        }
        m_x->readAnswers([&](uint32_t id) {
            auto it = m_pings.find(id);
            if (it != m_pings.end()) {
                answersMs.push_back(1000 * secondsBetween(it->second, Clock::now()));
                m_pings.erase(it);
            }
        });
    }

    // A ping still unanswered counts with the time it has waited.
    void unanswered(Clock::time_point end, std::vector<double> &answersMs)
    {
        for (const auto &[id, sentAt] : m_pings)
            answersMs.push_back(1000 * secondsBetween(sentAt, end));
        m_pings.clear();
    }

    // Drains the far end and pings the window until done() or the deadline; false at the
    // deadline.
    bool pumpUntil(Clock::time_point deadline, const std::function<bool()> &done, Result &r)
    {
        for (;;) {
            const auto now = Clock::now();
            drainMaster();
            pingTick(now, r.pingsMs);
            if (done())
                return true;
            if (now >= deadline)
                return false;
            if (!m_program.running())
                fail("the program ended; see " + (m_folder / "porvik.log").string());
            pollfd fds[2] = { { m_x->fd(), POLLIN, 0 }, { m_master, POLLIN, 0 } };
            ::poll(fds, 2, 1);
        }
    }

    void pumpFor(double seconds, Result &r)
    {
        pumpUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds)),
                  [] { return false; }, r);
    }

    xcb_window_t waitForWindowTitled(const std::string &title, Result &r)
    {
        xcb_window_t found = 0;
        if (!pumpUntil(Clock::now() + std::chrono::seconds(10),
                       [&] { return (found = m_x->findWindow(m_program.pid(), title)) != 0; }, r))
            fail("no window titled " + title + " after 10 s");
        return found;
    }

    // Lines of the session log file written since the last look.
    std::vector<std::string> newLogLines()
    {
        std::ifstream in(m_folder / "session.log", std::ios::binary);
        in.seekg(std::streamoff(m_logOffset));
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof())
                break; // not yet a whole line
            m_logOffset += line.size() + 1;
            lines.push_back(line);
        }
        return lines;
    }

    // "2026-01-02 03:04:05.678 …" (the program runs in UTC) as milliseconds since 1970.
    static double logLineMs(const std::string &line)
    {
        std::tm tm {};
        int ms = 0;
        if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms)
            != 7)
            fail("a log line without its time: " + line);
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        return double(::timegm(&tm)) * 1000 + ms;
    }

    static double wallMs()
    {
        timespec ts {};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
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
        const ProcSample xBefore = sampleProcess(m_server->pid());
        const auto start = Clock::now();
        idleFor(m_scenario.seconds);
        const ProcSample after = sampleProcess(m_program.pid());
        const ProcSample xAfter = sampleProcess(m_server->pid());
        r.elapsed = secondsBetween(start, Clock::now());
        r.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
        r.xCpuSeconds = xAfter.cpuSeconds - xBefore.cpuSeconds;
        return r;
    }

    uint64_t captured(uint64_t sent) const
    {
        if (m_peer) {
            // What the pty still holds for its reader is not read yet.
            int queued = 0;
            if (::ioctl(m_slave, FIONREAD, &queued) != 0)
                fail(errnoText("FIONREAD on the pty"));
            return sent - std::min<uint64_t>(sent, uint64_t(queued));
        }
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
        const ProcSample before = sampleProcess(m_program.pid());
        const ProcSample xBefore = sampleProcess(m_server->pid());
        const auto start = Clock::now();
        const Clock::time_point writeEnd = start
            + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(m_scenario.seconds));
        m_nextPing = start;
        auto lastGrowth = start;
        const bool watchPixels = m_scenario.kind == Kind::LastByte;
        const auto [width, height] = watchPixels ? m_x->size(m_window) : std::pair<int, int> {};
        uint64_t pixels = 0;
        Clock::time_point lastWrite = start, lastChange = start, nextLook = start;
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
                if (paced && m_scenario.chunk > 0 && now < writeEnd)
                    due -= due % m_scenario.chunk;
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
                    lastWrite = Clock::now();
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
            pingTick(now, r.pingsMs);

            const uint64_t got = captured(r.sent);
            if (got != lastCaptured) {
                lastCaptured = got;
                lastGrowth = now;
            }
            if (watchPixels && !writing && now >= nextLook) {
                // The panes and their rows, without the scroll bars (which catch up later on
                // purpose) and the status line.
                const uint64_t seen = m_x->pixelHash(m_window, 0, 0, width - 20, height - 36);
                if (seen != pixels) {
                    pixels = seen;
                    lastChange = Clock::now();
                }
                nextLook = now + std::chrono::milliseconds(2);
            }
            if (!writing && got >= r.sent
                && (!watchPixels || now - std::max(lastWrite, lastChange) > std::chrono::milliseconds(300)))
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
        const ProcSample xAfter = sampleProcess(m_server->pid());
        r.elapsed = secondsBetween(start, end);
        r.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
        r.xCpuSeconds = xAfter.cpuSeconds - xBefore.cpuSeconds;
        r.rssGrowthKiB = double(after.rssKiB - before.rssKiB);
        r.wakesPerSecond = double(after.wakes - before.wakes) / r.elapsed;
        if (watchPixels)
            r.lastByteMs = 1000 * secondsBetween(lastWrite, std::max(lastWrite, lastChange));
        unanswered(end, r.pingsMs);
        check(r);
        return r;
    }

    // The link test window of a fixed size at 96 dpi: where its controls are.
    static constexpr int kLengthX = 8 + 56 + 35, kLengthY = 8 + 100 + 10; // SpinLength
    static constexpr int kStopX = 96 + 40, kStopY = 166 + 12; // ButtonStop
    static constexpr std::size_t kFrameBytes = 255;

    Result driveLinkTest()
    {
        Result r;
        m_x->focus(m_window);
        pumpFor(0.3, r);
        m_x->key('t', kAlt);
        const xcb_window_t test = waitForWindowTitled("Link test", r);
        m_x->focus(test);
        pumpFor(0.3, r);
        // Counting pattern (the default), 255 bytes: the length's field replaced as a whole.
        m_x->click(test, kLengthX, kLengthY);
        m_x->key('a', kControl);
        m_x->type(std::to_string(kFrameBytes));
        pumpFor(0.3, r);
        newLogLines();

        const struct
        {
            const char *name;
            std::function<void()> press;
        } ways[] = {
            { "Escape", [&] { m_x->key(kEscape); } },
            { "Alt+S", [&] { m_x->key('s', kAlt); } },
            { "click", [&] { m_x->click(test, kStopX, kStopY); } },
        };
        r.pingsMs.clear();
        m_pingWindow = test;
        m_nextPing = Clock::now();
        constexpr int kStopsPerWay = 3;
        for (int k = 0; k < kStopsPerWay * 3; ++k) {
            const auto &way = ways[k % 3];
            const uint64_t heardBefore = m_heard;
            m_x->key('a', kAlt); // St&art
            if (!pumpUntil(Clock::now() + std::chrono::seconds(10),
                           [&] { return m_heard >= heardBefore + kFrameBytes; }, r))
                fail("Start sent no frame to the far end within 10 s");
            // The first run goes through a few whole frames, so that the gaps between them are
            // pinged too; the others are stopped at spread points of the first frame's wait.
            const double hold = k == 0 ? 15.0 : 0.3 + 4.5 * std::fmod(0.618 * k, 1.0);
            pumpFor(hold, r);
            const double pressedMs = wallMs();
            way.press();
            std::string summary;
            if (!pumpUntil(Clock::now() + std::chrono::seconds(10),
                           [&] {
                               for (const std::string &line : newLogLines())
                                   if (line.find("Link test on COM") != std::string::npos)
                                       summary = line;
                               return !summary.empty();
                           },
                           r))
                fail(std::string(way.name) + " did not end the link test within 10 s");
            if (summary.find("stopped by user") == std::string::npos)
                fail("the link test ended otherwise: " + summary);
            r.stops.push_back({ way.name, logLineMs(summary) - pressedMs });
            unsigned long long frames = 0, errors = 0, bytes = 0;
            const auto at = summary.find(": ", summary.find("Link test on COM"));
            const auto of = summary.find("; ", at);
            if (at != std::string::npos && of != std::string::npos
                && std::sscanf(summary.c_str() + at + 2, "%llu frame", &frames) == 1
                && std::sscanf(summary.c_str() + of + 2, "%llu of %llu bytes", &errors, &bytes)
                    == 2
                && frames > 0)
                r.frameBytes = std::size_t(bytes / frames);
            pumpFor(0.5, r);
        }
        unanswered(Clock::now(), r.pingsMs);
        return r;
    }

    // The main window at 96 dpi: the text line and its Send button.
    static constexpr int kEditX = 8 + 148, kEditY = 8 + 10; // EditSend
    static constexpr int kSendX = 312 + 40, kSendY = 8 + 16; // ButtonSend

    Result driveSends()
    {
        Result r;
        const std::string line = "0123456789abcdefghijklmnopqrstuv";
        m_x->focus(m_window);
        pumpFor(0.3, r);
        m_x->click(m_window, kEditX, kEditY);
        m_x->key('a', kControl);
        m_x->type(line);
        pumpFor(0.3, r);

        r.pingsMs.clear();
        m_pingWindow = m_window;
        m_nextPing = Clock::now();
        // Each Send waits 20 ms a byte + 500 ms for the echo that never comes; the next press
        // comes a little after, so none meets a Send still running.
        const double period = (20.0 * double(line.size()) + 500 + 400) / 1000;
        for (int k = 0; k < 12; ++k) {
            const auto pressed = Clock::now();
            const uint64_t heardBefore = m_heard;
            if (k % 2 == 0) {
                m_x->click(m_window, kEditX, kEditY);
                m_x->key(kReturn);
            } else {
                m_x->click(m_window, kSendX, kSendY);
            }
            ++r.pressed;
            if (pumpUntil(pressed + std::chrono::seconds(2),
                          [&] { return m_heard >= heardBefore + line.size(); }, r))
                ++r.heard;
            pumpUntil(pressed
                          + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(period)),
                      [] { return false; }, r);
        }
        unanswered(Clock::now(), r.pingsMs);
        return r;
    }

    // Every byte once and in order: the capture equals the pattern's first bytes.
    void check(Result &r) const
    {
        if (m_peer) {
            r.received = captured(r.sent);
            r.inOrder = r.received == r.sent;
            if (!r.inOrder)
                r.mismatch = "read " + std::to_string(r.received) + " of " + std::to_string(r.sent)
                    + " bytes";
            return;
        }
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
    bool m_peer = false;
    fs::path m_folder;
    int m_master = -1;
    int m_slave = -1; // held open so the pty lives between the program's opens
    std::string m_slavePath;
    std::unique_ptr<XServer> m_server;
    std::unique_ptr<XClient> m_x;
    Child m_program;
    xcb_window_t m_window = 0;
    uint64_t m_heard = 0; // bytes the far end read
    xcb_window_t m_pingWindow = 0;
    std::map<uint32_t, Clock::time_point> m_pings;
    uint32_t m_nextId = 1;
    Clock::time_point m_nextPing;
    std::size_t m_logOffset = 0;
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
        else if (a == "--peer")
            o.peer = value();
        else if (a == "--peer-view")
            o.peerHex = value() == "hex";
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
    if (r.peer)
        return "all read (order not checked)";
    if (r.refused > 0)
        return "once, in order; a real line would have lost bytes";
    return "once, in order";
}

void printRow(const std::string &name, const std::string &run, double mb, double rate,
              double cpuPerMb, double xPerMb, double core, double rss, double wakes, double p99,
              double pmax, double late, const std::string &verdictText)
{
    std::printf("%-5s %4s %8.3f %7.3f %9.3f %7.3f %7.2f %7.2f %7.0f %8.1f %8.1f %9.0f  %s\n",
                name.c_str(), run.c_str(), mb, rate, cpuPerMb, xPerMb, core, rss, wakes, p99,
                pmax, late, verdictText.c_str());
    std::fflush(stdout);
}

std::string msList(const std::vector<double> &values)
{
    std::string s;
    for (const double v : values) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%.0f", s.empty() ? "" : " ", v);
        s += text;
    }
    return s;
}

// Every figure of one scenario over its runs.
struct Figures
{
    std::vector<double> mb, rate, cpuPerMb, xPerMb, core, xCore, rss, wakes, p99, pmax, late;
    std::map<std::string, std::vector<double>> stopsMs; // by way
    std::vector<double> allStopsMs;
    std::vector<double> lastByteMs;
    bool allGood = true;
};

void report(const Scenario &s, int run, const Result &r, Figures &f)
{
    const std::string runText = std::to_string(run);
    f.p99.push_back(percentile(r.pingsMs, 0.99));
    f.pmax.push_back(percentile(r.pingsMs, 1.0));
    switch (s.kind) {
    case Kind::Idle:
        f.core.push_back(100 * r.cpuSeconds / r.elapsed);
        f.xCore.push_back(100 * r.xCpuSeconds / r.elapsed);
        std::printf("%-5s %4d  program %.3f %% of a core, X server %.3f %%\n", s.name.c_str(), run,
                    f.core.back(), f.xCore.back());
        break;
    case Kind::Stream:
        f.core.push_back(100 * r.cpuSeconds / r.elapsed);
        f.mb.push_back(r.mb());
        f.rate.push_back(r.mb() / r.elapsed);
        f.cpuPerMb.push_back(r.cpuSeconds / r.mb());
        f.xPerMb.push_back(r.xCpuSeconds / r.mb());
        f.rss.push_back(r.rssGrowthKiB * 1024 / double(std::max<uint64_t>(1, r.received)));
        f.wakes.push_back(r.wakesPerSecond);
        f.late.push_back(double(r.refused));
        f.allGood = f.allGood && r.inOrder && r.refused == 0;
        printRow(s.name, runText, f.mb.back(), f.rate.back(), f.cpuPerMb.back(), f.xPerMb.back(),
                 f.core.back(), f.rss.back(), f.wakes.back(), f.p99.back(), f.pmax.back(),
                 f.late.back(),
                 verdict(r));
        break;
    case Kind::LastByte:
        f.lastByteMs.push_back(r.lastByteMs);
        f.allGood = f.allGood && r.inOrder && r.refused == 0;
        std::printf("%-5s %4d  the window last changed %.1f ms after the last write; %s\n",
                    s.name.c_str(), run, r.lastByteMs, verdict(r).c_str());
        break;
    case Kind::LinkTest: {
        std::map<std::string, std::vector<double>> byWay;
        for (const StopTime &t : r.stops) {
            byWay[t.way].push_back(t.ms);
            f.stopsMs[t.way].push_back(t.ms);
            f.allStopsMs.push_back(t.ms);
        }
        f.allGood = f.allGood && r.frameBytes == 255;
        std::printf("%-5s %4d  ping p99 %.1f max %.1f ms (%zu pings); %zu-byte frames; Stop to "
                    "end, ms:",
                    s.name.c_str(), run, f.p99.back(), f.pmax.back(), r.pingsMs.size(),
                    r.frameBytes);
        for (const auto &[way, ms] : byWay)
            std::printf(" %s %s;", way.c_str(), msList(ms).c_str());
        std::printf("\n");
        break;
    }
    case Kind::Send:
        f.allGood = f.allGood && r.heard == r.pressed;
        std::printf("%-5s %4d  ping p99 %.1f max %.1f ms (%zu pings); the far end heard %d of "
                    "%d sends\n",
                    s.name.c_str(), run, f.p99.back(), f.pmax.back(), r.pingsMs.size(), r.heard,
                    r.pressed);
        break;
    }
    std::fflush(stdout);
}

void reportMedians(const Scenario &s, const Figures &f)
{
    switch (s.kind) {
    case Kind::Idle:
        std::printf("%-5s %4s  program %.3f %% of a core, X server %.3f %%\n", s.name.c_str(),
                    "med", median(f.core), median(f.xCore));
        break;
    case Kind::Stream:
        printRow(s.name, "med", median(f.mb), median(f.rate), median(f.cpuPerMb),
                 median(f.xPerMb), median(f.core), median(f.rss), median(f.wakes),
                 median(f.p99), median(f.pmax),
                 median(f.late), f.allGood ? (s.name == "peer" ? "every run: all read" : "every run: once, in order")
                           : "NOT in every run");
        break;
    case Kind::LastByte:
        std::printf("%-5s %4s  last change after the last write: median %.1f ms, max %.1f ms; %s\n",
                    s.name.c_str(), "med", median(f.lastByteMs), percentile(f.lastByteMs, 1.0),
                    f.allGood ? "every run: once, in order" : "NOT in every run");
        break;
    case Kind::LinkTest:
        std::printf("%-5s %4s  ping p99 %.1f max %.1f ms (worst run %.1f); Stop to end, ms: "
                    "median %.0f, max %.0f of %zu;",
                    s.name.c_str(), "med", median(f.p99), median(f.pmax),
                    percentile(f.pmax, 1.0), median(f.allStopsMs), percentile(f.allStopsMs, 1.0),
                    f.allStopsMs.size());
        for (const auto &[way, ms] : f.stopsMs)
            std::printf(" %s median %.0f max %.0f;", way.c_str(), median(ms),
                        percentile(ms, 1.0));
        std::printf(" %s\n", f.allGood ? "255-byte frames in every run" : "NOT 255-byte frames");
        break;
    case Kind::Send:
        std::printf("%-5s %4s  ping p99 %.1f max %.1f ms (worst run %.1f); %s\n", s.name.c_str(),
                    "med", median(f.p99), median(f.pmax), percentile(f.pmax, 1.0),
                    f.allGood ? "every send heard" : "NOT every send heard");
        break;
    }
    std::fflush(stdout);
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
    try {
        const Options options = parse(argc, argv);
        const std::vector<Scenario> scenarios = {
            { "idle", Kind::Idle, 0, 60 },
            { "25k", Kind::Stream, 25500, 30 },
            { "25k10", Kind::Stream, 25500, 30, 255 },
            { "921k", Kind::Stream, 92160, 60 },
            { "fast", Kind::Stream, 0, 10 },
            { "last", Kind::LastByte, 25500, 3, 255 },
            { "test", Kind::LinkTest, 0, 0 },
            { "send", Kind::Send, 0, 0 },
        };
        std::printf("program %s, pattern %s, %d runs, ping every %d ms\n", options.program.c_str(),
                    options.binary ? "binary" : "text", options.runs, options.pingMs);
        std::printf("%-5s %4s %8s %7s %9s %7s %7s %7s %7s %8s %8s %9s  %s\n", "", "run", "MB",
                    "MB/s", "CPU s/MB", "X s/MB", "core %", "RSS B/B", "wakes/s", "ping p99",
                    "ping max", "late B", "bytes received");
        for (Scenario s : scenarios) {
            if (!options.only.empty()
                && std::find(options.only.begin(), options.only.end(), s.name)
                    == options.only.end())
                continue;
            if (options.seconds && (s.kind == Kind::Idle || s.kind == Kind::Stream))
                s.seconds = *options.seconds;
            std::printf("%-5s load average %s\n", s.name.c_str(), loadAverage().c_str());
            Figures f, peerFigures;
            std::vector<double> pairRatios;
            const bool withPeer = !options.peer.empty() && s.kind == Kind::Stream;
            Scenario peerScenario = s;
            peerScenario.name = "peer";
            for (int run = 1; run <= options.runs; ++run) {
                Result mine;
                {
                    Run one(options, s);
                    mine = one.go();
                }
                report(s, run, mine, f);
                if (!withPeer)
                    continue;
                Result theirs;
                {
                    Run other(options, s, true);
                    theirs = other.go();
                    theirs.peer = true;
                }
                report(peerScenario, run, theirs, peerFigures);
                pairRatios.push_back(((mine.cpuSeconds + mine.xCpuSeconds) / mine.mb())
                                     / ((theirs.cpuSeconds + theirs.xCpuSeconds) / theirs.mb()));
            }
            reportMedians(s, f);
            if (withPeer) {
                reportMedians(peerScenario, peerFigures);
                std::printf("%-5s %4s  (program + X server) / (peer + X server), CPU s per MB: "
                            "median %.2f of %s\n",
                            s.name.c_str(), "pair", median(pairRatios),
                            [&] {
                                std::string list;
                                for (const double v : pairRatios) {
                                    char t[16];
                                    std::snprintf(t, sizeof t, "%s%.2f", list.empty() ? "" : " ",
                                                  v);
                                    list += t;
                                }
                                return list;
                            }()
                                .c_str());
            }
            std::printf("%-5s load average %s\n", s.name.c_str(), loadAverage().c_str());
        }
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_receive: %s\n", e.what());
        return 1;
    }
}
