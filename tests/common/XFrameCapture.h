#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QQuickWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace zephyrola::test {

// Reads back every frame a window presents on the X server: after each frame is swapped, the
// window's pixels as the server holds them, asked on the connection that drew them, so the
// reading comes after the frame. Needs the xcb platform and the software scene graph (whose frames
// are presented on the GUI thread, where frameSwapped comes).
class XFrameCapture : public QObject
{
public:
    // Each frame is kept scaled down by `shrink` (1 keeps it whole).
    explicit XFrameCapture(QQuickWindow *window, int shrink = 4)
        : m_window(window), m_shrink(shrink)
    {
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            if (!m_running)
                return;
            const QImage frame = grab(m_window);
            if (!frame.isNull())
                frames << (m_shrink > 1 ? frame.scaled(frame.size() / m_shrink) : frame);
        });
    }

    void start() { m_running = true; }
    void stop() { m_running = false; }

    QList<QImage> frames;

    // The window's pixels on the X server now; null when they cannot be read.
    static QImage grab(QWindow *window)
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection() || !window->isExposed())
            return {};
        xcb_connection_t *connection = x11->connection();
        const QSize size = window->size() * window->devicePixelRatio();
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_drawable_t(window->winId()), 0,
                          0, uint16_t(size.width()), uint16_t(size.height()), ~0u),
            nullptr);
        if (!reply)
            return {};
        QImage image;
        const int length = xcb_get_image_data_length(reply);
        if (reply->depth >= 24 && length >= size.width() * size.height() * 4) {
            image = QImage(xcb_get_image_data(reply), size.width(), size.height(),
                           length / size.height(), QImage::Format_RGB32)
                        .copy();
        }
        std::free(reply);
        return image;
    }

    // Mean brightness (0 to 255) of a part of a frame given in fractions of its size.
    static double brightness(const QImage &frame, const QRectF &part = QRectF(0, 0, 1, 1))
    {
        const QRect area(int(part.left() * frame.width()), int(part.top() * frame.height()),
                         qMax(1, int(part.width() * frame.width())),
                         qMax(1, int(part.height() * frame.height())));
        double sum = 0;
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                sum += qGray(frame.pixel(x, y));
                ++count;
            }
        }
        return count ? sum / count : 0;
    }

private:
    QQuickWindow *m_window;
    int m_shrink;
    bool m_running = false;
};

} // namespace zephyrola::test
