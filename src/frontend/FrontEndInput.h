#pragma once

#include "state/AppState.h"
#include "frontend/InputAction.h"
#include "frontend/NavigationTarget.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace zephyrola {

// The keyboard of the front-end screen and the exit prompt's state. Seven keys (arrows, Return,
// Backspace, Escape), on key-down and auto-repeat, become actions for the one dispatcher, or answer
// the exit prompt. While a game runs or the theme editor is shown the keys do nothing.

class FrontEndInput : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zephyrola::AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool showExitPrompt READ showExitPrompt WRITE setShowExitPrompt NOTIFY
                   showExitPromptChanged)
    Q_PROPERTY(int exitSel READ exitSel WRITE setExitSel NOTIFY exitSelChanged)

public:
    explicit FrontEndInput(QObject *parent = nullptr);

    AppState *appState() const;
    void setAppState(AppState *state);
    void setTarget(std::shared_ptr<NavigationTarget> target);
    NavigationTarget *target() const { return m_target.get(); }

    bool showExitPrompt() const { return m_showExitPrompt; }
    void setShowExitPrompt(bool shown);
    // 0 marks "Yes", 1 marks "No".
    int exitSel() const { return m_exitSel; }
    void setExitSel(int selection);

    // One key press (a Qt::Key) in the key-down or auto-repeat phase; true when handled.
    Q_INVOKABLE bool handleKey(int key, bool autoRepeat);

signals:
    void appStateChanged();
    void showExitPromptChanged();
    void exitSelChanged();
    // "Yes" confirmed in the exit prompt: the application should end.
    void quitRequested();

private:
    void handleExitPrompt(InputAction action, bool autoRepeat);

    std::shared_ptr<NavigationTarget> m_target;
    bool m_showExitPrompt = false;
    int m_exitSel = 0;
};

} // namespace zephyrola
