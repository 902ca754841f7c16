// The floor scene alone (a full-window picture, nine wheel-sized pictures sliding, one text): what
// this renderer gives a screen that draws next to nothing. Run under Xvfb:
//   bench_floorscene [seconds] [width] [height]
#include "FloorScene.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 10;
    const QSize size(argc > 2 ? atoi(argv[2]) : 1920, argc > 3 ? atoi(argv[3]) : 1080);
    std::printf("window %dx%d, %d s\n", size.width(), size.height(), seconds);
    zephyrola::bench::printFrames("floor scene",
                                  zephyrola::bench::measureFloorScene(seconds, size));
    return 0;
}
