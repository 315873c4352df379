#!/bin/sh
# Every file either program reads goes through the one bounded reader
# (ReadWholeFile, hostlib/vkFileUtils.cpp). Fails, naming the line, when a
# source file under hostlib/, console/ or hostset/ opens a file in any other
# way that can read it. Named exceptions:
#  - the reader's own open;
#  - the 64-bit stream's opens (FileOpen64, FileCreate64): disk devices,
#    read sector by sector by the partition-table stream;
#  - the writer's own checks: a directory opened to sync a rename into it,
#    and opens for writing only;
#  - /dev/null put in place of a standard stream that is closed at start.
cd "${1:-.}" || exit 2
found=$(grep -nE '(::|std::|\b)(f?open(64)?|openat|fdopen|freopen)\(|\b(QIODevice|QIODeviceBase|QFileDevice|QFile)::(ReadOnly|ReadWrite)\b|fstream|QTextStream|QSettings|QFile::copy|readAll\(' \
        hostlib/*.cpp hostlib/*.h hostlib/gui/*.cpp hostlib/gui/*.h \
        console/*.cpp console/*.h hostset/*.cpp hostset/*.h |
    grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' |
    grep -vE '^hostlib/vkFileUtils\.cpp:[0-9]+:.*::open\(.*O_RDONLY \| O_NONBLOCK \| O_NOCTTY \| O_CLOEXEC' |
    grep -vE '^hostlib/vkSysUtils\.cpp:[0-9]+:.*::open\((QFile::encodeName\(Name\)\.constData\(\), O_RDWR \| O_CREAT \| O_TRUNC \| O_CLOEXEC|Name, Access \| O_CLOEXEC \| O_NONBLOCK)' |
    grep -vE '::open\([^;]*O_DIRECTORY' |
    grep -vE '::open\([^;]*O_WRONLY|\.open\(QIODevice::WriteOnly' |
    grep -vE '^hostlib/vkSysUtils\.cpp:[0-9]+:.*::open\("/dev/null", O_RDWR\)' |
    grep -vE 'TOpenLangFile open\(')
if [ -n "$found" ]; then
    echo "files opened for reading outside the one reader (ReadWholeFile):"
    printf "%s\n" "$found"
    exit 1
fi
exit 0
