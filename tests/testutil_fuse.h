#pragma once
// Disks that fail the way dead hardware does, for the end-to-end tests: the
// files of a small file system served by this process through the kernel's
// user-space file system device, each of a given size, whose reads either
// never get an answer (a disk behind a path that went away) or fail with
// EIO (a disk whose media is gone). A program reading them meets real
// system calls that hang or fail. Root only; the mount is made in this
// test process's own mount namespace, which the programs it starts inherit.
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class TFaultyFiles {
public:
    enum TFault { Hang, Fail };
    struct TFile {
        QString Name;
        int64_t Size;
        TFault Fault;
    };
    ~TFaultyFiles();
    // Mounts the files at Dir (which must exist); false with a reason.
    bool start(const QString &Dir, const std::vector<TFile> &Files, QString &Error);
    // The two dead disks: Dir/hang, whose reads never get an answer, and
    // Dir/eio, whose reads fail; 1 GiB each. Dir is made first.
    bool startDeadDisks(const QString &Dir, QString &Error);
    // Reads asked of a file and not answered so far (the Hang ones).
    int hungReads() const { return FHung.load(); }

private:
    void Serve();
    std::vector<TFile> FFiles;
    QString FDir;
    int FFd = -1;
    std::atomic<bool> FStop{false};
    std::atomic<int> FHung{0};
    std::thread FThread;
};
