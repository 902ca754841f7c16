#pragma once

#include "core/AppSettings.h"
#include "cloud/ArtSyncManager.h"
#include "cloud/DriveRequests.h"
#include "SignInFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QSettings>
#include <QTest>

namespace zephyrola::test {

// A signed-in sync over a fake Drive: the shared folder is "ROOT", the library a fresh folder
// beside an "outside" folder holding a sentinel file that no run may touch.
struct SyncFixture : SignInFixture
{
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ArtSyncManager> sync;
    QStringList statuses;

    SyncFixture()
    {
        google.folders[QStringLiteral("ROOT")];
        storeToken(3600, QStringLiteral("player@example.com"));
        make();
        QDir().mkpath(library());
        QDir().mkpath(outside());
        QFile sentinel(outside() + QStringLiteral("/sentinel.txt"));
        sentinel.open(QIODevice::WriteOnly);
        sentinel.write("keep me");
        settings = std::make_unique<AppSettings>(std::make_unique<QSettings>(
            dir.path() + QStringLiteral("/settings.ini"), QSettings::IniFormat));
        settings->setDriveFolderLink(QStringLiteral("https://drive.google.com/drive/folders/ROOT"));
        sync = std::make_unique<ArtSyncManager>(auth.get(), settings.get(), &network, &clock,
                                                library());
        sync->requests()->setTransferTimeout(10000);
        QObject::connect(sync.get(), &ArtSyncManager::statusChanged, sync.get(),
                         [this] { statuses << sync->status(); });
    }

    QString library() const { return dir.path() + QStringLiteral("/home/Zephyrola"); }
    QString outside() const { return dir.path() + QStringLiteral("/home/outside"); }
    QByteArray sentinel() const
    {
        QFile file(outside() + QStringLiteral("/sentinel.txt"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    QByteArray local(const QString &relativePath) const
    {
        QFile file(library() + u'/' + relativePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Every entry below the library, hidden ones included, as relative paths.
    QStringList entries() const
    {
        QStringList found;
        QDirIterator it(library(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next().mid(library().size() + 1);
        found.sort();
        return found;
    }

    // Runs one sync to its end (the sign-in must have been restored).
    bool run()
    {
        if (!QTest::qWaitFor([this] { return auth->isSignedIn(); }, 20000))
            return false;
        sync->sync();
        return QTest::qWaitFor([this] { return !sync->isRunning(); }, 60000);
    }
};

} // namespace zephyrola::test
