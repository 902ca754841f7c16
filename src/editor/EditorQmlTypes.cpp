/*
 * Registers the editor model and canvas controller as QML types that QML can create, and the
 * document as one it can only hold, all in module Zephyrola 1.0.
 */
#include "EditorQmlTypes.h"

#include "ThemeCanvasController.h"
#include "ThemeDocument.h"
#include "ThemeEditorModel.h"

#include <QQmlEngine>

namespace zephyrola {

void registerEditorTypes()
{
    qmlRegisterType<ThemeEditorModel>("Zephyrola", 1, 0, "ThemeEditorModel");
    qmlRegisterType<ThemeCanvasController>("Zephyrola", 1, 0, "ThemeCanvasController");
    // QML gets documents from the model; creating one in QML fails with this message.
    qmlRegisterUncreatableType<ThemeDocument>("Zephyrola", 1, 0, "ThemeDocument",
                                              QStringLiteral("Documents come from the model"));
}

} // namespace zephyrola
