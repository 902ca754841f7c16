/*
 * Checks parseHSColor, which turns optional text into a 64-bit number, against a table of inputs.
 * An absent value, empty text and any unreadable text all give 0. Text is read as signed decimal,
 * or as hex after a 0x or 0X prefix, with surrounding blanks and no-break spaces removed. Values
 * are not limited to a colour range, and anything outside the 64-bit range gives 0.
 */
#include "TestMain.h"
#include "themes/HSColor.h"

using zephyrola::parseHSColor;

class TestHSColor : public QObject
{
    Q_OBJECT
private slots:
    void values_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<qint64>("expected");
        // Absent and empty both yield 0, so the result alone cannot tell them apart.
        QTest::newRow("absent") << QString() << true << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("decimal red") << "16711680" << false << qint64(0xFF0000);
        QTest::newRow("hex red") << "0xFF0000" << false << qint64(0xFF0000);
        QTest::newRow("upper prefix") << "0XFF00" << false << qint64(0xFF00);
        QTest::newRow("lower hex digits") << "0xff" << false << qint64(0xFF);
        // Hex is read only after a 0x or 0X prefix; without one, letters make the text unreadable.
        QTest::newRow("bare hex is unreadable") << "FF0000" << false << qint64(0);
        QTest::newRow("hash form is unreadable") << "#FF0000" << false << qint64(0);
        QTest::newRow("blanks trimmed") << " \t255\t " << false << qint64(255);
        QTest::newRow("no-break space trimmed") << QString::fromUtf8("\u00a0"
                                                                     "12")
                                                << false << qint64(12);
        // A line break is not trimmed like a blank, so the text is unreadable and gives 0.
        QTest::newRow("line break kept") << "255\n" << false << qint64(0);
        QTest::newRow("signed decimal") << "-5" << false << qint64(-5);
        QTest::newRow("plus sign") << "+7" << false << qint64(7);
        // The sign goes after the prefix: 0x-10 reads as -16.
        QTest::newRow("signed hex") << "0x-10" << false << qint64(-16);
        QTest::newRow("prefix alone") << "0x" << false << qint64(0);
        // 0x1FFFFFF is wider than 24 bits yet comes back unchanged.
        QTest::newRow("not clamped") << "0x1FFFFFF" << false << qint64(0x1FFFFFF);
        QTest::newRow("int64 max") << "9223372036854775807" << false << qint64(INT64_MAX);
        QTest::newRow("int64 min") << "-9223372036854775808" << false << qint64(INT64_MIN);
        // One past INT64_MAX gives 0 rather than wrapping round to a negative value.
        QTest::newRow("overflow") << "9223372036854775808" << false << qint64(0);
        QTest::newRow("hex overflow") << "0x10000000000000000" << false << qint64(0);
        QTest::newRow("every hex digit") << "0x0123456789" << false << qint64(0x0123456789);
        QTest::newRow("hex letters both cases") << "0xaBcDeF" << false << qint64(0xABCDEF);
        // The characters on either side of each run of digits are not digits.
        QTest::newRow("g after the hex letters") << "0Xg7fffffffff" << false << qint64(0);
        QTest::newRow("G after the hex letters") << "0xG1" << false << qint64(0);
        QTest::newRow("backquote before a") << "0x`1" << false << qint64(0);
        QTest::newRow("at sign before A") << "0x@1" << false << qint64(0);
        QTest::newRow("colon after 9 in hex") << "0x1:" << false << qint64(0);
        QTest::newRow("slash before 0 in hex") << "0x/1" << false << qint64(0);
        QTest::newRow("colon after 9") << "12:" << false << qint64(0);
        QTest::newRow("slash before 0") << "1/2" << false << qint64(0);
        QTest::newRow("hex letter in a decimal") << "1a" << false << qint64(0);
        QTest::newRow("trailing junk") << "12px" << false << qint64(0);
        QTest::newRow("decimal point") << "1.5" << false << qint64(0);
        QTest::newRow("inner blank") << "1 2" << false << qint64(0);
    }
    void values()
    {
        QFETCH(QString, text);
        QFETCH(bool, absent);
        QFETCH(qint64, expected);
        // The absent flag picks an empty optional, so an absent value is kept apart from present
        // empty text.
        const auto input = absent ? std::optional<QString>() : std::optional<QString>(text);
        QCOMPARE(parseHSColor(input), expected);
    }
};

ZEPHYROLA_TEST_MAIN(TestHSColor)
#include "tst_hscolor.moc"
