#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <ctime>
#include <sys/types.h>

namespace zephyrola {

// Whether a wheel art file reads as an image, judged from its header (format signature and, where
// the format states it there, a non-empty size) and, for PNG and JPEG, from its end (the IEND
// chunk, the end-of-image marker), so a cut-short download is dropped. A PNG or JPEG with bytes
// after its end, which decoders ignore, is kept when its chunks or segments reach an intact end.
// Nothing is decoded, so a 20,000-game list can be filtered quickly.
bool readsAsImage(const QString &path);

// readsAsImage() with its answers kept: a file whose identity, size and modification time are as
// they were when it was judged is not opened again, so entering a system a second time costs one
// status call per wheel file. Thread-safe.
class ArtFilter
{
public:
    // A file changed less than settleMs ago may still be being written within one tick of the
    // file system's clock: its answer is not kept.
    explicit ArtFilter(qint64 settleMs = 2000) : m_settleMs(settleMs) {}

    bool readsAsImage(const QString &path);

    // Judges, one after another, those of `paths` that have no answer kept yet, so that a later
    // readsAsImage() finds theirs; a file with an answer is not looked at again. Ends early once
    // `stop` is set. Returns how many files it judged.
    int judgeUnjudged(const QStringList &paths, const std::atomic<bool> &stop);

    // How many files were judged from their bytes so far (the rest from kept answers).
    int filesRead() const { return m_filesRead.load(); }

    // Answers kept at most; past it they are all dropped and gathered again.
    static constexpr qsizetype kMostKept = 250000;

    struct Stamp
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp &other) const;
    };

private:
    struct Verdict
    {
        Stamp stamp;
        bool image = false;
    };
    const qint64 m_settleMs;
    QMutex m_mutex;
    QHash<QString, Verdict> m_verdicts;
    std::atomic<int> m_filesRead{0};
};

} // namespace zephyrola
