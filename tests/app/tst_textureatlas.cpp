/*
 * Checks configureTextureAtlas against the four ways the two atlas size variables can be set or
 * unset. The function fills in textureAtlasSide for both sides only when neither variable is set,
 * and otherwise leaves the environment as it is. Each row writes the environment, calls the
 * function, then reads both variables back.
 */
#include "TestMain.h"
#include "app/AppWiring.h"

#include <QByteArray>

using namespace zephyrola;

class TestTextureAtlas : public QObject
{
    Q_OBJECT
private:
    // A null array removes the variable, while an empty but non-null array would set it to the
    // empty string.
    static void setOrUnset(const char *name, const QByteArray &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

private slots:
    // Runs after each row so the variables are not carried into later tests.
    void cleanup()
    {
        qunsetenv("QSG_ATLAS_WIDTH");
        qunsetenv("QSG_ATLAS_HEIGHT");
    }

    // The atlas is bounded unless the user sized it: a size given in the environment, even for one
    // side only, is left as it is.
    void boundsTheAtlasUnlessTheUserSizedIt_data()
    {
        QTest::addColumn<QByteArray>("width");
        QTest::addColumn<QByteArray>("height");
        QTest::addColumn<QByteArray>("expectedWidth");
        QTest::addColumn<QByteArray>("expectedHeight");
        const QByteArray side = QByteArray::number(textureAtlasSide);
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << side << side;
        QTest::newRow("both set") << QByteArray("4096") << QByteArray("2048") << QByteArray("4096")
                                  << QByteArray("2048");
        QTest::newRow("width set")
            << QByteArray("512") << QByteArray() << QByteArray("512") << QByteArray();
        QTest::newRow("height set")
            << QByteArray() << QByteArray("256") << QByteArray() << QByteArray("256");
    }
    void boundsTheAtlasUnlessTheUserSizedIt()
    {
        QFETCH(QByteArray, width);
        QFETCH(QByteArray, height);
        QFETCH(QByteArray, expectedWidth);
        QFETCH(QByteArray, expectedHeight);
        setOrUnset("QSG_ATLAS_WIDTH", width);
        setOrUnset("QSG_ATLAS_HEIGHT", height);
        configureTextureAtlas();
        // qgetenv gives an empty array for a missing variable, so whether the variable is set is
        // compared separately to tell unset from empty.
        QCOMPARE(qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH"), !expectedWidth.isNull());
        QCOMPARE(qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT"), !expectedHeight.isNull());
        QCOMPARE(qgetenv("QSG_ATLAS_WIDTH"), expectedWidth);
        QCOMPARE(qgetenv("QSG_ATLAS_HEIGHT"), expectedHeight);
    }
};

ZEPHYROLA_TEST_MAIN(TestTextureAtlas)
#include "tst_textureatlas.moc"
