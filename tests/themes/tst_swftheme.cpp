#include "SwfWriter.h"
#include "TestMain.h"
#include "ViewHarness.h"
#include "themes/HSTheme.h"
#include "themes/SWFExporter.h"
#include "themes/ThemeLoader.h"

#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace zephyrola;
using namespace zephyrola::test;

namespace {

QString programFolder()
{
    return buildFolder() + QStringLiteral("/src/app");
}

QString exporterTool()
{
    return programFolder() + QStringLiteral("/zephyrola-swf2png");
}

bool writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !executable ||
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool zipFolder(const QString &source, const QString &zipPath)
{
    QDir().mkpath(QFileInfo(zipPath).absolutePath());
    QProcess zip;
    zip.setWorkingDirectory(source);
    zip.start("zip", {"-q", "-r", "-X", zipPath, "."});
    return zip.waitForFinished(60000) && zip.exitStatus() == QProcess::NormalExit &&
           zip.exitCode() == 0;
}

// Background: a full 1024 x 768 stage of dark blue, drawn by a sprite.
QByteArray backgroundMovie()
{
    SwfWriter w(QSize(1024, 768));
    w.background(Qt::white);
    w.tag(32, SwfWriter::rectangleShape(1, QRect(0, 0, 1024, 768),
                                        SwfWriter::solidFill(QColor(10, 20, 120))));
    const QByteArray inner =
        SwfWriter::record(26, SwfWriter::place2(1, 1, QTransform())) + SwfWriter::record(1, {});
    w.tag(39, SwfWriter::define(2, inner, 1));
    w.tag(26, SwfWriter::place2(1, 2, QTransform()));
    w.showFrame();
    return w.cws();
}

// Artwork: a 200 x 100 stage, its left half an orange bitmap, its right half left empty.
QByteArray artworkMovie()
{
    SwfWriter w(QSize(200, 100));
    w.background(Qt::white);
    QImage picture(10, 10, QImage::Format_ARGB32);
    picture.fill(QColor(240, 140, 20));
    w.tag(36, SwfWriter::losslessDirect(1, picture, true));
    w.tag(32, SwfWriter::rectangleShape(
                  2, QRect(0, 0, 100, 100),
                  SwfWriter::bitmapFill(0x41, 1, QTransform::fromScale(200, 200))));
    w.tag(26, SwfWriter::place2(1, 2, QTransform()));
    w.showFrame();
    return w.cws();
}

} // namespace

class TestSwfTheme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("QT_QUICK_BACKEND", "software");
        QVERIFY(QFileInfo(exporterTool()).isExecutable());
    }

    // With nothing named in the environment, the exporter built with the program is found in the
    // program's folder.
    void searchFindsTheBuiltExporter()
    {
        QTemporaryDir library;
        QProcessEnvironment environment;
        environment.insert("PATH", "/nonexistent");
        QCOMPARE(SWFExporter::search(environment, library.path(), programFolder()),
                 std::optional<QString>(exporterTool()));
    }

    void searchOrder_data()
    {
        QTest::addColumn<bool>("variable");
        QTest::addColumn<QStringList>("present"); // below the temporary folder
        QTest::addColumn<QString>("expected");
        QTest::newRow("variable first")
            << true << QStringList{"program/zephyrola-swf2png", "program/ruffle-exporter"}
            << "tools/named";
        QTest::newRow("ours before a Ruffle build beside the program")
            << false << QStringList{"program/zephyrola-swf2png", "program/ruffle-exporter"}
            << "program/zephyrola-swf2png";
        QTest::newRow("ours before the library's copy")
            << false
            << QStringList{"program/zephyrola-swf2png", "library/Emulators/ruffle-exporter"}
            << "program/zephyrola-swf2png";
        QTest::newRow("without ours, the Ruffle build beside the program")
            << false << QStringList{"program/ruffle-exporter", "library/Emulators/ruffle-exporter"}
            << "program/ruffle-exporter";
    }
    void searchOrder()
    {
        QFETCH(bool, variable);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QProcessEnvironment environment;
        environment.insert("PATH", "/nonexistent");
        if (variable) {
            QVERIFY(writeFile(dir.filePath("tools/named"), "#!/bin/sh\n", true));
            environment.insert("RUFFLE_EXPORTER", dir.filePath("tools/named"));
        }
        for (const QString &file : present)
            QVERIFY(writeFile(dir.filePath(file), "#!/bin/sh\n", true));
        QCOMPARE(SWFExporter::search(environment, dir.filePath("library"), dir.filePath("program")),
                 std::optional<QString>(dir.filePath(expected)));
    }

    // A theme whose background and artwork come as SWF: the theme engine converts both with our
    // exporter and the theme view draws them.
    void swfLayersAreDrawn()
    {
        ThemeLoader::Options options = ThemeLoader::defaultOptions();
        options.exporter = std::make_shared<SWFExporter>(exporterTool());
#ifdef ZEPHYROLA_SANITIZED
        // The checked build's exporter reserves terabytes of address space for AddressSanitizer's
        // shadow memory as it starts, so no address-space wall lets it run: here it runs without.
        options.exporterAddressSpace = 0;
#endif
        ThemeLoader loader(options);
        QTemporaryDir source;
        QVERIFY(writeFile(source.filePath("Theme.xml"),
                          "<Theme><artwork1 x=\"512\" y=\"384\"/></Theme>"));
        QVERIFY(writeFile(source.filePath("Background.swf"), backgroundMovie()));
        QVERIFY(writeFile(source.filePath("Artwork1.SWF"), artworkMovie()));
        QVERIFY(zipFolder(source.path(),
                          QDir::homePath() + "/Zephyrola/Media/Flash/Themes/Flash Game.zip"));
        const auto theme = loader.load("Flash", "Flash Game", QString());
        QVERIFY(theme);
        QCOMPARE(theme->layers.size(), 2);
        QCOMPARE(theme->layers[0].kind, ThemeLayer::Background);
        QCOMPARE(QFileInfo(theme->layers[0].file).fileName(), "background.png");
        QCOMPARE(theme->layers[1].kind, ThemeLayer::Artwork);
        QCOMPARE(QFileInfo(theme->layers[1].file).fileName(), "artwork1.png");
        QCOMPARE(QImage(theme->layers[1].file).size(), QSize(200, 100));

        ViewHarness view("ThemeView", {{"theme", QVariant::fromValue(*theme)}}, QSize(1024, 768));
        QVERIFY2(view.ok(), qPrintable(view.error()));
        QVERIFY(view.show());
        // The artwork spans (412,334)-(612,434): orange on its left half, the background through
        // its transparent right half; the background everywhere else.
        const auto colourAt = [&](int x, int y) {
            return view.window()->grabWindow().pixelColor(x, y);
        };
        // Pictures load asynchronously: wait for each.
        QTRY_COMPARE_WITH_TIMEOUT(colourAt(450, 384), QColor(240, 140, 20), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(colourAt(580, 384), QColor(10, 20, 120), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(colourAt(100, 100), QColor(10, 20, 120), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(colourAt(1000, 700), QColor(10, 20, 120), 20000);
    }
};

ZEPHYROLA_TEST_MAIN(TestSwfTheme)
#include "tst_swftheme.moc"
