/*
 * Exercises the SDL controller source and ControllerManager against SDL virtual joysticks, so no
 * physical pad is needed. VirtualPad attaches a device with the standard gamepad layout and drives
 * its buttons and axes. The source must be acquired, and update() called after each change, before
 * readFirst() or firstControllerName() reflect it. update() reports true when a pad appears or
 * goes away. The tests cover leaving default signal handlers alone, the mapping of buttons and the
 * left stick to GamepadState fields, and connect and disconnect reporting. They also check that
 * the manager releases SDL's joystick subsystem while a game runs.
 */
#include "frontend/ControllerManager.h"
#include "RecordingTarget.h"
#include "platform/SdlControllerSource.h"
#include "TestMain.h"

#include <SDL.h>

#include <csignal>

using namespace zephyrola;

namespace {

// A virtual pad with the standard gamepad layout, which SDL offers without any device.
class VirtualPad
{
public:
    // Attaches a device with every standard gamepad axis and button, then opens it. If either step
    // fails, m_joystick stays null and ok() is false, with the reason left in SDL_GetError().
    explicit VirtualPad(const char *name)
    {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        m_index = SDL_JoystickAttachVirtualEx(&desc);
        if (m_index >= 0)
            m_joystick = SDL_JoystickOpen(m_index);
    }
    // Detaching on destruction is what makes a pad disappear at the end of a scope in
    // connectAndDisconnect.
    ~VirtualPad() { detach(); }
    bool ok() const { return m_joystick != nullptr; }
    // A second call does nothing, because m_joystick is cleared on the first.
    void detach()
    {
        if (!m_joystick)
            return;
        // The index is looked up again here rather than reusing m_index, since device indices can
        // shift as other devices come and go. The lookup needs the still-open handle to read the
        // instance id.
        const int index = deviceIndex();
        SDL_JoystickClose(m_joystick);
        m_joystick = nullptr;
        if (index >= 0)
            SDL_JoystickDetachVirtual(index);
    }
    void button(SDL_GameControllerButton b, bool down)
    {
        // The controller button number is used directly as the joystick button, which relies on
        // the descriptor declaring the standard gamepad layout.
        SDL_JoystickSetVirtualButton(m_joystick, b, down ? 1 : 0);
    }
    void axis(SDL_GameControllerAxis a, Sint16 value)
    {
        // Values span the Sint16 range, -32768 to 32767.
        SDL_JoystickSetVirtualAxis(m_joystick, a, value);
    }

private:
    // Returns -1 when no current device has this handle's instance id.
    int deviceIndex() const
    {
        const SDL_JoystickID id = SDL_JoystickInstanceID(m_joystick);
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id)
                return i;
        return -1;
    }
    // Only its sign is used, to decide whether to open the attached device.
    int m_index = -1;
    SDL_Joystick *m_joystick = nullptr;
};

} // namespace

class TestSdlController : public QObject
{
    Q_OBJECT

private slots:
    void noSignalHandlersTaken()
    {
        // SDL only takes signals whose handling is still the default, as in the program (the test
        // framework installs its own).
        struct sigaction saved[2], after[2];
        // Both signals are reset to SIG_DFL first, with the test framework's handlers saved, so
        // SDL meets the defaults it would otherwise claim.
        struct sigaction plain;
        sigemptyset(&plain.sa_mask);
        plain.sa_flags = 0;
        plain.sa_handler = SIG_DFL;
        sigaction(SIGINT, &plain, &saved[0]);
        sigaction(SIGTERM, &plain, &saved[1]);
        SdlControllerSource source;
        source.acquire();
        const bool active = source.isActive();
        // Restoring the saved handlers yields, in after, whatever was installed while SDL was
        // active. Anything other than SIG_DFL means SDL took the signal.
        sigaction(SIGINT, &saved[0], &after[0]);
        sigaction(SIGTERM, &saved[1], &after[1]);
        source.release();
        QVERIFY(active);
        QVERIFY(after[0].sa_handler == SIG_DFL);
        QVERIFY(after[1].sa_handler == SIG_DFL);
    }

    void readings_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("axis");
        QTest::addColumn<int>("axisValue");
        QTest::addColumn<QString>("field");
        QTest::addColumn<float>("value");

        // -1 marks a row that uses no button, or no axis.
        const int none = -1;
        QTest::newRow("d-pad up") << int(SDL_CONTROLLER_BUTTON_DPAD_UP) << none << 0 << "dpadUp"
                                  << 1.0f;
        QTest::newRow("d-pad down")
            << int(SDL_CONTROLLER_BUTTON_DPAD_DOWN) << none << 0 << "dpadDown" << 1.0f;
        QTest::newRow("d-pad left")
            << int(SDL_CONTROLLER_BUTTON_DPAD_LEFT) << none << 0 << "dpadLeft" << 1.0f;
        QTest::newRow("d-pad right")
            << int(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) << none << 0 << "dpadRight" << 1.0f;
        QTest::newRow("button A") << int(SDL_CONTROLLER_BUTTON_A) << none << 0 << "a" << 1.0f;
        QTest::newRow("button B") << int(SDL_CONTROLLER_BUTTON_B) << none << 0 << "b" << 1.0f;
        QTest::newRow("button Y") << int(SDL_CONTROLLER_BUTTON_Y) << none << 0 << "y" << 1.0f;
        // An empty field means every reading must stay 0.
        QTest::newRow("button X is not read")
            << int(SDL_CONTROLLER_BUTTON_X) << none << 0 << "" << 0.0f;
        // Full negative travel on the Y axis must read as the stick pushed up.
        QTest::newRow("stick pushed up")
            << none << int(SDL_CONTROLLER_AXIS_LEFTY) << -32768 << "stickUp" << 1.0f;
        QTest::newRow("stick pushed down")
            << none << int(SDL_CONTROLLER_AXIS_LEFTY) << 32767 << "stickDown" << 1.0f;
        QTest::newRow("stick pushed left")
            << none << int(SDL_CONTROLLER_AXIS_LEFTX) << -32768 << "stickLeft" << 1.0f;
        // 16384 out of a full 32767 travel is about 0.5, which is checked to within 0.01.
        QTest::newRow("stick half right")
            << none << int(SDL_CONTROLLER_AXIS_LEFTX) << 16384 << "stickRight" << 0.5f;
        QTest::newRow("right stick is not read")
            << none << int(SDL_CONTROLLER_AXIS_RIGHTY) << 32767 << "" << 0.0f;
    }

    void readings()
    {
        QFETCH(int, button);
        QFETCH(int, axis);
        QFETCH(int, axisValue);
        QFETCH(QString, field);
        QFETCH(float, value);

        SdlControllerSource source;
        source.acquire();
        VirtualPad pad("Zephyrola Test Pad");
        QVERIFY2(pad.ok(), SDL_GetError());
        // This first update must report the new pad. Only then is the input applied, and the
        // second update reads it.
        QVERIFY(source.update());
        if (button >= 0)
            pad.button(SDL_GameControllerButton(button), true);
        if (axis >= 0)
            pad.axis(SDL_GameControllerAxis(axis), Sint16(axisValue));
        source.update();
        const std::optional<GamepadState> s = source.readFirst();
        QVERIFY(s);
        const QMap<QString, float> fields{{"dpadUp", s->dpadUp},
                                          {"dpadDown", s->dpadDown},
                                          {"dpadLeft", s->dpadLeft},
                                          {"dpadRight", s->dpadRight},
                                          {"stickUp", s->stickUp},
                                          {"stickDown", s->stickDown},
                                          {"stickLeft", s->stickLeft},
                                          {"stickRight", s->stickRight},
                                          {"a", s->a},
                                          {"b", s->b},
                                          {"y", s->y}};
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            // Every field other than the row's own must read 0, so a press leaking into another
            // field fails as well.
            const float expected = it.key() == field ? value : 0.0f;
            QVERIFY2(qAbs(it.value() - expected) < 0.01f,
                     qPrintable(QString("%1 = %2").arg(it.key()).arg(it.value())));
        }
        pad.detach();
        source.release();
    }

    void connectAndDisconnect()
    {
        SdlControllerSource source;
        source.acquire();
        source.update();
        // With no pad attached, both queries return nullopt rather than a default state.
        QCOMPARE(source.firstControllerName(), std::nullopt);
        QCOMPARE(source.readFirst(), std::nullopt);
        {
            VirtualPad pad("Zephyrola Test Pad");
            QVERIFY(pad.ok());
            QVERIFY(source.update());
            QCOMPARE(source.firstControllerName(), std::optional<QString>("Zephyrola Test Pad"));
            // A repeated update with nothing changed reports false.
            QVERIFY(!source.update());
            {
                VirtualPad second("Second Pad");
                QVERIFY(second.ok());
                QVERIFY(source.update());
                // The first pad stays first while a second one is present.
                QCOMPARE(source.firstControllerName(),
                         std::optional<QString>("Zephyrola Test Pad"));
            }
            // Leaving the inner scope detaches the second pad, and update reports that as a
            // change.
            QVERIFY(source.update());
        }
        QVERIFY(source.update());
        QCOMPARE(source.firstControllerName(), std::nullopt);
        QCOMPARE(source.readFirst(), std::nullopt);
        source.release();
        // release() shuts SDL's joystick subsystem down, not just the source's own handles.
        QVERIFY(!SDL_WasInit(SDL_INIT_JOYSTICK));
    }

    // The manager on real SDL: a press on the pad reaches the state, and the pad is let go while a
    // game runs.
    void managerDrivesTheStateThroughSdl()
    {
        auto source = std::make_unique<SdlControllerSource>();
        SdlControllerSource *sdl = source.get();
        // The manager takes ownership of the source; sdl is kept only to watch whether it is
        // active.
        ControllerManager manager(std::move(source));
        auto target = std::make_shared<RecordingTarget>();
        manager.attachTarget(target);
        // The source is already active once the manager has been built and given a target.
        QVERIFY(sdl->isActive());

        VirtualPad pad("Zephyrola Test Pad");
        QVERIFY(pad.ok());
        manager.poll();
        QCOMPARE(manager.controllerName(), QString("Zephyrola Test Pad"));
        pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
        // Pressing and releasing down yields a single move(+1); the release adds nothing to the
        // log.
        manager.poll();
        pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
        manager.poll();
        pad.button(SDL_CONTROLLER_BUTTON_A, true);
        manager.poll();
        // A then adds enterSelectedSystem, so the log holds exactly these two entries, in this
        // order.
        QCOMPARE(target->log, (QStringList{"move(+1)", "enterSelectedSystem"}));

        pad.detach();
        target->gameRunning = true;
        // While a game runs, the manager releases the source and SDL's joystick subsystem. Once
        // the game stops, the source is acquired again.
        manager.updateSuspension();
        QVERIFY(!sdl->isActive());
        QVERIFY(!SDL_WasInit(SDL_INIT_JOYSTICK));
        target->gameRunning = false;
        manager.updateSuspension();
        QVERIFY(sdl->isActive());
    }
};

ZEPHYROLA_TEST_MAIN(TestSdlController)
#include "tst_sdlcontroller.moc"
