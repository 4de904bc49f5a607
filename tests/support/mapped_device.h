// A simulated device at a fixed path in the test's folder, as a USB adapter keeps its name
// when it is pulled out and plugged in again. Map a port to kPath in the settings file.
#pragma once

#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace porvik::test {

// The device keeps a descriptor of its own on the line to hold its output flow (a device that
// stops taking bytes); it is opened before the link's exclusive open, so this works without
// root.
class MappedDevice
{
public:
    static constexpr const char *kPath = "./ttyUSB0";

    MappedDevice() { plugIn(); }
    ~MappedDevice()
    {
        if (FHangUp.joinable())
            FHangUp.join();
        closeControl();
    }
    MappedDevice(const MappedDevice &) = delete;
    MappedDevice &operator=(const MappedDevice &) = delete;

    // A fresh device appears at the same path.
    void plugIn()
    {
        if (FHangUp.joinable())
            FHangUp.join();
        closeControl();
        FPty = std::make_unique<PtyPair>();
        std::filesystem::remove(kPath);
        std::filesystem::create_symlink(FPty->slavePath(), kPath);
        FControl = ::open(FPty->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(FControl, 0) << std::strerror(errno);
    }

    PtyPair &pty() { return *FPty; }

    // The device stops (or resumes) taking bytes from the line.
    void holdOutput(bool hold) { ASSERT_EQ(::tcflow(FControl, hold ? TCOOFF : TCOON), 0); }

    void pullOutAfter(std::chrono::milliseconds delay)
    {
        FHangUp = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            FPty->closeMaster();
        });
    }
    void waitPulledOut()
    {
        if (FHangUp.joinable())
            FHangUp.join();
    }

private:
    void closeControl()
    {
        if (FControl >= 0)
            ::close(FControl);
        FControl = -1;
    }

    std::unique_ptr<PtyPair> FPty;
    int FControl = -1;
    std::thread FHangUp;
};

} // namespace porvik::test
