#pragma once

namespace zephyrola {

// Makes the editor's model, document and canvas controller known to QML (module "Zephyrola").
void registerEditorTypes();

} // namespace zephyrola
