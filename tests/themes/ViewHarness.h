#pragma once

#include "TestMain.h"
#include "base/EngineServices.h"
#include "core/FolderListingCache.h"
#include "core/ImageCache.h"
#include "themes/ThemeLoader.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace zephyrola::test {

// Loads one of the views from the resources into its own window, filling it, so a test can read the
// geometry of its items, drive its properties and take screenshots.
class ViewHarness
{
public:
    // Gives the engine further services before the view loads (they must outlive the harness).
    using Provide = std::function<void(QQmlEngine *)>;

    // A view, by its type name, of the QML modules the test links: those of its folder's layer and
    // the layers below (ZEPHYROLA_TEST_QML_MODULES, set by tests/CMakeLists.txt).
    ViewHarness(const QString &type, const QVariantMap &properties, QSize size = QSize(1920, 1080),
                const Provide &provide = {})
        : ViewHarness(importsOfTestModules() + type.toUtf8() + " {}\n", size, properties, provide)
    {
    }
    // A small scene written in the test; it imports the modules whose views it uses (`import
    // Zephyrola.FrontEnd`).
    ViewHarness(const QByteArray &qmlSource, QSize size, const QVariantMap &properties = {},
                const Provide &provide = {})
    {
        provideService(&m_engine, &m_pictures);
        provideService(&m_engine, &m_listings);
        provideService(&m_engine, &m_themes);
        if (provide)
            provide(&m_engine);
        m_component = std::make_unique<QQmlComponent>(&m_engine);
        m_component->setData(qmlSource, QUrl("qrc:/tests/TestScene.qml"));
        create(properties, size);
    }
    ~ViewHarness() { delete m_root; }

    bool ok() const { return m_root != nullptr; }
    QString error() const { return m_error; }
    QQuickItem *root() const { return m_root; }
    QQuickWindow *window() { return &m_window; }
    QQmlEngine *engine() { return &m_engine; }
    // The image cache the views draw from.
    ImageCache &pictures() { return m_pictures; }

private:
    static QByteArray importsOfTestModules()
    {
        QByteArray imports;
        for (const QByteArray &uri : QByteArray(ZEPHYROLA_TEST_QML_MODULES).split(','))
            if (!uri.isEmpty())
                imports += "import " + uri + "\n";
        return imports;
    }

    void create(const QVariantMap &properties, QSize size)
    {
        m_window.resize(size);
        m_window.setColor(Qt::black);
        QObject *object =
            m_component->createWithInitialProperties(properties, m_engine.rootContext());
        m_root = qobject_cast<QQuickItem *>(object);
        if (!m_root) {
            m_error = m_component->errorString();
            delete object;
            return;
        }
        m_root->setParentItem(m_window.contentItem());
        m_root->setSize(size);
        QObject::connect(&m_window, &QQuickWindow::widthChanged, m_root, [this] { fit(); });
        QObject::connect(&m_window, &QQuickWindow::heightChanged, m_root, [this] { fit(); });
    }

public:
    bool show()
    {
        m_window.show();
        return QTest::qWaitForWindowExposed(&m_window);
    }
    void resize(QSize size)
    {
        m_window.resize(size);
        m_root->setSize(size);
    }

    QQuickItem *item(const QString &objectName) const { return find(m_root, objectName); }

    // Searches the visual tree (items made by a Repeater or Loader are not QObject children).
    static QQuickItem *find(QQuickItem *from, const QString &objectName)
    {
        if (!from)
            return nullptr;
        if (from->objectName() == objectName)
            return from;
        for (QQuickItem *child : from->childItems())
            if (QQuickItem *hit = find(child, objectName))
                return hit;
        return nullptr;
    }

    // The media players of the video views in the scene under `from`.
    static QList<QObject *> players(QQuickItem *from)
    {
        QList<QObject *> found;
        if (!from)
            return found;
        if (auto *player = from->property("player").value<QObject *>();
            player && player->inherits("QMediaPlayer"))
            found << player;
        for (QQuickItem *child : from->childItems())
            found += players(child);
        return found;
    }

    // The item's bounding rectangle in window coordinates, transforms (scale, rotation) included.
    static QRectF sceneRect(const QQuickItem *item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

private:
    void fit()
    {
        if (m_root)
            m_root->setSize(m_window.size());
    }

    // What the program would give the engine; made first, gone after it. The theme loader is on
    // the user's folders (of the test's home).
    ImageCache m_pictures;
    FolderListingCache m_listings;
    ThemeLoader m_themes;
    QQmlEngine m_engine;
    std::unique_ptr<QQmlComponent> m_component;
    QQuickWindow m_window;
    QQuickItem *m_root = nullptr;
    QString m_error;
};

// Makes a short MP4 with picture and sound through ffmpeg's test sources.
inline bool makeClip(const QString &path, const QString &size = "320x240", double seconds = 0.8,
                     const QString &pattern = "testsrc")
{
    QProcess ff;
    ff.setStandardInputFile(QProcess::nullDevice());
    const QString secs = QString::number(seconds);
    ff.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                        QString("%1=size=%2:rate=30:duration=%3").arg(pattern, size, secs), "-f",
                        "lavfi", "-i", "sine=frequency=440:duration=" + secs, "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path});
    return ff.waitForFinished(60000) && ff.exitStatus() == QProcess::NormalExit &&
           ff.exitCode() == 0;
}

// Counts the distinct colours on a coarse grid: a blank (single-colour) picture gives 1.
inline int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    const int stepX = qMax(1, image.width() / 64), stepY = qMax(1, image.height() / 64);
    for (int y = 0; y < image.height(); y += stepY)
        for (int x = 0; x < image.width(); x += stepX)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

inline QString screenshotPath(const QString &name)
{
    const QString folder = zephyrola::test::buildFolder() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

} // namespace zephyrola::test
