#include "TestMain.h"
#include "editor/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

using namespace zephyrola;

class TestAtomicFile : public QObject
{
    Q_OBJECT

private:
    // Everything in the folder, hidden entries included.
    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    void write_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<bool>("written");
        QTest::newRow("in place of an old file") << "none" << true;
        QTest::newRow("a folder stands at the target") << "folder" << false;
        QTest::newRow("the file size limit stops the write") << "size limit" << false;
    }
    // A write either puts the whole new content in place or leaves the target as it was; either
    // way nothing but the target is left in the folder.
    void write()
    {
        QFETCH(QString, obstacle);
        QFETCH(bool, written);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath("Theme.xml");
        const QByteArray content(4096, 'n');
        if (obstacle == u"folder") {
            QVERIFY(QDir().mkdir(target));
        } else {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }

        QString error;
        bool ok = false;
        if (obstacle == u"size limit") {
            // Files of this process may not grow past 16 bytes for the moment of the write.
            rlimit saved{};
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
            const auto previous = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            small.rlim_cur = 16;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            ok = AtomicFile::write(target, content, &error);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
            std::signal(SIGXFSZ, previous);
        } else {
            ok = AtomicFile::write(target, content, &error);
        }

        QCOMPARE(ok, written);
        QCOMPARE(error.isEmpty(), written);
        QCOMPARE(entries(dir.path()), QStringList{"Theme.xml"});
        if (obstacle == u"folder") {
            QVERIFY(QFileInfo(target).isDir());
        } else {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), written ? content : QByteArray("old"));
        }
    }
};

ZEPHYROLA_TEST_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
