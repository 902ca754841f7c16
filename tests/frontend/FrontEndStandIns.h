#pragma once

#include "../themes/ViewHarness.h"
#include "base/EngineServices.h"
#include "core/EmulatorDiscovery.h"
#include "core/EmulatorVersions.h"
#include "frontend/ControllerManager.h"
#include "platform/BluetoothPairing.h"
#include "platform/ControllerInputSource.h"

#include <memory>

namespace zephyrola::test {

// A controller source with no controller connected.
class NoControllers : public ControllerInputSource
{
public:
    void acquire() override {}
    void release() override {}
    bool update() override { return false; }
    std::optional<QString> firstControllerName() const override { return std::nullopt; }
    std::optional<GamepadState> readFirst() const override { return std::nullopt; }
};

// What the front end's views take from their engine besides pictures and folder listings, as a test
// gives it: a controller manager without a controller, pairing without a bus (Bluetooth is not
// available), and the versions of the emulators the given launch environment (by default the
// program's own) finds.
struct FrontEndStandIns
{
    explicit FrontEndStandIns(LaunchEnvironment environment = {}) : versions(std::move(environment))
    {
    }

    ControllerManager controller{std::make_unique<NoControllers>()};
    BluetoothPairing pairing{QDBusConnection(QStringLiteral("zephyrola-test-no-bus"))};
    EmulatorVersions versions;

    void provideTo(QQmlEngine *engine)
    {
        provideService(engine, &controller);
        provideService(engine, &pairing);
        provideService(engine, &versions);
    }
};

namespace detail {
// Made before the harness's engine and gone after it.
struct StandInsFirst
{
    FrontEndStandIns m_standIns;
};
} // namespace detail

// A view harness whose engine is given its own FrontEndStandIns before the view loads.
class FrontEndHarness : private detail::StandInsFirst, public ViewHarness
{
public:
    // `provide` gives the engine further services of the test's own, after the stand-ins.
    FrontEndHarness(const QString &type, const QVariantMap &properties,
                    QSize size = QSize(1920, 1080), const Provide &provide = {})
        : ViewHarness(type, properties, size, [this, provide](QQmlEngine *engine) {
              m_standIns.provideTo(engine);
              if (provide)
                  provide(engine);
          })
    {
    }
    FrontEndHarness(const QByteArray &qmlSource, QSize size, const QVariantMap &properties = {})
        : ViewHarness(qmlSource, size, properties,
                      [this](QQmlEngine *engine) { m_standIns.provideTo(engine); })
    {
    }

    FrontEndStandIns &standIns() { return m_standIns; }
};

} // namespace zephyrola::test
