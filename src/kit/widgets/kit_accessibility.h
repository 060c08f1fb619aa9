#pragma once

// What assistive tools (AT-SPI on Linux) read of the window's controls, where Qt 6.4's own Quick
// interfaces fall short: every button (an AbstractButton, or an item in a button's or check box's
// role) reports whether it is enabled, and its press or toggle action does what a click does (and
// nothing while it is disabled); an AccessibleLayer hides everything in it while something modal
// covers it.

#include <QQuickItem>

namespace cr {

// Puts the kit's interfaces in front of Qt Quick's; called for every engine the kit prepares.
void installKitAccessibility();

// A plain item whose content assistive tools cannot reach while covered is true (a modal sheet lies
// over it). Give it `Accessible.ignored: !covered`: uncovered it is no node of its own, so its content
// is where it would be without it.
class AccessibleLayer : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool covered READ covered WRITE setCovered NOTIFY coveredChanged)
public:
    explicit AccessibleLayer(QQuickItem* parent = nullptr) : QQuickItem(parent) {}

    bool covered() const { return covered_; }
    void setCovered(bool covered);

Q_SIGNALS:
    void coveredChanged();

private:
    bool covered_ = false;
};

} // namespace cr
