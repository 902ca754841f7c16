/*
 * Checks that adviseHugePages flags only the whole 2 MB stretches inside a block. It maps a
 * private area, advises a block placed inside it, and reads back from /proc/self/smaps which
 * ranges the kernel lists with the hg flag. Each flagged range must lie inside the block and start
 * on a stretch boundary, and their sizes must add up to the row's expected total.
 */
#include "TestMain.h"
#include "base/HugePages.h"

#include <QFile>

#include <sys/mman.h>

#include <cstdint>

using namespace zephyrola;

namespace {

constexpr uintptr_t kHugePage = 2 * 1024 * 1024;

// The stretches of [begin, end) that the system keeps flagged for huge pages, from its own map.
QList<std::pair<uintptr_t, uintptr_t>> flaggedStretches(uintptr_t begin, uintptr_t end)
{
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QList<std::pair<uintptr_t, uintptr_t>> flagged;
    // Hold the range of the latest mapping header, so a VmFlags line that follows is matched to
    // that mapping.
    uintptr_t from = 0;
    uintptr_t to = 0;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        // Header lines read start-end followed by a space, and field lines such as Size: contain a
        // colon and a space, which keeps them out.
        if (dash > 0 && space > dash && !line.contains(':' + QByteArray(" "))) {
            from = uintptr_t(line.left(dash).toULongLong(nullptr, 16));
            to = uintptr_t(line.mid(dash + 1, space - dash - 1).toULongLong(nullptr, 16));
        } else if (line.startsWith("VmFlags:") && line.split(' ').contains("hg") && from < end &&
                   to > begin) {
            flagged.append({std::max(from, begin), std::min(to, end)});
        }
    }
    return flagged;
}

} // namespace

class TestHugePages : public QObject
{
    Q_OBJECT
private slots:
    // Only whole 2 MB stretches inside a large block are flagged; the memory around the block and
    // small blocks are left as they are.
    void advisesWholeStretchesInside_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("flagged");
        // The block starts 100 bytes past a boundary S and ends at S + 18 MB + 100, so the whole
        // stretches inside run from S + 2 MB to S + 18 MB, 8 of them.
        QTest::newRow("large block, unaligned")
            << qint64(100) << qint64(9 * kHugePage) << qint64(8 * kHugePage);
        QTest::newRow("large block, aligned")
            << qint64(0) << qint64(6 * kHugePage) << qint64(6 * kHugePage);
        QTest::newRow("block ending short of a stretch")
            << qint64(kHugePage) << qint64(3 * kHugePage - 4096) << qint64(2 * kHugePage);
        QTest::newRow("block of one stretch") << qint64(0) << qint64(kHugePage) << qint64(0);
        QTest::newRow("small block") << qint64(100) << qint64(2 * kHugePage - 200) << qint64(0);
    }
    void advisesWholeStretchesInside()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, bytes);
        QFETCH(qint64, flagged);
        // An area of our own, aligned to a stretch, with room around the block.
        const size_t area = 16 * kHugePage;
        void *mapped =
            ::mmap(nullptr, area, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        QVERIFY(mapped != MAP_FAILED);
        const auto unmap = qScopeGuard([&] { ::munmap(mapped, area); });
        // Rounds the mapping up to the next 2 MB boundary. The 16 stretches leave room for the
        // largest block, which ends just over 20 MB past it.
        const uintptr_t base = (uintptr_t(mapped) + kHugePage - 1) & ~(kHugePage - 1);
        // The stretch at base is advised only to learn whether the kernel allows it, then turned
        // back so its flag is not counted, since it lies below the block.
        if (::madvise(reinterpret_cast<void *>(base), kHugePage, MADV_HUGEPAGE) != 0)
            QSKIP("the system has no huge pages");
        ::madvise(reinterpret_cast<void *>(base), kHugePage, MADV_NOHUGEPAGE);

        const uintptr_t block = base + kHugePage + uintptr_t(offset);
        adviseHugePages(reinterpret_cast<void *>(block), size_t(bytes));

        qint64 total = 0;
        for (const auto &[from, to] :
             flaggedStretches(uintptr_t(mapped), uintptr_t(mapped) + area)) {
            QVERIFY2(from >= block && to <= block + uintptr_t(bytes), "flagged beyond the block");
            QCOMPARE(from % kHugePage, uintptr_t(0));
            total += qint64(to - from);
        }
        QCOMPARE(total, flagged);
    }
};

ZEPHYROLA_TEST_MAIN(TestHugePages)
#include "tst_hugepages.moc"
