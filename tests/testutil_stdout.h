#pragma once
// What a piece of code writes to standard output, for tests of programs'
// printed logs.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Runs body with standard output sent to a file and gives what it wrote;
// standard output is back in place however body ends.
template <typename F>
QByteArray captureStdout(F body)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("out")));
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
    struct TRestore {
        int Saved;
        ~TRestore()
        {
            std::fflush(stdout);
            ::dup2(Saved, 1);
            ::close(Saved);
        }
    };
    {
        TRestore restore{saved};
        body();
    }
    QFile f(QFile::decodeName(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
