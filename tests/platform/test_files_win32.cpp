// The Windows pieces that keep a POSIX twin's contract: the executable's path, the file
// replace, the thread priority and the wake event.
#include "platform/atomic_file.h"
#include "platform/exe_path.h"
#include "platform/thread_priority.h"
#include "platform/wake_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <windows.h>

using namespace porvik;

namespace {

TEST(Win32Files, ExecutablePathIsThisProgram)
{
    // An empty value is passed first; the path must then still name this test program and exist on
    // disk.
    setExecutablePath({});
    const std::filesystem::path exe = executablePath();
    EXPECT_EQ(exe.filename().string(), "test_platform_core.exe");
    EXPECT_TRUE(std::filesystem::exists(exe));
}

TEST(Win32Files, ReplaceRefusesReadOnlyAndLeavesNoCopies)
{
    AtomicFile file("settings.ini");
    std::string content;
    // A missing file is reported as Missing, not as a failure; the two replaces that follow show
    // that the later content wins.
    EXPECT_EQ(file.read(content), AtomicFile::ReadResult::Missing);
    ASSERT_TRUE(file.replace("[a]\r\nx=1\r\n"));
    ASSERT_TRUE(file.replace("[a]\r\nx=2\r\n"));
    ASSERT_EQ(file.read(content), AtomicFile::ReadResult::Ok);
    EXPECT_EQ(content, "[a]\r\nx=2\r\n");

    ::SetFileAttributesW(L"settings.ini", FILE_ATTRIBUTE_READONLY);
    // With the read-only attribute set, replace must fail and the earlier content must stay. The
    // attribute is cleared before the read so that the later replace can succeed.
    EXPECT_FALSE(file.replace("lost"));
    ::SetFileAttributesW(L"settings.ini", FILE_ATTRIBUTE_NORMAL);
    ASSERT_EQ(file.read(content), AtomicFile::ReadResult::Ok);
    EXPECT_EQ(content, "[a]\r\nx=2\r\n");

    // A killed writer's copy (a process id nobody has) goes at the next replace.
    std::ofstream(".settings.ini.99999991.1.1.tmp") << "half";
    // The replace must remove the stray copy as well as its own temporary file, so no .tmp entry
    // may remain in the folder.
    ASSERT_TRUE(file.replace("new"));
    int left = 0;
    for (const auto &entry : std::filesystem::directory_iterator("."))
        left += entry.path().extension() == ".tmp";
    EXPECT_EQ(left, 0);
}

TEST(Win32Files, PriorityIsRaisedToTimeCriticalAndRestored)
{
    ThreadPriority &priority = systemThreadPriority();
    // save records the current priority and marks it valid; after raise sets time critical,
    // restore must bring back exactly that recorded value.
    const SavedPriority saved = priority.save();
    ASSERT_TRUE(saved.valid);
    ASSERT_TRUE(priority.raise());
    EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
    ASSERT_TRUE(priority.restore(saved));
    EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), saved.priority);
}

TEST(Win32Files, WakeEventEndsAWaitFromAnotherThreadAndStaysRaisedUntilCleared)
{
    WakeEvent event;
    // Slot 0 holds -1 beside the event handle. With nothing raised, the 20 ms wait must return
    // false, before the other thread raises the event after 30 ms.
    const int handles[2] = { -1, event.handle() };
    Readiness ready[2];
    EXPECT_FALSE(waitReadable(handles, ready, 2, std::chrono::milliseconds(20)));
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        event.raise();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitReadable(handles, ready, 2, std::chrono::seconds(10)));
    raiser.join();
    // Finishing well under the 10 s limit shows the wait ended on the raise, not on its timeout.
    // The event stays raised after the wait until clear lowers it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(ready[1].readable);
    EXPECT_TRUE(event.raised());
    event.clear();
    EXPECT_FALSE(event.raised());
}

} // namespace
