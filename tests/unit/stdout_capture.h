#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#ifdef _WIN32
#include <io.h>
namespace stdout_capture_io {
inline int dup(int fd)
{
    return _dup(fd);
}
inline int dup2(int from, int to)
{
    return _dup2(from, to);
}
inline int close(int fd)
{
    return _close(fd);
}
inline int fileno(FILE *stream)
{
    return _fileno(stream);
}
} // namespace stdout_capture_io
#else
#include <unistd.h>
namespace stdout_capture_io {
using ::close;
using ::dup;
using ::dup2;
using ::fileno;
} // namespace stdout_capture_io
#endif

// Sends the process's standard output into a file for the object's lifetime:
// the program's diagnostics are plain lines on standard output.
class StdoutCapture {
  public:
    StdoutCapture()
    {
        // Without the file the lines would go to the real output unseen.
        if (!file.open())
            qFatal("StdoutCapture: no temporary file for standard output");
        std::fflush(stdout);
        saved = stdout_capture_io::dup(stdout_capture_io::fileno(stdout));
        stdout_capture_io::dup2(file.handle(), stdout_capture_io::fileno(stdout));
    }
    ~StdoutCapture() { restore(); }

    QStringList lines()
    {
        restore();
        file.seek(0);
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

  private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stdout);
        stdout_capture_io::dup2(saved, stdout_capture_io::fileno(stdout));
        stdout_capture_io::close(saved);
        saved = -1;
    }

    QTemporaryFile file;
    int saved = -1;
};
