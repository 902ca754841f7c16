#include "editor/WorkFolder.h"

#include "editor/AtomicFile.h"
#include "editor/ProcessMark.h"
#include "themes/ThemePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace zephyrola {

namespace {

const QString kOwnerSuffix = QStringLiteral(".owner");

} // namespace

std::shared_ptr<WorkFolder> WorkFolder::create(const QString &root)
{
    if (!QDir().mkpath(root))
        return nullptr;
    const QString path =
        root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The mark comes first: a sweep never sees this folder without its owner.
    if (!AtomicFile::write(path + kOwnerSuffix, ProcessMark::current().toUtf8()))
        return nullptr;
    if (!QDir().mkdir(path)) {
        QFile::remove(path + kOwnerSuffix);
        return nullptr;
    }
    return std::shared_ptr<WorkFolder>(new WorkFolder(path));
}

WorkFolder::~WorkFolder()
{
    remove(m_path);
}

void WorkFolder::remove(const QString &folder)
{
    // Unpacked folders may hold folders without write access: made removable first.
    ThemePackage::makeRemovable(folder);
    // Another sweep may be removing the same folder: each entry the other took first fails here,
    // and a removal that failed anywhere leaves the folder itself. Going again takes what is left.
    for (int pass = 0; pass < 5; ++pass) {
        if (QDir(folder).removeRecursively())
            break;
    }
    QFile::remove(folder + kOwnerSuffix);
}

void WorkFolder::removeAbandoned(const QString &root)
{
    const QDir dir(root);
    const auto ownerRuns = [&](const QString &name) {
        QFile mark(dir.filePath(name + kOwnerSuffix));
        return mark.open(QIODevice::ReadOnly) &&
               ProcessMark::isRunning(QString::fromUtf8(mark.read(64)));
    };
    const QFileInfoList folders =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &folder : folders) {
        if (!ownerRuns(folder.fileName()))
            remove(folder.absoluteFilePath());
    }
    const QFileInfoList marks = dir.entryInfoList({QLatin1Char('*') + kOwnerSuffix},
                                                  QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &mark : marks) {
        const QString name = mark.fileName().chopped(kOwnerSuffix.size());
        if (!QFileInfo(dir.filePath(name)).isDir() && !ownerRuns(name))
            QFile::remove(mark.absoluteFilePath());
    }
}

} // namespace zephyrola
