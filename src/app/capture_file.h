// CaptureFile: a raw copy of every byte the main window receives, for whoever wants to check or
// keep what came over the line. The settings file names it:
//
//     [Receive]
//     CaptureFile=capture.bin
//
// A relative path is taken from the working directory. The file is started afresh each time
// the program starts; "Clear" does not touch it. Bytes reach the file within a tenth of a
// second of their arrival, and all of them when the program ends.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace porvik {

class CaptureFile : public QObject
{
    Q_OBJECT
public:
    // The file the settings file names, or null. Raises Error "Unable to write to %s" when it
    // cannot be created.
    static std::unique_ptr<CaptureFile> fromSettings();

    // Creates or empties the file at path. Raises Error as above.
    explicit CaptureFile(const std::string &path);
    ~CaptureFile() override;

    void write(std::string_view bytes);
    // Hands what is buffered to the system. A failed write raises Error as above, and nothing
    // more is written.
    void flush();

private:
    struct Closer
    {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };
    void fail();

    std::string m_path;
    std::unique_ptr<std::FILE, Closer> m_file;
    QTimer m_flush;
};

} // namespace porvik
