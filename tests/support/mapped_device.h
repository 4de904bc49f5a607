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
        if (m_hangUp.joinable())
            m_hangUp.join();
        closeControl();
    }
    MappedDevice(const MappedDevice &) = delete;
    MappedDevice &operator=(const MappedDevice &) = delete;

    // A fresh device appears at the same path.
    void plugIn()
    {
        if (m_hangUp.joinable())
            m_hangUp.join();
        closeControl();
        m_pty = std::make_unique<PtyPair>();
        std::filesystem::remove(kPath);
        std::filesystem::create_symlink(m_pty->slavePath(), kPath);
        m_control = ::open(m_pty->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_control, 0) << std::strerror(errno);
    }

    PtyPair &pty() { return *m_pty; }

    // The device stops (or resumes) taking bytes from the line.
    void holdOutput(bool hold) { ASSERT_EQ(::tcflow(m_control, hold ? TCOOFF : TCOON), 0); }

    void pullOutAfter(std::chrono::milliseconds delay)
    {
        m_hangUp = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            m_pty->closeMaster();
        });
    }
    void waitPulledOut()
    {
        if (m_hangUp.joinable())
            m_hangUp.join();
    }

private:
    void closeControl()
    {
        if (m_control >= 0)
            ::close(m_control);
        m_control = -1;
    }

    std::unique_ptr<PtyPair> m_pty;
    int m_control = -1;
    std::thread m_hangUp;
};

} // namespace porvik::test
