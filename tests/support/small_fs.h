// A 64 KiB tmpfs over a folder (created when missing), unmounted again at the end, for
// writes that must meet a full file system. Mounting needs root; callers check mounted().
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace porvik::test {

class SmallFileSystem
{
public:
    explicit SmallFileSystem(std::string dir)
        : m_dir(std::move(dir))
    {
        std::filesystem::create_directory(m_dir);
        m_mounted = ::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
        m_error = errno;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return m_mounted; }
    // Why the mount failed.
    int error() const { return m_error; }

    // Writes a filler file until the file system has no byte left.
    void fill()
    {
        const int fd = ::open((m_dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) { }
        while (::write(fd, "f", 1) > 0) { }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    void makeRoom() { std::filesystem::remove(m_dir + "/filler"); }

private:
    std::string m_dir;
    bool m_mounted = false;
    int m_error = 0;
};

} // namespace porvik::test
