/*
 * Checks that QStrings made by TextArena::fromUtf8 behave like ordinary strings, though many of
 * them share storage blocks. Each result is compared with QString::fromUtf8 and must be
 * NUL-terminated. Editing one string, or a copy of it, must leave its neighbours alone. Strings
 * must outlive the arena and may be copied and dropped concurrently from several threads.
 */
#include "TestMain.h"
#include "core/TextArena.h"

#include <QtConcurrent>

#include <string>

using namespace zephyrola;

namespace {

// Whether the string's characters end with a NUL, as utf16() promises.
bool terminated(const QString &text)
{
    // Reads the element just past the last character. This is only valid because utf16()
    // guarantees a terminating NUL, and it fails if a neighbouring string's data were written
    // there.
    return text.utf16()[text.size()] == 0;
}

} // namespace

// Strings made by the arena share blocks; each must behave as a string of its own.
class TestTextArena : public QObject
{
    Q_OBJECT
private slots:
    void sameAsFromUtf8_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::newRow("short ascii") << QByteArray("dkong");
        // Exactly sixteen characters, as is "Sixteen ascii by" before its accented letter, so the
        // encoding edge right at a sixteen-byte boundary is covered.
        QTest::newRow("sixteen bytes") << QByteArray("Galaxian (Namco)");
        QTest::newRow("long ascii")
            << QByteArray("Street Fighter II': Champion Edition (World 920513)");
        QTest::newRow("larger than a block") << QByteArray(20000, 'x');
        QTest::newRow("accented") << QByteArray("Pok\xC3\xA9mon Stadium");
        QTest::newRow("accent after sixteen ascii bytes")
            << QByteArray("Sixteen ascii by\xC3\xA9tes");
        QTest::newRow("japanese") << QByteArray("\xE3\x83\x91\xE3\x83\x83\xE3\x82\xAF");
        QTest::newRow("empty") << QByteArray("");
    }
    void sameAsFromUtf8()
    {
        QFETCH(QByteArray, utf8);
        TextArena arena;
        // Strings made just before and after the one under test show that building it did not
        // write over its neighbours.
        const QString before = arena.fromUtf8("before");
        const QString text = arena.fromUtf8(std::string_view(utf8.constData(), utf8.size()));
        const QString after = arena.fromUtf8("after");
        const QString expected = QString::fromUtf8(utf8);
        QCOMPARE(text, expected);
        // The arena must also match QString::fromUtf8 on whether the empty case gives a null
        // string.
        QCOMPARE(text.isNull(), expected.isNull());
        QCOMPARE(before, QStringLiteral("before"));
        QCOMPARE(after, QStringLiteral("after"));
        QVERIFY(terminated(before));
        QVERIFY(terminated(text));
        QVERIFY(terminated(after));
    }

    // Changing one string, or a copy of it, leaves every other string of its block as it was.
    void changesStayLocal_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("append") << 0;
        QTest::newRow("prepend") << 1;
        QTest::newRow("replace") << 2;
        QTest::newRow("write a character") << 3;
        QTest::newRow("resize") << 4;
        QTest::newRow("truncate then append") << 5;
        QTest::newRow("insert") << 6;
    }
    void changesStayLocal()
    {
        QFETCH(int, change);
        TextArena arena;
        QString first = arena.fromUtf8("alpha");
        const QString second = arena.fromUtf8("beta");
        const QString third = arena.fromUtf8("gamma");
        // The copy shares first's data. Every edit below must detach first, so the copy still
        // reads "alpha".
        const QString copy = first;
        switch (change) {
        case 0:
            first.append(QStringLiteral("-appended-and-quite-a-bit-longer"));
            break;
        case 1:
            first.prepend(QStringLiteral("prefix-"));
            break;
        case 2:
            first.replace(QStringLiteral("ph"), QStringLiteral("PH"));
            break;
        case 3:
            first[0] = u'A';
            break;
        case 4:
            // Grows "alpha" to "alpha!!!!".
            first.resize(9, u'!');
            break;
        case 5:
            // Leaves "al", then grows it to "alXYZXYZXYZ".
            first.truncate(2);
            first.append(QStringLiteral("XYZXYZXYZ"));
            break;
        case 6:
            // Inserting at the end gives "alphabet".
            first.insert(5, QStringLiteral("bet"));
            break;
        }
        QVERIFY(first != copy);
        QCOMPARE(copy, QStringLiteral("alpha"));
        QCOMPARE(second, QStringLiteral("beta"));
        QCOMPARE(third, QStringLiteral("gamma"));
        // second sits right after first when both share a block, so its terminator and text show
        // whether first's edit wrote in place.
        QVERIFY(terminated(first));
        QVERIFY(terminated(second));
    }

    // A string outlives the arena and the other strings of its block, and can still grow in place.
    void outlivesItsArena()
    {
        QString kept;
        QString last;
        {
            TextArena arena;
            QStringList dropped;
            for (int i = 0; i < 3000; ++i) {
                // At i == 1500 the text is 1500 * 7919 = 11878500 plus " title", 14 characters in
                // all. The last dropped one, i == 2999, gives 23749081.
                const QString text = arena.fromUtf8(std::to_string(i * 7919) + " title");
                if (i == 1500)
                    kept = text;
                else
                    dropped << text;
            }
            last = dropped.last();
        }
        QCOMPARE(kept, QStringLiteral("11878500 title"));
        // Appending after the arena is gone forces the string to grow beyond its original
        // block-held storage.
        kept.append(QString(5000, u'z'));
        QCOMPARE(kept.size(), 14 + 5000);
        QVERIFY(kept.startsWith(QStringLiteral("11878500 title")));
        QVERIFY(kept.endsWith(QString(5000, u'z')));
        QCOMPARE(last, QStringLiteral("23749081 title"));
        QVERIFY(terminated(kept));
    }

    // Strings of many blocks, copied and dropped on several threads at once.
    void sharedAcrossThreads()
    {
        QStringList texts;
        {
            TextArena arena;
            for (int i = 0; i < 50000; ++i)
                texts << arena.fromUtf8("game" + std::to_string(i));
        }
        // Each worker gets its own copy of the string by value and appends to a further copy. The
        // arena's shared blocks are therefore detached and released on several threads at once.
        const QList<int> sizes = QtConcurrent::blockingMapped<QList<int>>(texts, [](QString text) {
            QString copy = text;
            copy.append(u'!');
            return int(copy.size() - text.size());
        });
        QCOMPARE(sizes, QList<int>(texts.size(), 1));
        QCOMPARE(texts.at(49999), QStringLiteral("game49999"));
        // Dropping the last references here, on the main thread, releases the remaining blocks
        // after the workers' copies are gone.
        texts.clear();
    }
};

ZEPHYROLA_TEST_MAIN(TestTextArena)
#include "tst_textarena.moc"
