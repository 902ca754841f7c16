#pragma once

#include "../themes/ViewHarness.h"
#include "base/EngineServices.h"
#include "editor/EditorWorker.h"
#include "editor/ThemeCanvasController.h"
#include "editor/ThemeEditorModel.h"

#include <QTest>

// What the editor screen tests do to a shown ThemeEditorView: reach its model, find a stage point
// on the screen and drag the real mouse.
namespace zephyrola::test {

// Gives the editor screen's engine `worker` as the program's editor worker.
inline ViewHarness::Provide editorWorker(EditorWorker &worker)
{
    return [&worker](QQmlEngine *engine) { provideService(engine, &worker); };
}

inline ThemeEditorModel *editorModelOf(ViewHarness &view)
{
    return view.root()->property("model").value<ThemeEditorModel *>();
}

// Where a point of the 1024×768 stage lies in the window.
inline QPoint onStage(ViewHarness &view, const QPointF &stagePoint)
{
    QQuickItem *canvas = view.item("themeCanvas");
    auto *controller = canvas->property("controller").value<ThemeCanvasController *>();
    return canvas->mapToScene(controller->toArea(stagePoint)).toPoint();
}

// Press, `steps` moves on the straight line, release.
inline void mouseDrag(ViewHarness &view, QPoint from, QPoint to, int steps)
{
    QTest::mousePress(view.window(), Qt::LeftButton, {}, from);
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(view.window(), from + (to - from) * i / steps);
    QTest::mouseRelease(view.window(), Qt::LeftButton, {}, to);
}

} // namespace zephyrola::test
