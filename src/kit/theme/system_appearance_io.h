#pragma once

// The desktop's light or dark preference and its reduced-motion wish, read from the desktop
// portal's settings over D-Bus and followed live. Without a portal: light, animations on.

#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

namespace cr {

class SystemAppearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool prefersDark() const = 0;
    virtual bool reducedMotion() const = 0;
Q_SIGNALS:
    void changed();
};

class PortalAppearance : public SystemAppearance {
    Q_OBJECT
public:
    explicit PortalAppearance(QObject* parent = nullptr);
    bool prefersDark() const override { return dark_; }
    bool reducedMotion() const override { return reducedMotion_; }

private Q_SLOTS:
    void onSettingSignal(const QDBusMessage& message);

private:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
    void readInitial();
    bool dark_ = false;
    bool reducedMotion_ = false;
};

} // namespace cr
