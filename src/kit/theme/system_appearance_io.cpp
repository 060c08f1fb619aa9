/*
 * Follows three desktop settings through the portal on the session bus and keeps the last value of
 * each. The constructor subscribes to the change signal and then sends one asynchronous Read per
 * setting. Signals and replies both end in onSettingChanged(), which converts the value, compares
 * it with the stored one and emits changed() only when they differ. Until an answer comes, the
 * defaults from the class stand.
 */
#include "kit/theme/system_appearance_io.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>

#include <cmath>


namespace cr {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");

// Portal values arrive wrapped once or twice in variants, depending on the method.
QVariant unwrap(QVariant v) {
    // Stops at the first value that is not itself a QDBusVariant, so a plain value passes through
    // unchanged.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v;
}

// color-scheme: 1 prefers dark, 2 prefers light, 0 no preference.
bool darkFrom(const QVariant& v) { return unwrap(v).toUInt() == 1; }
} // namespace

PortalAppearance::PortalAppearance(QObject* parent) : SystemAppearance(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus neither the signal nor the reads can work, so the defaults stay.
    if (!bus.isConnected())
        return;
    // Any sender on the portal's path: the portal may start after us or be restarted.
    bus.connect(QString(), portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingSignal(QDBusMessage)));
    // Reading after subscribing leaves no gap: a change between the two steps still arrives as a
    // signal.
    readInitial();
}

void PortalAppearance::readInitial() {
    // Asked without blocking: a desktop without a portal must not hold up start-up.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The outer lambda may capture by reference because it runs only inside this function. The
    // reply handler runs later and so copies group and key, which may be temporaries.
    auto read = [&](const QString& group, const QString& key) {
        QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                           QStringLiteral("Read"));
        call << group << key;
        // After 2000 ms without an answer the call finishes with an error reply. The watcher is a
        // child of this object, so it cannot outlive it.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, group, key](QDBusPendingCallWatcher* w) {
            // Deleted later because the watcher is still emitting its finished signal at this
            // point.
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            // An error reply, as from a desktop without the portal or the key, leaves the stored
            // value as it was.
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                onSettingChanged(group, key, QDBusVariant(unwrap(reply.arguments().first())));
        });
    };
    read(appearanceGroup, QStringLiteral("color-scheme"));
    read(interfaceGroup, QStringLiteral("enable-animations"));
    read(interfaceGroup, QStringLiteral("text-scaling-factor"));
}

void PortalAppearance::onSettingSignal(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    // The signal carries group, key and value; any other argument count is ignored, which also
    // keeps the indexing in range.
    if (args.size() == 3)
        onSettingChanged(args[0].toString(), args[1].toString(), QDBusVariant(unwrap(args[2])));
}

void PortalAppearance::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group == appearanceGroup && key == QLatin1String("color-scheme")) {
        const bool dark = darkFrom(value.variant());
        // A Read reply that only repeats what a signal already brought emits nothing.
        if (dark != dark_) {
            dark_ = dark;
            Q_EMIT changed();
        }
    } else if (group == interfaceGroup && key == QLatin1String("enable-animations")) {
        // The desktop says whether animations are on, while this class keeps the opposite, so
        // false becomes reduced motion.
        const bool reduced = !unwrap(value.variant()).toBool();
        if (reduced != reducedMotion_) {
            reducedMotion_ = reduced;
            Q_EMIT changed();
        }
    } else if (group == interfaceGroup && key == QLatin1String("text-scaling-factor")) {
        // The limits themselves are accepted: 0.5, 1.25 and 4.0 are kept, while 5.0 or a text that
        // is no number gives 1.0.
        bool ok = false;
        double scale = unwrap(value.variant()).toDouble(&ok);
        // A missing or absurd value keeps text at its normal size.
        if (!ok || !std::isfinite(scale) || scale < 0.5 || scale > 4.0)
            scale = 1.0;
        if (scale != textScale_) {
            textScale_ = scale;
            Q_EMIT changed();
        }
    }
}

} // namespace cr
