/*
 * Copies received bytes to a file through a 64 KiB stdio buffer and hands the buffer to the system
 * 100 ms after a write that finds no flush pending, so a burst of writes costs one flush. A failed
 * write or flush closes the file, stops the timer and raises Error. After that, write and flush do
 * nothing, and the destructor has nothing to flush.
 */
#include "app/capture_file.h"

#include "platform/errors.h"
#include "platform/ini_file.h"
#include "values/settings.h"

namespace porvik {

namespace {

// Writing once per poll would cost more than the rest of receiving at a slow line's pace.
constexpr int kFlushMs = 100;
constexpr std::size_t kBufferBytes = 64 * 1024;

} // namespace

std::unique_ptr<CaptureFile> CaptureFile::fromSettings()
{
    const std::string path = IniFile(settingsFilePath("")).readString("Receive", "CaptureFile", "");
    if (path.empty())
        return nullptr;
    return std::make_unique<CaptureFile>(path);
}

CaptureFile::CaptureFile(const std::string &path)
    : m_path(path)
    , m_file(std::fopen(path.c_str(), "wb"))
{
    if (!m_file)
        throw Error("Unable to write to " + m_path);
    // The buffer is set before any write because setvbuf must come before the first I/O on the
    // stream.
    std::setvbuf(m_file.get(), nullptr, _IOFBF, kBufferBytes);
    m_flush.setSingleShot(true);
    m_flush.setInterval(kFlushMs);
    connect(&m_flush, &QTimer::timeout, this, &CaptureFile::flush);
}

CaptureFile::~CaptureFile()
{
    if (m_file)
        std::fflush(m_file.get());
}

void CaptureFile::write(std::string_view bytes)
{
    if (!m_file || bytes.empty())
        return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file.get()) != bytes.size())
        fail();
    if (!m_flush.isActive())
        m_flush.start();
}

void CaptureFile::flush()
{
    if (m_file && std::fflush(m_file.get()) != 0)
        fail();
}

void CaptureFile::fail()
{
    m_file.reset();
    m_flush.stop();
    throw Error("Unable to write to " + m_path);
}

} // namespace porvik
