#pragma once

#include "core/AppSettings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace zephyrola::bench {

// A throw-away library for a benchmark: a private HOME, a game list of `count` arcade games and,
// when asked, one wheel PNG per game.
class BenchLibrary
{
public:
    BenchLibrary()
    {
        qputenv("HOME", m_dir.path().toUtf8());
        qputenv("XDG_CACHE_HOME", (m_dir.path() + "/.cache").toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + "/.config").toUtf8());
        QStandardPaths::setTestModeEnabled(true);
        QDir().mkpath(root());
    }

    QString root() const { return m_dir.path() + QStringLiteral("/Zephyrola"); }

    // With lean, each game has only a title and a year (under 100 bytes a game, so that
    // 655,000 games stay under the 64 MB cap).
    void writeGames(const QString &system, int count, bool lean = false) const
    {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<menu>\n";
        xml.reserve(qsizetype(count) * (lean ? 100 : 200));
        for (int i = 0; i < count; ++i) {
            // Titles spread over the alphabet like a real list.
            const char letter = char('A' + (qint64(i) * 26 / count));
            xml += QString::fromLatin1(
                       lean ? "<game name=\"game%1\"><description>%2 Game %1</description>"
                              "<year>1985</year></game>\n"
                            : "<game name=\"game%1\"><description>%2 Game %1</description>"
                              "<manufacturer>Maker</manufacturer><year>1985</year>"
                              "<genre>Shooter</genre><rating>Other</rating>"
                              "<enabled>Yes</enabled></game>\n")
                       .arg(i)
                       .arg(QChar(letter))
                       .toUtf8();
        }
        xml += "</menu>\n";
        const QString dir = root() + "/Databases/" + system;
        QDir().mkpath(dir);
        QFile out(dir + "/" + system + ".xml");
        out.open(QIODevice::WriteOnly);
        out.write(xml);
    }

    // One wheel PNG per game, the size of typical wheel art (400 x 160, a few kilobytes). With
    // mixedCase, the files are named the way packs made on Windows often are: "GAME12.PNG",
    // "Game13.png", "game14.Png" for the list's "game12", "game13", "game14".
    void writeWheelArt(const QString &system, int count, bool mixedCase = false) const
    {
        QImage image(400, 160, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setBrush(QColor(200, 40, 40));
        painter.drawRoundedRect(10, 10, 380, 140, 30, 30);
        painter.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const QString dir = root() + "/Media/" + system + "/Images/Wheel";
        QDir().mkpath(dir);
        for (int i = 0; i < count; ++i) {
            QString name = QStringLiteral("game%1.png").arg(i);
            if (mixedCase && i % 3 == 0)
                name = name.toUpper();
            else if (mixedCase && i % 3 == 1)
                name = QStringLiteral("Game%1.png").arg(i);
            else if (mixedCase)
                name = QStringLiteral("game%1.Png").arg(i);
            QFile out(dir + u'/' + name);
            out.open(QIODevice::WriteOnly);
            out.write(png);
        }
        std::printf("wheel art: %d PNG files of %lld bytes\n", count, qint64(png.size()));
    }

    std::unique_ptr<AppSettings> settings(bool hideGamesWithoutArt) const
    {
        auto settings = std::make_unique<AppSettings>(
            std::make_unique<QSettings>(m_dir.path() + "/settings.ini", QSettings::IniFormat));
        settings->setHideGamesWithoutArt(hideGamesWithoutArt);
        return settings;
    }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/zephyrola-bench-XXXXXX")};
};

// An incompressible PNG of about width * height * 4 bytes.
inline QByteArray noisePng(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = random->generate();
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return bytes;
}

} // namespace zephyrola::bench
