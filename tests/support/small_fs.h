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
        : FDir(std::move(dir))
    {
        std::filesystem::create_directory(FDir);
        FMounted = ::mount("tmpfs", FDir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
        FError = errno;
    }
    ~SmallFileSystem()
    {
        if (FMounted)
            ::umount2(FDir.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return FMounted; }
    // Why the mount failed.
    int error() const { return FError; }

    // Writes a filler file until the file system has no byte left.
    void fill()
    {
        const int fd = ::open((FDir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) { }
        while (::write(fd, "f", 1) > 0) { }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    void makeRoom() { std::filesystem::remove(FDir + "/filler"); }

private:
    std::string FDir;
    bool FMounted = false;
    int FError = 0;
};

} // namespace porvik::test
