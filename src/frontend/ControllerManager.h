#pragma once

#include "frontend/NavigationTarget.h"
#include "platform/ControllerInputSource.h"
#include "state/AppState.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <limits>
#include <memory>

class QJSEngine;
class QQmlEngine;

namespace zephyrola {

// Lets a game controller drive the front end: d-pad or left stick move the wheel (with auto-repeat
// while held), left and right jump letter groups, A selects, B goes back, Y opens the alphabet
// menu; inside that menu the same controls move, confirm and close. Reads the first controller
// every 50 ms. While a game runs, ares runs on its own (to map a controller) or the theme editor is
// shown it stops polling and lets go of the devices, so the emulator has them to itself.
class ControllerManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString controllerName READ controllerName NOTIFY controllerNameChanged)
    Q_PROPERTY(bool polling READ isPolling NOTIFY pollingChanged)

public:
    // Monotonic time in milliseconds.
    using Clock = std::function<qint64()>;

    static constexpr int kPollIntervalMs = 50;
    static constexpr qint64 kRepeatDelayMs = 350;
    static constexpr qint64 kRepeatIntervalMs = 90;
    static constexpr float kStickThreshold = 0.5f;

    explicit ControllerManager(std::unique_ptr<ControllerInputSource> source, Clock clock = {},
                               QObject *parent = nullptr);
    ~ControllerManager() override;

    // The QML singleton: the manager provided to the engine (provideService), which the engine
    // does not own; null when none was.
    static ControllerManager *create(QQmlEngine *engine, QJSEngine *);

    // Vendor name of the first connected controller, "Controller" when it gives none, empty when no
    // controller is connected.
    QString controllerName() const { return m_controllerName; }
    bool isPolling() const { return m_timer.isActive(); }

    // Binds the manager to the state it drives (replacing any earlier one); the first call also
    // reads the controller name and starts polling.
    Q_INVOKABLE void attach(zephyrola::AppState *appState);
    void attachTarget(std::shared_ptr<NavigationTarget> target);

public slots:
    void refreshControllerName();
    // One reading of the controller and the actions it causes.
    void poll();
    // Stops polling and lets go of the controller while a game or ares on its own runs or the theme
    // editor is shown; resumes afterwards. Called whenever one of these changes.
    void updateSuspension();

signals:
    void controllerNameChanged();
    void pollingChanged();

private:
    bool shouldSuspend() const;
    void clearInputMemory();

    std::unique_ptr<ControllerInputSource> m_source;
    Clock m_clock;
    std::shared_ptr<NavigationTarget> m_target;
    QTimer m_timer;
    QMetaObject::Connection m_stateConnection;
    QMetaObject::Connection m_editorConnection;
    QMetaObject::Connection m_aresConnection;
    QString m_controllerName;
    bool m_attached = false;
    bool m_sourceHeld = false;
    int m_vDir = 0;
    qint64 m_vNextFire = std::numeric_limits<qint64>::min();
    bool m_pUp = false;
    bool m_pDown = false;
    bool m_pLeft = false;
    bool m_pRight = false;
    bool m_pA = false;
    bool m_pB = false;
    bool m_pY = false;
};

} // namespace zephyrola
