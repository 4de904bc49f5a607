// Porvik under real locales. Qt reads the system locale once per process, from the environment
// at start-up, so every start here is a child process with LC_ALL set, as a user in that
// locale would start the program: the real porvik for the restart chains, and this test
// program, re-run for one test, where a start needs a closer look (the keypad, the file).
// The locales come from the test command (scripts/deps.sh), which generates them.
#include "controls/param_control.h"
#include "link/link_window.h"
#include "numpad/keypad_dialog.h"
#include "platform/component.h"
#include "platform/locale.h"
#include "platform/posix_calls.h"
#include "platform/termios2_posix.h"
#include "support/files.h"
#include "support/pty_pair.h"
#include "support/recording_port.h"
#include "support/scripted_dialogs.h"

#include <QApplication>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace porvik;
using namespace std::chrono_literals;
using porvik::test::fileBytes;
using porvik::test::putFile;

namespace {

// Set in a child this file started: the child runs one start and exits.
constexpr char kStartDirVariable[] = "PORVIK_TEST_START_DIR";

struct Locale
{
    const char *name; // LC_ALL
    char decimal;
    char thousand;

    friend void PrintTo(const Locale &l, std::ostream *os) { *os << l.name; }
};

constexpr Locale kEnglish { "en_US.UTF-8", '.', ',' };
constexpr Locale kGerman { "de_DE.UTF-8", ',', '.' };
constexpr Locale kFinnish { "fi_FI.UTF-8", ',', '\xA0' };
constexpr Locale kC { "C", '.', ',' };

std::string testName(const Locale &l)
{
    std::string name = l.name;
    return name.substr(0, name.find('.'));
}

// A child process with the locale in its environment, its output kept in a file.
class Child
{
public:
    Child(const std::vector<std::string> &args, const Locale &locale,
          const std::vector<std::string> &extraEnv, const std::string &outputFile)
    {
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!entry.starts_with("LC_") && !entry.starts_with("LANG=")
                && !entry.starts_with("LANGUAGE="))
                env.push_back(entry);
        }
        env.push_back(std::string("LC_ALL=") + locale.name);
        env.push_back(std::string("LANG=") + locale.name);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());

        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int error = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(error);
            m_pid = -1;
        }
    }
    ~Child() { stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool running()
    {
        if (m_pid <= 0)
            return false;
        if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid > 0;
    }
    // Waits for the child to end by itself; false when it ran out of time (it is stopped then).
    bool wait(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        if (!running())
            return true;
        stop();
        return false;
    }
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, &m_status, 0);
        m_pid = -1;
    }
    bool exitedWithZero() const { return WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0; }

private:
    pid_t m_pid = -1;
    int m_status = 0;
};

// ---------------------------------------------------------------- restarts of the program

// The real program started in the locale on a pty mapped as COM3. It is stopped once it has
// configured the line, which it does after the settings window has written its values back.
struct Start
{
    unsigned configuredBaud = 0; // 0: the line was never configured
    std::string output;
};

Start startPorvik(const Locale &locale, porvik::test::PtyPair &device)
{
    // A rate no start chooses, so that whatever the start sets is seen.
    constexpr unsigned kUntouched = 1200;
    unsigned actual = 0;
    EXPECT_EQ(
        porvik::termios2::setRawLine(porvik::systemCalls(), device.masterFd(), kUntouched, actual),
        0);

    Start start;
    {
        Child porvik({ PORVIK_EXE }, locale, {}, "porvik.out");
        const auto deadline = std::chrono::steady_clock::now() + 40s;
        while (std::chrono::steady_clock::now() < deadline) {
            unsigned baud = 0;
            if (porvik::termios2::currentBaud(porvik::systemCalls(), device.masterFd(), baud) == 0
                && baud != kUntouched) {
                start.configuredBaud = baud;
                break;
            }
            if (!porvik.running())
                break;
            std::this_thread::sleep_for(20ms);
        }
    }
    start.output = fileBytes("porvik.out");
    return start;
}

std::string settingsWith(const porvik::test::PtyPair &device, const std::string &baud)
{
    return "[Ports]\nCOM3=" + device.slavePath() + "\n\n[Com485-Params]\nBaud=" + baud + "\n";
}

// Baud=19200 stored, then the program started by a user in the US, twice in Germany, then in
// Finland: every start runs the line at 19200 and leaves 19200 in the file.
TEST(LocaleRestarts, KeepTheBaudRateThroughEveryLocale)
{
    porvik::test::PtyPair device;
    putFile("porvik.ini", settingsWith(device, "19200"));
    for (const Locale &locale : { kEnglish, kGerman, kGerman, kFinnish }) {
        SCOPED_TRACE(locale.name);
        const Start start = startPorvik(locale, device);
        EXPECT_EQ(start.configuredBaud, 19200u) << start.output;
        EXPECT_EQ(fileBytes("porvik.ini"), settingsWith(device, "19200") + "Port=3\n");
    }
}

// What earlier versions wrote, with the thousand grouping of the locale they ran in, is mended
// at the next start in any locale.
struct EarlierFile
{
    const char *name;
    Locale locale; // of the start
    const char *baud; // as stored

    friend void PrintTo(const EarlierFile &c, std::ostream *os) { *os << c.name; }
};

class LocaleMending : public testing::TestWithParam<EarlierFile>
{
};

TEST_P(LocaleMending, ReadsTheRateAnEarlierVersionStoredAndStoresItPlain)
{
    const EarlierFile &c = GetParam();
    porvik::test::PtyPair device;
    putFile("porvik.ini", settingsWith(device, c.baud));
    const Start start = startPorvik(c.locale, device);
    EXPECT_EQ(start.configuredBaud, 19200u) << start.output;
    EXPECT_EQ(fileBytes("porvik.ini"), settingsWith(device, "19200") + "Port=3\n");
}

INSTANTIATE_TEST_SUITE_P(Files, LocaleMending,
                         testing::Values(EarlierFile { "GermanFileInGermany", kGerman, "19.200" },
                                         EarlierFile { "EnglishFileInGermany", kGerman, "19,200" },
                                         EarlierFile { "EnglishFileInFinland", kFinnish, "19,200" },
                                         EarlierFile { "GermanFileInFinland", kFinnish, "19.200" },
                                         EarlierFile { "GermanFileInTheUs", kEnglish, "19.200" },
                                         EarlierFile { "FinnishFileInGermany", kGerman,
                                                       "19\xA0"
                                                       "200" }),
                         [](const testing::TestParamInfo<EarlierFile> &p) {
                             return std::string(p.param.name);
                         });

// ---------------------------------------------------------------- one start, looked at closely

// Runs the step each time the keypad shows; a watchdog cancels a keypad left open.
class OnKeypad : public QObject
{
public:
    explicit OnKeypad(std::function<void(KeypadDialog &)> step)
        : m_step(std::move(step))
    {
        qApp->installEventFilter(this);
        m_watchdog.setSingleShot(true);
        m_watchdog.setInterval(10000);
        connect(&m_watchdog, &QTimer::timeout, this, [] {
            if (auto *keypad = qobject_cast<KeypadDialog *>(QApplication::activeModalWidget()))
                keypad->done(2);
        });
        m_watchdog.start();
    }
    ~OnKeypad() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous())
            if (auto *keypad = qobject_cast<KeypadDialog *>(watched))
                QTimer::singleShot(0, this, [this, keypad] { m_step(*keypad); });
        return false;
    }

private:
    std::function<void(KeypadDialog &)> m_step;
    QTimer m_watchdog;
};

// Asks as the link settings window does and presses the limit the value breaks.
double pressTheBrokenLimit(double value, double low, double high)
{
    OnKeypad press([](KeypadDialog &keypad) {
        auto *over = keypad.findChild<QRadioButton *>("ErrorOver");
        auto *under = keypad.findChild<QRadioButton *>("ErrorUnder");
        QTest::mousePress(over->isVisible() ? over : under, Qt::LeftButton);
        QWidget *focus = keypad.focusWidget() ? keypad.focusWidget() : &keypad;
        QTest::keyClick(focus, Qt::Key_Return);
        if (keypad.isVisible())
            keypad.done(2);
    });
    EXPECT_TRUE(askNumber("Baud", value, 0, low, high)) << "OK was not offered";
    return value;
}

// One start of the settings window and of a value with decimals, against the file in the
// parent's folder: what a start reads, configures and writes.
void runOneStart(const Locale &locale)
{
    // The separators Qt found in the environment at start-up.
    EXPECT_EQ(decimalSeparator(), locale.decimal);
    EXPECT_EQ(thousandSeparator(), locale.thousand);
    // The C library follows too; without the generated locale it would stay "C".
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), locale.name)
        << "locale missing: run scripts/deps.sh";

    porvik::test::ScriptedDialogs boxes;
    auto script = std::make_shared<porvik::test::PortScript>();
    QWidget owner;
    LinkWindow link(&owner, porvik::test::recordingOpener(script));
    EXPECT_EQ(link.baud(), 19200);
    EXPECT_TRUE(link.openPort());
    EXPECT_NE(std::find(script->calls.begin(), script->calls.end(), "configure(19200)"),
              script->calls.end());

    QWidget form;
    form.setObjectName("Probe");
    ParamControl *length = nullptr;
    {
        FormLoader loader(&form);
        length = new ParamControl(&form);
        length->setObjectName("ParamLength");
        length->setIniSection("");
        length->setDecimals(2);
        length->setAutoSave(true);
        length->setValue(1234.5); // the form's value, kept where the file has none
        loader.finish();
    }
    EXPECT_EQ(length->value(), 1234.5);

    EXPECT_EQ(pressTheBrokenLimit(150000, 0, 100000), 100000);
    EXPECT_EQ(pressTheBrokenLimit(500, 1200, 100000), 1200);
    EXPECT_TRUE(boxes.errors.empty());
    EXPECT_TRUE(boxes.warnings.empty());
}

class InLocale : public testing::TestWithParam<Locale>
{
};

// A start writes the settings, a restart reads them: the same numbers, stored without grouping
// and with the locale's own decimal separator; the keypad's limits are taken as they are.
TEST_P(InLocale, SettingsRoundTripAndTheKeypadsLimits)
{
    const Locale &locale = GetParam();
    if (const char *dir = std::getenv(kStartDirVariable)) {
        std::filesystem::current_path(dir);
        runOneStart(locale);
        return;
    }

    const testing::TestInfo &me = *testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter
        = std::string("--gtest_filter=") + me.test_suite_name() + "." + me.name();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string here = std::filesystem::current_path().string();
    const std::string decimal(1, locale.decimal);

    putFile("porvik.ini", "[Com485-Params]\nBaud=19200\n");
    for (const char *start : { "first start", "restart" }) {
        SCOPED_TRACE(start);
        Child child({ self, filter }, locale, { std::string(kStartDirVariable) + "=" + here },
                    "start.out");
        EXPECT_TRUE(child.wait(50s)) << "the start did not end";
        const std::string output = fileBytes("start.out");
        EXPECT_TRUE(child.exitedWithZero()) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        EXPECT_EQ(fileBytes("porvik.ini"),
                  "[Com485-Params]\nBaud=19200\nPort=3\n[Probe-Params]\nLength=1234" + decimal
                      + "50\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, InLocale, testing::Values(kEnglish, kGerman, kFinnish, kC),
                         [](const testing::TestParamInfo<Locale> &p) { return testName(p.param); });

} // namespace
