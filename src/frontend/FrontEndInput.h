#pragma once

#include "frontend/HeldKeys.h"
#include "frontend/InputAction.h"
#include "frontend/NavigationTarget.h"
#include "state/AppState.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace zephyrola {

// The keyboard of the front-end screen and the exit prompt's state. Seven keys (arrows, Return,
// Backspace, Escape), on key-down and auto-repeat, become actions for the one dispatcher, or answer
// the exit prompt. While a game runs or the theme editor is shown the keys do nothing. The key
// events come from `keySource` (the screen's item), whose held keys it tracks: a press of a key
// that is already held is its auto-repeat, wherever the repeat came from.

class FrontEndInput : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zephyrola::AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool showExitPrompt READ showExitPrompt WRITE setShowExitPrompt NOTIFY
                   showExitPromptChanged)
    Q_PROPERTY(int exitSel READ exitSel WRITE setExitSel NOTIFY exitSelChanged)
    Q_PROPERTY(QObject *keySource READ keySource WRITE setKeySource NOTIFY keySourceChanged)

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

    // The object whose key events drive the front end (they are taken from it when handled).
    QObject *keySource() const { return m_keySource; }
    void setKeySource(QObject *source);

    // One key press (a Qt::Key) in the key-down or auto-repeat phase; true when handled.
    Q_INVOKABLE bool handleKey(int key, bool autoRepeat);
    // A key event as it arrives, with its time in milliseconds: the phase follows from the keys
    // held. A press returns true when handled.
    bool keyPressed(int key, bool autoRepeat, quint64 timestampMs);
    void keyReleased(int key, bool autoRepeat, quint64 timestampMs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void appStateChanged();
    void showExitPromptChanged();
    void exitSelChanged();
    void keySourceChanged();
    // "Yes" confirmed in the exit prompt: the application should end.
    void quitRequested();

private:
    void handleExitPrompt(InputAction action, bool autoRepeat);

    std::shared_ptr<NavigationTarget> m_target;
    QPointer<QObject> m_keySource;
    HeldKeys m_held;
    bool m_showExitPrompt = false;
    int m_exitSel = 0;
};

} // namespace zephyrola
