#include "TestMain.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

using namespace zephyrola::test;

// The soft shadow under the front end's texts, drawn on a real window: a blurred dark copy of the
// item beneath it, reaching past its edges and lower than it, gone with the item; and showing it
// loads no shader compiler (a shader generated at run time keeps the compiler's megabytes).
class TestSoftShadowScreen : public QObject
{
    Q_OBJECT

    QQmlEngine m_engine;
    QQuickWindow m_window;

    static constexpr int background = 128;

    static int grey(const QImage &shot, int x, int y) { return qGray(shot.pixel(x, y)); }

    static bool shaderCompilerLoaded()
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6ShaderTools");
    }

private slots:
    void initTestCase()
    {
        m_window.setColor(QColor(background, background, background));
        m_window.resize(400, 300);
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    }

    void shadowBeneathItem_data()
    {
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<qreal>("offset");
        QTest::newRow("title, radius 4") << 4.0 << 2.0;
        QTest::newRow("panel, radius 6") << 6.0 << 2.0;
        QTest::newRow("prompt, radius 10, lowered 4") << 10.0 << 4.0;
    }
    void shadowBeneathItem()
    {
        QFETCH(qreal, radius);
        QFETCH(qreal, offset);
        QQmlComponent component(&m_engine);
        component.setData(R"(
import QtQuick
import Zephyrola.FrontEnd
Item {
    property alias box: box
    property alias shadow: shadow
    SoftShadow { id: shadow; source: box }
    Rectangle { id: box; x: 100; y: 100; width: 200; height: 60; color: "white" }
})",
                          QUrl("qrc:/tests/SoftShadowScene.qml"));
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *shadow = root->property("shadow").value<QQuickItem *>();
        auto *box = root->property("box").value<QQuickItem *>();
        shadow->setProperty("shadowRadius", radius);
        shadow->setProperty("verticalOffset", offset);
        root->setParentItem(m_window.contentItem());
        root->setSize(m_window.size());

        // Just below the box the shadow darkens the background; just above it, lowered by the
        // offset, it darkens less; far from the box nothing is drawn; the box itself is on top.
        const int below = 100 + 60 + 1;
        const int above = 100 - 2;
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = m_window.grabWindow(), grey(shot, 200, below) < background - 12), 10000);
        QVERIFY2(grey(shot, 200, above) > grey(shot, 200, below),
                 qPrintable(QString("%1 above, %2 below")
                                .arg(grey(shot, 200, above))
                                .arg(grey(shot, 200, below))));
        QVERIFY2(grey(shot, 300 + 2, 130) < background - 4,
                 qPrintable(QString::number(grey(shot, 302, 130))));
        QCOMPARE(grey(shot, 200, 130), 255);
        QVERIFY(qAbs(grey(shot, 200, 100 + 60 + 40) - background) <= 2);
        QVERIFY(qAbs(grey(shot, 50, 130) - background) <= 2);

        // Hidden item, no shadow.
        box->setVisible(false);
        QTRY_VERIFY_WITH_TIMEOUT(
            (shot = m_window.grabWindow(), qAbs(grey(shot, 200, below) - background) <= 2), 10000);
        QVERIFY(qAbs(grey(shot, 200, 130) - background) <= 2);

        QVERIFY2(!shaderCompilerLoaded(), "a shader was compiled while the program ran");
    }

    // The halo: the item's shape grown solid by the radius on every side alike (a faint item, such
    // as white text at 60 %, too), nothing past it; the item itself on top.
    void haloAroundItem_data()
    {
        QTest::addColumn<qreal>("itemOpacity");
        QTest::newRow("opaque item") << 1.0;
        QTest::newRow("white at 60 %") << 0.6;
    }
    void haloAroundItem()
    {
        QFETCH(qreal, itemOpacity);
        QQmlComponent component(&m_engine);
        component.setData(R"(
import QtQuick
import Zephyrola.FrontEnd
Item {
    property alias box: box
    SoftShadow { source: box; halo: true; shadowRadius: 4; shadowOpacity: 1; verticalOffset: 0 }
    Rectangle { id: box; x: 100; y: 100; width: 200; height: 60; color: "white" }
})",
                          QUrl("qrc:/tests/HaloScene.qml"));
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *box = root->property("box").value<QQuickItem *>();
        box->setProperty("color", QColor::fromRgbF(1, 1, 1, itemOpacity));
        root->setParentItem(m_window.contentItem());
        root->setSize(m_window.size());

        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT((shot = m_window.grabWindow(), grey(shot, 200, 100 + 60 + 2) < 8),
                                 10000);
        // Black within the reach, above, below and beside the item alike.
        for (const QPoint &near : {QPoint(200, 100 - 3), QPoint(200, 160 + 2), QPoint(100 - 3, 130),
                                   QPoint(300 + 2, 130)})
            QVERIFY2(grey(shot, near.x(), near.y()) < 8,
                     qPrintable(QString("%1,%2: %3")
                                    .arg(near.x())
                                    .arg(near.y())
                                    .arg(grey(shot, near.x(), near.y()))));
        // Nothing past it.
        for (const QPoint &far : {QPoint(200, 100 - 8), QPoint(200, 160 + 7), QPoint(100 - 8, 130),
                                  QPoint(300 + 7, 130)})
            QVERIFY2(qAbs(grey(shot, far.x(), far.y()) - background) <= 2,
                     qPrintable(QString("%1,%2: %3")
                                    .arg(far.x())
                                    .arg(far.y())
                                    .arg(grey(shot, far.x(), far.y()))));
        // The item over it, as light as it is drawn over black.
        QVERIFY(qAbs(grey(shot, 200, 130) - qRound(255 * itemOpacity)) <= 3);
        QVERIFY2(!shaderCompilerLoaded(), "a shader was compiled while the program ran");
    }
};

ZEPHYROLA_TEST_MAIN(TestSoftShadowScreen)
#include "tst_softshadow_screen.moc"
