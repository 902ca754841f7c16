/*
 * Checks the thread count that avdec_h264 ends up with after limitVideoDecoderThreads, whether a
 * decodebin creates the decoder or the pipeline text names it with its own max-threads.
 * initTestCase encodes a one-second H.264 test clip with ffmpeg into a temporary directory that
 * every row then uses. Each row sets the cap, builds and plays a pipeline over the clip to end of
 * stream, then reads max-threads from the first avdec_h264 that decoderThreads finds in the
 * pipeline.
 */
#include "TestMain.h"
#include "platform/VideoDecoderThreads.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gst/gst.h>

#include <cstring>

using namespace zephyrola;

namespace {

// The max-threads of the first element made by `factoryName` anywhere in `bin`, or -1.
int decoderThreads(GstBin *bin, const char *factoryName)
{
    int threads = -1;
    GstIterator *elements = gst_bin_iterate_recurse(bin);
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        // Iterates every element, nested bins included; threads < 0 keeps the first match and
        // ignores any later one.
        switch (gst_iterator_next(elements, &item)) {
        case GST_ITERATOR_OK: {
            auto *element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory *factory = gst_element_get_factory(element);
            if (threads < 0 && factory &&
                std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)),
                            factoryName) == 0)
                g_object_get(element, "max-threads", &threads, nullptr);
            // Releases the element reference the iterator put into item before the next call
            // reuses it.
            g_value_reset(&item);
            break;
        }
        // The bin changed while iterating, so the iterator starts over; the first-match check
        // keeps an element seen twice from changing the result.
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(elements);
            break;
        // DONE or ERROR ends the loop; with no matching element the result stays -1.
        default:
            done = true;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return threads;
}

} // namespace

class TestVideoDecoderThreads : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_video;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_video = m_dir.filePath("preview.mp4");
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=320x240:rate=30:duration=1", "-pix_fmt", "yuv420p",
                                "-c:v", "libx264", m_video});
        // Encoding may take up to two minutes and must exit with status 0, or no row can run.
        QVERIFY(ffmpeg.waitForFinished(120000));
        QCOMPARE(ffmpeg.exitCode(), 0);
    }

    // A preview decoded as the media player's pipeline decodes it (a decodebin picks the decoder
    // and adds it) plays to its end with the decoder's threads capped; a count its maker set
    // stays when it is lower.
    void decodersKeepToTheCap_data()
    {
        // The expected column is what max-threads reads back after playing: the cap when decodebin
        // made the decoder or the pipeline asked for more, the pipeline's own count when it is
        // lower, and 0 in the row without a cap.
        QTest::addColumn<int>("cap");
        QTest::addColumn<QString>("decoder");
        QTest::addColumn<int>("expected");
        QTest::newRow("picked by decodebin, cap 1") << 1 << "decodebin" << 1;
        QTest::newRow("picked by decodebin, cap 2") << 2 << "decodebin" << 2;
        QTest::newRow("no cap: one per processor") << 0 << "decodebin" << 0;
        QTest::newRow("maker's higher count capped")
            << 2 << "h264parse ! avdec_h264 max-threads=6" << 2;
        QTest::newRow("maker's lower count kept")
            << 3 << "h264parse ! avdec_h264 max-threads=1" << 1;
    }
    void decodersKeepToTheCap()
    {
        QFETCH(int, cap);
        QFETCH(QString, decoder);
        QFETCH(int, expected);
        // The cap is set before the pipeline exists, so it is in place when the decoder is
        // created.
        QVERIFY(limitVideoDecoderThreads(cap));
        const QString description =
            QStringLiteral("filesrc location=\"%1\" ! qtdemux ! %2 ! fakesink sync=false")
                .arg(m_video, decoder);
        GError *error = nullptr;
        GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
        QVERIFY2(pipeline && !error, error ? error->message : "no pipeline");
        // Stops and frees the pipeline on every exit, including a failing QVERIFY that returns
        // early.
        const auto release = qScopeGuard([pipeline] {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        });
        QVERIFY(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
        GstBus *bus = gst_element_get_bus(pipeline);
        // Waits up to 60 s for end of stream or an error; an error message counts as a failure,
        // and threads are read only after the whole clip has been decoded.
        GstMessage *end = gst_bus_timed_pop_filtered(
            bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        QVERIFY2(end, "the preview did not play to its end");
        const bool played = GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
        gst_message_unref(end);
        QVERIFY(played);
        QCOMPARE(decoderThreads(GST_BIN(pipeline), "avdec_h264"), expected);
    }
};

ZEPHYROLA_TEST_MAIN(TestVideoDecoderThreads)
#include "tst_videodecoderthreads.moc"
