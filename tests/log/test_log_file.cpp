// The log file: every entry arrives, in order, one line each; a full queue is counted and said;
// a failing file is reported once and the program goes on.
#include "log/entry_format.h"
#include "log/log_file.h"
#include "log/session_log.h"

#include "support/files.h"
#include "support/small_fs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace porvik;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> fileLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::istringstream in(test::fileBytes(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A log whose file is fed by a listener, as the program wires them, and the lines it made.
struct FedLog
{
    explicit FedLog(std::size_t queueBytes = LogFile::kDefaultQueueBytes)
        : file(queueBytes)
    {
        log.addListener([this](const LogEntry &entry) {
            file.add(entry);
            lines.push_back(formatEntry(entry));
        });
    }
    SessionLog log;
    LogFile file;
    std::vector<std::string> lines;
};

// Counts the error reports, which arrive on the writer thread.
struct ErrorReports
{
    void attach(LogFile &file)
    {
        file.setErrorHandler([this](const std::string &text) {
            std::lock_guard lock(mutex);
            texts.push_back(text);
        });
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(mutex);
        return texts;
    }
    std::mutex mutex;
    std::vector<std::string> texts;
};

TEST(LogFile, HoldsEveryEntryAfterTenThousandAppends)
{
    FedLog fed;
    fed.file.setPath("session.log");
    for (int i = 0; i < 10'000; ++i) {
        const std::string data = "Kissa " + std::to_string(i) + "\r\n";
        fed.log.append(i % 2 ? EntryKind::Tx : EntryKind::Rx, data);
    }
    ASSERT_TRUE(fed.file.waitUntilWritten(20s));

    EXPECT_EQ(fileLines("session.log"), fed.lines);
    const LogFile::Status status = fed.file.status();
    EXPECT_EQ(status.linesWritten, 10'000u);
    EXPECT_EQ(status.linesDropped, 0u);
    EXPECT_EQ(status.error, "");
}

// With a queue that holds only a few entries, the adding thread does not wait: what did not fit
// is left out, and a line says how many, after the lines that were queued before them.
TEST(LogFile, FullQueueDropsAndSaysHowManyOnceDrained)
{
    FedLog fed(1024);
    fed.file.setPath("session.log");
    for (int i = 0; i < 10'000; ++i)
        fed.log.append(EntryKind::Info, "entry " + std::to_string(i));
    ASSERT_TRUE(fed.file.waitUntilWritten(20s));

    const LogFile::Status status = fed.file.status();
    ASSERT_GT(status.linesDropped, 0u) << "the writer kept up with a 1 KiB queue";
    std::uint64_t entries = 0;
    std::uint64_t saidDropped = 0;
    std::uint64_t notices = 0;
    std::size_t next = 0; // index into fed.lines of the next line the file may hold
    for (const std::string &line : fileLines("session.log")) {
        const std::size_t said = line.find("  INFO     ... ");
        if (said != std::string::npos) {
            const std::string count = line.substr(said + 15);
            EXPECT_NE(count.find(" not written here: the log file fell behind"), std::string::npos)
                << line;
            saidDropped += std::stoull(count);
            ++notices;
            continue;
        }
        // Entry lines come in order, skipping only dropped ones.
        while (next < fed.lines.size() && fed.lines[next] != line)
            ++next;
        ASSERT_LT(next, fed.lines.size()) << "out of order or unknown: " << line;
        ++next;
        ++entries;
    }
    // The notices are written lines too.
    EXPECT_EQ(entries + notices, status.linesWritten);
    EXPECT_EQ(saidDropped, status.linesDropped);
    EXPECT_EQ(entries + status.linesDropped, 10'000u);
}

TEST(LogFile, EntriesGoToTheFileSetWhenTheyCameAndNowhereWhenStopped)
{
    FedLog fed;
    fed.log.append(EntryKind::Info, "before any file");
    fed.file.setPath("a.log");
    fed.log.append(EntryKind::Info, "first");
    fed.log.append(EntryKind::Info, "second");
    fed.file.setPath("b.log");
    fed.log.append(EntryKind::Info, "third");
    fed.file.stop();
    fed.log.append(EntryKind::Info, "after stop");
    fed.file.setPath("a.log");
    fed.log.append(EntryKind::Info, "appended");
    ASSERT_TRUE(fed.file.waitUntilWritten(10s));

    EXPECT_EQ(fileLines("a.log"),
              (std::vector<std::string> { fed.lines[1], fed.lines[2], fed.lines[5] }));
    EXPECT_EQ(fileLines("b.log"), std::vector<std::string> { fed.lines[3] });
    EXPECT_EQ(fed.file.path(), "a.log");
}

TEST(LogFile, FileThatCannotBeOpenedIsReportedOnceAndTheProgramGoesOn)
{
    FedLog fed;
    ErrorReports reports;
    reports.attach(fed.file);
    fed.file.setPath("missing/folder/session.log");
    for (int i = 0; i < 100; ++i)
        fed.log.append(EntryKind::Info, "entry");
    ASSERT_TRUE(fed.file.waitUntilWritten(10s));

    const std::string expected = "Log file: missing/folder/session.log: No such file or directory";
    EXPECT_EQ(reports.all(), std::vector<std::string> { expected });
    LogFile::Status status = fed.file.status();
    EXPECT_EQ(status.error, expected);
    EXPECT_EQ(status.linesLost, 100u);
    EXPECT_EQ(status.linesWritten, 0u);

    // Setting a file that works clears the report.
    fed.file.setPath("session.log");
    fed.log.append(EntryKind::Info, "works again");
    ASSERT_TRUE(fed.file.waitUntilWritten(10s));
    status = fed.file.status();
    EXPECT_EQ(status.error, "");
    EXPECT_EQ(status.linesWritten, 1u);
    EXPECT_EQ(fileLines("session.log"), std::vector<std::string> { fed.lines.back() });
}

TEST(LogFile, FullDiskIsReportedOnceAndTheProgramGoesOn)
{
    test::SmallFileSystem fs("full");
    if (!fs.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(fs.error());
    }
    fs.fill();

    FedLog fed;
    ErrorReports reports;
    reports.attach(fed.file);
    fed.file.setPath("full/session.log");
    for (int i = 0; i < 2000; ++i) {
        fed.log.append(EntryKind::Rx, std::string(200, 'x'));
        // Several batches, so a report per failed write would show.
        if (i % 100 == 0) {
            ASSERT_TRUE(fed.file.waitUntilWritten(10s));
        }
    }
    ASSERT_TRUE(fed.file.waitUntilWritten(10s));

    const std::string expected = "Log file: full/session.log: No space left on device";
    EXPECT_EQ(reports.all(), std::vector<std::string> { expected });
    const LogFile::Status status = fed.file.status();
    EXPECT_EQ(status.error, expected);
    EXPECT_EQ(status.linesWritten, 0u);
    EXPECT_EQ(status.linesLost, 2000u);
    EXPECT_EQ(fed.log.size(), 2000u);
}

} // namespace
