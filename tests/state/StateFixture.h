#pragma once

#include "core/AppSettings.h"
#include "state/AppState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace zephyrola::test {

// A library folder made by the test, with helpers to write game lists and media files.
class LibraryFixture
{
public:
    LibraryFixture() { QDir().mkpath(root()); }

    QString root() const { return m_dir.path() + QStringLiteral("/Zephyrola"); }
    QString path(const QString &relative) const { return root() + QLatin1Char('/') + relative; }

    // Databases/<system>/<system>.xml with one game per (name, title) pair, all enabled.
    void writeGameList(const QString &system, const QList<QPair<QString, QString>> &games) const
    {
        QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<menu>\n");
        for (const auto &[name, title] : games)
            xml += QStringLiteral("  <game name=\"%1\"><description>%2</description></game>\n")
                       .arg(name.toHtmlEscaped(), title.toHtmlEscaped());
        xml += QStringLiteral("</menu>\n");
        write(QStringLiteral("Databases/%1/%1.xml").arg(system), xml.toUtf8());
    }

    // A game list whose names are g0, g1, ... and whose titles are the given texts.
    void writeTitles(const QString &system, const QStringList &titles) const
    {
        QList<QPair<QString, QString>> games;
        for (int i = 0; i < titles.size(); ++i)
            games.append({QStringLiteral("g%1").arg(i), titles.at(i)});
        writeGameList(system, games);
    }

    QString write(const QString &relative, const QByteArray &bytes) const
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(file));
        out.write(bytes);
        return file;
    }

    // A real small image file in the format its extension names.
    QString writeImage(const QString &relative, const QSize &size = QSize(8, 4)) const
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        if (!image.save(file))
            qFatal("cannot save %s", qPrintable(file));
        return file;
    }

    static QUrl url(const QString &file) { return QUrl::fromLocalFile(file); }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/zephyrola-lib-XXXXXX")};
};

// Preferences in a private file, so every test starts from the given values.
inline std::unique_ptr<AppSettings> makeSettings(const QSet<QString> &disabled = {},
                                                 bool hideGamesWithoutArt = false)
{
    static int serial = 0;
    const QString file = QDir::tempPath() + QStringLiteral("/zephyrola-settings-%1-%2.ini")
                                                .arg(QCoreApplication::applicationPid())
                                                .arg(++serial);
    QFile::remove(file);
    auto settings =
        std::make_unique<AppSettings>(std::make_unique<QSettings>(file, QSettings::IniFormat));
    settings->setDisabledSystems(disabled);
    settings->setHideGamesWithoutArt(hideGamesWithoutArt);
    return settings;
}

// A theme source that answers from themes already built, as the loader's cache does, and whose
// loads find nothing.
inline AppState::ThemeSource builtThemesOnly(const QHash<QString, HSTheme> &themes)
{
    AppState::ThemeSource source;
    source.cached = [themes](const QString &, const QString &name,
                             const QString &) -> std::optional<AppState::ThemeResult> {
        return AppState::ThemeResult(
            themes.contains(name) ? std::optional<HSTheme>(themes.value(name)) : std::nullopt);
    };
    source.loadAsync = [](const QString &, const QString &, const QString &, QObject *,
                          std::function<void(AppState::ThemeResult)> done) { done(std::nullopt); };
    return source;
}

} // namespace zephyrola::test
