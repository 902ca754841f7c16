/*
 * Gives each game one bucket key, stored in list order: the title's first grapheme in upper case,
 * or "#". The constructor computes every key once. letters() and jumpTarget() only scan the stored
 * list, so a maintainer can change how keys are made in letterKey() alone.
 */
#include "state/LetterIndex.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace zephyrola {

namespace {

bool isBlank(char16_t c)
{
    // Tab and Unicode space separators count as blank. Line breaks do not, so a title starting
    // with one is not trimmed and lands in "#".
    return c == u'\t' || QChar::category(char32_t(c)) == QChar::Separator_Space;
}

} // namespace

LetterIndex::LetterIndex(const QList<Game> &games)
{
    m_buckets.reserve(games.size());
    for (const Game &game : games)
        m_buckets.append(letterKey(game.title));
}

QString LetterIndex::letterKey(const QString &title)
{
    qsizetype start = 0;
    qsizetype end = title.size();
    while (start < end && isBlank(title.at(start).unicode()))
        ++start;
    while (end > start && isBlank(title.at(end - 1).unicode()))
        --end;
    // An empty or all-blank title has no first character to test.
    if (start == end)
        return QStringLiteral("#");

    const QString trimmed = title.mid(start, end - start);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    // The end of the first grapheme, so a combining mark stays with its base (e plus an acute
    // accent gives "É"). The max with 1 keeps at least one code unit if no boundary is found.
    const qsizetype firstEnd = std::max<qsizetype>(graphemes.toNextBoundary(), 1);
    const QString first = trimmed.left(firstEnd);

    char32_t code = first.at(0).unicode();
    // A surrogate pair is joined first so letters outside the Basic Multilingual Plane pass the
    // letter test.
    if (first.at(0).isHighSurrogate() && first.size() > 1 && first.at(1).isLowSurrogate())
        code = QChar::surrogateToUcs4(first.at(0), first.at(1));
    if (!QChar::isLetter(code) && QChar::category(code) != QChar::Number_Letter)
        return QStringLiteral("#");
    return first.toUpper();
}

QStringList LetterIndex::letters() const
{
    QStringList letters;
    QSet<QString> seen;
    for (const QString &bucket : m_buckets) {
        if (!seen.contains(bucket)) {
            seen.insert(bucket);
            letters.append(bucket);
        }
    }
    return letters;
}

int LetterIndex::jumpTarget(int index, int direction) const
{
    const int count = int(m_buckets.size());
    if (count == 0)
        return index;
    // Example with buckets A A B B: backward from 3 gives 2, and backward from 2 gives 0. Forward
    // from 0 gives 2, and forward from 3 gives 3.
    const int i = std::clamp(index, 0, count - 1);
    const QString &bucket = m_buckets.at(i);
    if (direction > 0) {
        for (int j = i + 1; j < count; ++j) {
            if (m_buckets.at(j) != bucket)
                return j;
        }
        return index;
    }
    if (i == 0)
        return index;
    const QString &runBucket = m_buckets.at(i - 1);
    int m = (runBucket == bucket) ? i : i - 1;
    while (m > 0 && m_buckets.at(m - 1) == runBucket)
        --m;
    return m;
}

} // namespace zephyrola
