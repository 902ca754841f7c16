#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

namespace zephyrola::test {

// Points HOME and the XDG folders at a private temporary folder before anything reads them, so no
// test ever touches the real home, preferences or caches.
class TestHome
{
public:
    TestHome()
    {
        const QString root = m_dir.path();
        const auto set = [&](const char *name, const QString &sub) {
            QDir().mkpath(root + sub);
            qputenv(name, (root + sub).toUtf8());
        };
        set("HOME", "/home");
        set("XDG_CONFIG_HOME", "/home/.config");
        set("XDG_CACHE_HOME", "/home/.cache");
        set("XDG_DATA_HOME", "/home/.local/share");
        set("XDG_STATE_HOME", "/home/.local/state");
        set("TMPDIR", "/tmp");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QStandardPaths::setTestModeEnabled(true);
    }
    QString home() const { return m_dir.path() + "/home"; }

private:
    QTemporaryDir m_dir{QDir::tempPath() + "/zephyrola-test-XXXXXX"};
};

// How long a loaded machine may hold up a test that waits for a program's time limit: such a test
// checks that the limit ended the program long before the program would have ended by itself
// (its time on the clock is no measure of the limit's promptness on a busy machine).
constexpr int kStalledMachineMs = 60000;

// The build folder, found from the test's own place (<build>/tests/tst_name).
inline QString buildFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

// tests/fixtures, linked into <build>/tests by CMake.
inline QString fixture(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/fixtures/") + name;
}

} // namespace zephyrola::test

// Like QTEST_MAIN, with a private home and a GUI application (offscreen unless told otherwise).
#define ZEPHYROLA_TEST_MAIN(TestObject)                                                            \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        zephyrola::test::TestHome testHome;                                                        \
        QGuiApplication app(argc, argv);                                                           \
        app.setOrganizationName("zephyrola");                                                      \
        app.setApplicationName("Zephyrola");                                                       \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
