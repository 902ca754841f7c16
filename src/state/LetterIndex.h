#pragma once

#include "core/Game.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace zephyrola {

// The letter buckets of a game list, in list order: what the letter jumps and the alphabet menu
// work on. A value, built once per list (off the GUI thread when the list is read there).
class LetterIndex
{
public:
    LetterIndex() = default;
    explicit LetterIndex(const QList<Game> &games);

    // The bucket of a title: its first character in upper case when it is a letter, else "#".
    static QString letterKey(const QString &title);

    qsizetype size() const { return m_buckets.size(); }
    const QString &bucket(qsizetype index) const { return m_buckets.at(index); }
    // Every bucket once, in order of first appearance.
    QStringList letters() const;
    // The first game of the bucket, or -1.
    int firstOf(const QString &letter) const { return int(m_buckets.indexOf(letter)); }
    // Where a letter jump from index lands: forward, the first game of the next bucket (or index
    // when there is none); backward, the first game of the current run, or of the previous run when
    // index already is the first. An index out of range counts as the nearest end.
    int jumpTarget(int index, int direction) const;

private:
    QStringList m_buckets;
};

} // namespace zephyrola
