/*
 * Checks that isValidUtf8 accepts only well-formed UTF-8 and that decodeText turns any bytes into
 * text, reading invalid input one byte per character in the manner the row names describe. A
 * second test checks that toUtf8Document rewrites a document in another encoding as UTF-8 with a
 * UTF-8 declaration, and returns an already valid UTF-8 document unchanged.
 */
#include "TestMain.h"
#include "base/TextDecoding.h"

#include <QStringEncoder>

using namespace zephyrola;

class TestTextDecoding : public QObject
{
    Q_OBJECT
private slots:
    void decode_data()
    {
        // Validity and text are separate columns, so a row can be invalid UTF-8 and still decode
        // to a known string.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("Pac-Man") << true << "Pac-Man";
        QTest::newRow("utf-8") << QByteArray("Pok\xC3\xA9mon") << true
                               << QString::fromUtf8("Pokémon");
        QTest::newRow("byte-order mark dropped")
            << QByteArray("\xEF\xBB\xBFGame") << true << "Game";
        // The explicit length 8 keeps the embedded zero bytes. The row is invalid UTF-8, yet the
        // expected text shows decodeText reading it as UTF-16.
        QTest::newRow("utf-16 with byte-order mark")
            << QByteArray("\xFF\xFE<\0G\0\xE9\0", 8) << false << QString::fromUtf8("<Gé");
        // Every byte here is below 0x80, so it passes as UTF-8. The expected "<G" shows that
        // decodeText still drops the zero bytes.
        QTest::newRow("utf-16 big-endian without byte-order mark")
            << QByteArray("\0<\0G", 4) << true << "<G";
        QTest::newRow("stray latin-1 byte")
            << QByteArray("Pok\xE9mon") << false << QString::fromUtf8("Pokémon");
        QTest::newRow("windows-1252 quotes and euro")
            << QByteArray("\x93Hi\x94 \x80") << false << QString::fromUtf8("“Hi” €");
        QTest::newRow("undefined 1252 byte kept as control")
            << QByteArray("a\x81z") << false << QString(QChar(u'a')) + QChar(0x81) + QChar(u'z');
        QTest::newRow("truncated utf-8 sequence")
            << QByteArray("ab\xC3") << false << QString::fromUtf8("abÃ");
        // Overlong forms, encoded surrogates and values past U+10FFFF are all rejected, and each
        // is decoded byte by byte.
        QTest::newRow("overlong encoding")
            << QByteArray("\xC0\xAF") << false << QString::fromUtf8("À¯");
        QTest::newRow("overlong three-byte form")
            << QByteArray("\xE0\x80\xAF") << false << QString::fromUtf8("à€¯");
        QTest::newRow("encoded surrogate")
            << QByteArray("\xED\xA0\x80") << false << QString::fromUtf8("í\u00A0€");
        QTest::newRow("above U+10FFFF")
            << QByteArray("\xF4\x90\x80\x80") << false << QString::fromUtf8("ô\u0090€€");
        QTest::newRow("four-byte emoji")
            << QByteArray("\xF0\x9F\x98\x80") << true << QString::fromUtf8("\xF0\x9F\x98\x80");
        // Noncharacters such as U+FFFE count as well-formed UTF-8 and decode as themselves.
        QTest::newRow("noncharacter is valid")
            << QByteArray("\xEF\xBF\xBE") << true << QString(QChar(0xFFFE));
        // The fault sits after a long ASCII run, so these rows check that it is still found there.
        QTest::newRow("stray byte after a long ascii run")
            << QByteArray(37, 'a') + "\xE9" << false << QString(37, u'a') + QChar(0xE9);
        QTest::newRow("truncated after a long ascii run")
            << QByteArray(40, 'a') + "\xE2\x82" << false
            << QString(40, u'a') + QString::fromUtf8("â‚");
    }
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(QString, text);
        // Validity and decoding are compared separately, so a passing decode cannot hide a wrong
        // validity answer.
        QCOMPARE(isValidUtf8(bytes), valid);
        QCOMPARE(decodeText(bytes), text);
    }

    void documentIsReencoded()
    {
        const QByteArray latin =
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><menu><game name=\"Caf\xE9\"/></menu>";
        // A Latin-1 document must come back valid UTF-8, with its declaration rewritten and the
        // single byte re-encoded as two.
        const QByteArray utf8 = toUtf8Document(latin);
        QVERIFY(isValidUtf8(utf8));
        QVERIFY(utf8.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        QVERIFY(utf8.contains("Caf\xC3\xA9"));

        const QString text = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?><menu><game name=\"Caf\u00E9\"/></menu>");
        const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><menu><game "
                                    "name=\"Caf\xC3\xA9\"/></menu>";
        // The same text encoded three ways (little-endian with a mark, big-endian with a mark,
        // little-endian without one) must all yield identical UTF-8 bytes.
        QCOMPARE(toUtf8Document(
                     QStringEncoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom)(text)),
                 expected);
        QCOMPARE(toUtf8Document(
                     QStringEncoder(QStringEncoder::Utf16BE, QStringEncoder::Flag::WriteBom)(text)),
                 expected);
        QCOMPARE(toUtf8Document(QStringEncoder(QStringEncoder::Utf16LE)(text)), expected);

        const QByteArray good = "\xEF\xBB\xBF<menu><game name=\"Caf\xC3\xA9\"/></menu>";
        // A valid UTF-8 document with a byte-order mark and no declaration is returned byte for
        // byte, mark included.
        QCOMPARE(toUtf8Document(good), good);
    }
};

ZEPHYROLA_TEST_MAIN(TestTextDecoding)
#include "tst_textdecoding.moc"
