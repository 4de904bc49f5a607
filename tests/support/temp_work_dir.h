// Each test in its own temporary working directory with the executable path pointed into it,
// so settings files never leak. Shared by the test mains with and without Qt.
#pragma once

#include "platform/exe_path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace porvik::test {

// A user's own settings folder, should a test reach it, lies in the test's folder too.
#ifdef _WIN32
inline void pointUserFolders(const std::filesystem::path &dir)
{
    ::_wputenv_s(L"APPDATA", (dir / "config").wstring().c_str());
}
#else
inline void pointUserFolders(const std::filesystem::path &dir)
{
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
}
#endif

class TempWorkDir final : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo &) override
    {
        m_old = std::filesystem::current_path();
        std::mt19937_64 random(std::random_device {}()
                               ^ std::uint64_t(std::chrono::steady_clock::now()
                                                   .time_since_epoch()
                                                   .count()));
        for (int attempt = 0;; ++attempt) {
            m_dir = std::filesystem::temp_directory_path()
                / ("porvik-test-" + std::to_string(random() % 1000000000u));
            std::error_code ec;
            if (std::filesystem::create_directory(m_dir, ec))
                break;
            if (attempt > 100)
                std::abort();
        }
        std::filesystem::create_directory(m_dir / "exe");
        std::filesystem::current_path(m_dir);
        porvik::setExecutablePath((m_dir / "exe" / "porvik").string());
        pointUserFolders(m_dir);
    }
    void OnTestEnd(const testing::TestInfo &) override
    {
        std::filesystem::current_path(m_old);
        porvik::setExecutablePath({});
        std::error_code ec;
        // Tests may leave read-only folders behind; make them removable first.
        for (auto &e : std::filesystem::recursive_directory_iterator(m_dir, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_dir, ec);
    }
    std::filesystem::path m_old;
    std::filesystem::path m_dir;
};

} // namespace porvik::test
