#pragma once

// The desktop's light or dark preference, its reduced-motion wish and its text scaling, read from
// the desktop portal's settings over D-Bus and followed live. Without a portal: light, animations
// on, text at scale 1.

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
    virtual double textScale() const { return 1.0; }
Q_SIGNALS:
    void changed();
};

class PortalAppearance : public SystemAppearance {
    Q_OBJECT
public:
    explicit PortalAppearance(QObject* parent = nullptr);
    bool prefersDark() const override { return dark_; }
    bool reducedMotion() const override { return reducedMotion_; }
    double textScale() const override { return textScale_; }

private Q_SLOTS:
    void onSettingSignal(const QDBusMessage& message);

private:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
    void readInitial();
    bool dark_ = false;
    bool reducedMotion_ = false;
    double textScale_ = 1.0;
};

} // namespace cr
