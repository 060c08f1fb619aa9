// The theme: its two forms, the user's choice against the desktop's preference, the cross-fade,
// and the desktop portal followed live over D-Bus.
#include "kit/theme/app_theme.h"
#include "kit/theme/system_appearance_io.h"
#include "kit/theme/theme_state.h"
#include "test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

using namespace cr;

namespace {

// Writing the fields directly changes the answers silently, which suits the state before a
// ThemeState is built. set() also emits changed, as a desktop switching while the application runs
// would.
class FakeAppearance : public SystemAppearance {
public:
    bool dark = false;
    bool reduced = false;
    bool prefersDark() const override { return dark; }
    bool reducedMotion() const override { return reduced; }
    void set(bool d) {
        dark = d;
        Q_EMIT changed();
    }
};

// A stand-in of the desktop portal's settings interface on the test's private session bus.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint colorScheme = 1;
    bool animations = true;
public Q_SLOTS:
    // The value is wrapped twice: the reply is a variant that holds another variant, as the
    // portal's Read method answers. A reader has to unwrap both layers. An unknown key gets an
    // empty string instead of a D-Bus error.
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
        if (group == QLatin1String("org.gnome.desktop.interface") && key == QLatin1String("enable-animations"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(animations)));
        return QDBusVariant(QVariant(QString()));
    }
Q_SIGNALS:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

} // namespace

// The first tests check fixed colours, the next ones drive ThemeState through FakeAppearance, and
// the last one replaces the fake with PortalAppearance talking to a portal object on the session
// bus.
class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Colours are written as 0xAARRGGBB. The light outline 0x1F0F172A has an alpha of 0x1F, that
    // is 31 of 255 or about 12 percent; the surface tint is fully transparent in both forms.
    void formsHoldTheirColours_data() {
        QTest::addColumn<int>("role");
        QTest::addColumn<uint>("light");
        QTest::addColumn<uint>("dark");
        QTest::newRow("primary") << int(ThemeRole::primary) << 0xFF2563EBu << 0xFFB9A6EBu;
        QTest::newRow("surface") << int(ThemeRole::surface) << 0xFFFFFFFFu << 0xFF283139u;
        QTest::newRow("outline is translucent in light") << int(ThemeRole::outline) << 0x1F0F172Au << 0xFF71808Bu;
        QTest::newRow("outline variant") << int(ThemeRole::outlineVariant) << 0x1F0F172Au << 0xFF414D57u;
        QTest::newRow("surface tint") << int(ThemeRole::surfaceTint) << 0x00000000u << 0x00000000u;
        QTest::newRow("inverse primary") << int(ThemeRole::inversePrimary) << 0xFF31A4FFu << 0xFF5146B9u;
        QTest::newRow("page background") << int(ThemeRole::pageBackground) << 0xFFF8F7F3u << 0xFF20272Du;
    }

    void formsHoldTheirColours() {
        QFETCH(int, role);
        QFETCH(uint, light);
        QFETCH(uint, dark);
        // rgba() includes the alpha channel, so a colour that has lost its translucency fails here
        // as well.
        QCOMPARE(AppTheme::create(Brightness::Light).color(ThemeRole(role)).rgba(), light);
        QCOMPARE(AppTheme::create(Brightness::Dark).color(ThemeRole(role)).rgba(), dark);
    }

    void buttonTextFollowsTheForm() {
        QCOMPARE(AppTheme::create(Brightness::Light).buttonText(), QColor::fromRgba(0xFF2563EB));
        // In the dark form the button text is a colour of its own, 0xFFC2B2EB, not the primary
        // 0xFFB9A6EB; in the light form the two are equal.
        QCOMPARE(AppTheme::create(Brightness::Dark).buttonText(), QColor::fromRgba(0xFFC2B2EB));
    }

    // Toggling goes by what is shown, not by the name of the choice: "system" on a dark desktop
    // shows dark, so it becomes "light". The unknown "sepia" takes the same path.
    void choiceTable_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("desktopDark");
        QTest::addColumn<bool>("shownDark");
        QTest::addColumn<QString>("afterToggle");
        QTest::addColumn<bool>("darkAfterToggle");
        QTest::newRow("system, desktop light") << "system" << false << false << "dark" << true;
        QTest::newRow("system, desktop dark") << "system" << true << true << "light" << false;
        QTest::newRow("light on a dark desktop") << "light" << true << false << "dark" << true;
        QTest::newRow("dark on a light desktop") << "dark" << false << true << "light" << false;
        QTest::newRow("unknown counts as system") << "sepia" << true << true << "light" << false;
    }

    void choiceTable() {
        QFETCH(QString, choice);
        QFETCH(bool, desktopDark);
        QFETCH(bool, shownDark);
        QFETCH(QString, afterToggle);
        QFETCH(bool, darkAfterToggle);
        FakeAppearance appearance;
        // Set before the theme is built, so no change signal is needed for it to be seen.
        appearance.dark = desktopDark;
        ThemeState theme(&appearance);
        theme.setChoice(choice);
        QCOMPARE(theme.dark(), shownDark);
        // toggle() returns the new choice, which the next line finds stored as well.
        QCOMPARE(theme.toggle(), afterToggle);
        QCOMPARE(theme.choice(), afterToggle);
        QCOMPARE(theme.dark(), darkAfterToggle);
        // An explicit choice no longer follows the desktop.
        appearance.set(!desktopDark);
        // The rows "light on a dark desktop" and "dark on a light desktop" carry this check. In
        // the first, the theme was toggled to dark and the desktop now turns light, yet dark has
        // to stay. In the other rows the desktop flips to the form already shown.
        QCOMPARE(theme.dark(), darkAfterToggle);
    }

    void systemChoiceFollowsTheDesktopWithACrossFade() {
        FakeAppearance appearance;
        ThemeState theme(&appearance);
        QVERIFY(!theme.dark());
        const QColor lightPage = QColor::fromRgba(0xFFF8F7F3);
        const QColor darkPage = QColor::fromRgba(0xFF20272D);
        QCOMPARE(theme.color()->value(QStringLiteral("pageBackground")).value<QColor>(), lightPage);

        appearance.set(true);
        // dark() changes at once, while the colours are still on their way.
        QVERIFY(theme.dark());
        // Has to be checked before the event loop runs again, while the fade has just begun.
        QVERIFY(theme.animating());
        QTRY_VERIFY_WITH_TIMEOUT(!theme.animating(), 2000);
        // Read after the fade, because in between the map may hold a mixture of both colours.
        QCOMPARE(theme.color()->value(QStringLiteral("pageBackground")).value<QColor>(), darkPage);
    }

    void reducedMotionSwitchesAtOnce() {
        FakeAppearance appearance;
        // Must be set before the choice below triggers the switch.
        appearance.reduced = true;
        ThemeState theme(&appearance);
        theme.setChoice(ThemeState::darkChoice);
        QVERIFY(!theme.animating());
        // No waiting here: with reduced motion the final colour has to be there as soon as
        // setChoice() returns.
        QCOMPARE(theme.colorOf(ThemeRole::surface), QColor::fromRgba(0xFF283139));
    }

    void followsTheDesktopPortal() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no D-Bus session bus");
        // The portal gets a connection of its own, as another process would have.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
        FakePortalSettings portal;
        // Registration fails when the name already has an owner. The test is then skipped, since
        // it could not control what a real portal answers.
        if (!bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))
            QSKIP("a desktop portal already runs on this bus");
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));

        // Created after the service and its object are registered, so the first read finds someone
        // to answer.
        PortalAppearance appearance;
        ThemeState theme(&appearance);
        // Polled, because the answer travels over the bus and may need the event loop.
        QTRY_VERIFY(appearance.prefersDark()); // colour scheme 1 read at start
        QVERIFY(!appearance.reducedMotion());
        QVERIFY(theme.dark());

        // The signal is built by hand and sent over the portal's own connection, so it reaches the
        // appearance by way of the bus. Path, interface and member have to match what is being
        // listened for.
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        // Here the value is wrapped once, not twice as in Read(). The explicit uint matters
        // because D-Bus distinguishes signed from unsigned integers. Value 2 makes the theme
        // light.
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(uint(2)));
        // send() does not wait for a receiver, hence the polling that follows.
        QVERIFY(bus.send(signal));
        QTRY_VERIFY(!theme.dark());

        signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                            QStringLiteral("org.freedesktop.portal.Settings"),
                                            QStringLiteral("SettingChanged"));
        // The setting says whether animations are enabled, so false turns into reducedMotion()
        // being true.
        signal << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations")
               << QVariant::fromValue(QDBusVariant(false));
        QVERIFY(bus.send(signal));
        QTRY_VERIFY(appearance.reducedMotion());

        // Undone in reverse order while the portal object still exists: object, service name, then
        // the connection by the name it was opened with.
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }
};

CR_TEST_MAIN(TestTheme)
#include "tst_theme.moc"
