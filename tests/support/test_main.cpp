// Test main for every test program: Qt offscreen, and each test in its own temporary working
// directory with the executable path pointed into it, so settings files never leak.
#include "platform/application.h"
#include "platform/exe_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class TempWorkDir final : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo &) override
    {
        m_old = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "porvik-test-XXXXXX").string();
        char *dir = ::mkdtemp(pattern.data());
        if (!dir)
            std::abort();
        m_dir = dir;
        std::filesystem::create_directory(m_dir / "exe");
        std::filesystem::current_path(m_dir);
        porvik::setExecutablePath((m_dir / "exe" / "porvik").string());
        // A user's own settings folder, should a test reach it, lies in the test's folder too.
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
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

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::InitGoogleTest(&argc, argv);
    porvik::Application app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new TempWorkDir);
    return RUN_ALL_TESTS();
}
