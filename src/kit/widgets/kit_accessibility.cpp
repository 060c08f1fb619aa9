#include "kit/widgets/kit_accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QPointer>
#include <QQuickWindow>

namespace cr {

namespace {

// The window may hold the web engine's items, whose code carries no type information that the
// sanitizer's check of member calls could read: the walks here skip that check.
#if defined(__clang__) || defined(__GNUC__)
#define CR_KIT_A11Y_FOREIGN __attribute__((no_sanitize("vptr")))
#else
#define CR_KIT_A11Y_FOREIGN
#endif

// The QML Accessible attached object is a child of the item it describes; an item has a node in
// the accessible tree exactly when it has one that is not ignored.
CR_KIT_A11Y_FOREIGN QObject* a11yAttachedOf(const QQuickItem* item) {
    for (QObject* child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    return nullptr;
}

CR_KIT_A11Y_FOREIGN bool a11yInTree(const QQuickItem* item) {
    const QObject* attached = a11yAttachedOf(item);
    return attached && !attached->property("ignored").toBool();
}

CR_KIT_A11Y_FOREIGN bool a11yIsButton(const QObject* object) {
    for (const QMetaObject* m = object->metaObject(); m; m = m->superClass())
        if (qstrcmp(m->className(), "QQuickAbstractButton") == 0)
            return true;
    return false;
}

bool a11yPressableRole(int role) {
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::Link:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
        return true;
    default:
        return false;
    }
}

bool a11yTogglesRole(int role) {
    return role == QAccessible::CheckBox || role == QAccessible::RadioButton;
}

// Whether a QML handler listens to the attached object's action signal (Accessible.onPressAction).
struct A11ySignalProbe : QObject {
    static bool connected(const QObject* object, const char* signature) {
        const int index = object->metaObject()->indexOfSignal(signature);
        if (index < 0)
            return false;
        return (object->*(&A11ySignalProbe::isSignalConnected))(object->metaObject()->method(index));
    }
};

CR_KIT_A11Y_FOREIGN void a11yTreeChildren(const QQuickItem* item, QList<QQuickItem*>& out) {
    for (QQuickItem* child : item->childItems()) {
        if (a11yInTree(child))
            out << child;
        else
            a11yTreeChildren(child, out);
    }
}

// An item of the window, as Qt Quick describes it, read from its Accessible attached object.
class KitItemAccessible : public QAccessibleObject {
public:
    explicit KitItemAccessible(QQuickItem* item) : QAccessibleObject(item) {}

    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }

    QWindow* window() const override { return item() ? item()->window() : nullptr; }

    CR_KIT_A11Y_FOREIGN QAccessibleInterface* parent() const override {
        QQuickItem* it = item();
        if (!it)
            return nullptr;
        QQuickWindow* w = it->window();
        QQuickItem* content = w ? w->contentItem() : nullptr;
        for (QQuickItem* p = it->parentItem(); p && p != content; p = p->parentItem())
            if (a11yInTree(p))
                return QAccessible::queryAccessibleInterface(p);
        return w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    }

    virtual QList<QQuickItem*> treeChildren() const {
        QList<QQuickItem*> out;
        if (item())
            a11yTreeChildren(item(), out);
        return out;
    }
    int childCount() const override { return int(treeChildren().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QQuickItem*> kids = treeChildren();
        if (index < 0 || index >= kids.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(kids.at(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        return int(treeChildren().indexOf(qobject_cast<QQuickItem*>(child->object())));
    }

    QObject* attached() const { return item() ? a11yAttachedOf(item()) : nullptr; }

    QAccessible::Role role() const override {
        const QObject* a = attached();
        const int role = a ? a->property("role").toInt() : 0;
        if (role != QAccessible::NoRole)
            return QAccessible::Role(role);
        return fallbackRole();
    }
    virtual QAccessible::Role fallbackRole() const { return QAccessible::Client; }

    QString text(QAccessible::Text type) const override {
        const QObject* a = attached();
        switch (type) {
        case QAccessible::Name:
            return a ? a->property("name").toString() : QString();
        case QAccessible::Description:
            return a ? a->property("description").toString() : QString();
        default:
            return {};
        }
    }

    QRect rect() const override {
        QQuickItem* it = item();
        if (!it || !it->window() || !it->isVisible() || qFuzzyIsNull(it->opacity()))
            return {};
        QSize size(int(it->width()), int(it->height()));
        if (size.isEmpty())
            size = QSize(int(it->implicitWidth()), int(it->implicitHeight()));
        const QPointF scene = it->mapToScene(QPointF(0, 0));
        return QRect(it->window()->mapToGlobal(scene.toPoint()), size);
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        QQuickItem* it = item();
        if (!it)
            return s;
        if (const QObject* a = attached()) {
            s.checkable = a->property("checkable").toBool();
            s.checked = a->property("checked").toBool();
            s.editable = a->property("editable").toBool();
            s.focusable = a->property("focusable").toBool();
            s.focused = a->property("focused").toBool();
            s.multiLine = a->property("multiLine").toBool();
            s.readOnly = a->property("readOnly").toBool();
            s.selected = a->property("selected").toBool();
            s.selectable = a->property("selectable").toBool();
            s.pressed = a->property("pressed").toBool();
            s.checkStateMixed = a->property("checkStateMixed").toBool();
            s.defaultButton = a->property("defaultButton").toBool();
            s.passwordEdit = a->property("passwordEdit").toBool();
            s.selectableText = a->property("selectableText").toBool();
            s.searchEdit = a->property("searchEdit").toBool();
        }
        QQuickWindow* w = it->window();
        const QRect own = rect();
        const QRect view = w ? QRect(w->mapToGlobal(QPoint(0, 0)), w->size()) : QRect();
        if (view.isNull() || own.isNull() || !w->isVisible() || !it->isVisible() ||
            qFuzzyIsNull(it->opacity()))
            s.invisible = true;
        if (!view.intersects(own))
            s.offscreen = true;
        if (it->activeFocusOnTab())
            s.focusable = true;
        if (it->hasActiveFocus())
            s.focused = true;
        // Qt Quick 6.4 never says so itself: a disabled control is announced as enabled otherwise.
        if (!it->isEnabled()) {
            s.disabled = true;
            s.focusable = false;
        }
        return s;
    }
};

// A button, a check box or an item in one of their roles: named, stated (enabled or not, checked or
// not) and pressed as a user presses it.
class KitButtonAccessible : public KitItemAccessible, public QAccessibleActionInterface {
public:
    explicit KitButtonAccessible(QQuickItem* item) : KitItemAccessible(item), button_(a11yIsButton(item)) {
        // Tools that keep what they read learn of the change.
        enabledWatch_ = QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            QAccessible::State changed;
            changed.disabled = true;
            changed.focusable = true;
            QAccessibleStateChangeEvent event(item, changed);
            QAccessible::updateAccessibility(&event);
        });
    }
    ~KitButtonAccessible() override { QObject::disconnect(enabledWatch_); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return KitItemAccessible::interface_cast(type);
    }

    QAccessible::Role fallbackRole() const override {
        if (!button_)
            return QAccessible::Client;
        QQuickItem* it = item();
        if (it && (it->inherits("QQuickCheckBox") || it->inherits("QQuickSwitch")))
            return QAccessible::CheckBox;
        if (it && it->inherits("QQuickRadioButton"))
            return QAccessible::RadioButton;
        return QAccessible::Button;
    }

    QString text(QAccessible::Text type) const override {
        QString out = KitItemAccessible::text(type);
        // A button without a name of its own is called by its text, as a sighted user reads it.
        if (type == QAccessible::Name && out.isEmpty() && button_ && item())
            out = item()->property("text").toString();
        return out;
    }

    QAccessible::State state() const override {
        QAccessible::State s = KitItemAccessible::state();
        QQuickItem* it = item();
        if (!it)
            return s;
        if (button_ && it->property("checkable").toBool())
            s.checkable = true;
        if (a11yTogglesRole(role()))
            s.checkable = true;
        if ((s.checkable || a11yTogglesRole(role())) && button_ && it->property("checked").toBool())
            s.checked = true;
        if (button_ && it->property("pressed").toBool())
            s.pressed = true;
        return s;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (a11yTogglesRole(role()))
            names << toggleAction() << pressAction();
        else if (button_ || a11yPressableRole(role()))
            names << pressAction();
        if (state().focusable)
            names << setFocusAction();
        return names;
    }

    void doAction(const QString& name) override {
        QQuickItem* it = item();
        if (!it)
            return;
        if (name == setFocusAction()) {
            it->forceActiveFocus(Qt::OtherFocusReason);
            return;
        }
        if (name != pressAction() && name != toggleAction())
            return;
        // A disabled or hidden control does nothing, whatever its handlers would do.
        if (!it->isEnabled() || !it->isVisible())
            return;
        if (button_) {
            // The keyboard's click: the same check-state change, toggled() and clicked() (or the
            // button's action) as a pointer's, so a page's onToggled and onClicked hear it.
            QPointer<QQuickItem> guard(it);
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QCoreApplication::sendEvent(it, &down);
            if (!guard)
                return;
            QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QCoreApplication::sendEvent(it, &up);
            return;
        }
        QObject* a = attached();
        if (!a)
            return;
        // An item drawn as a check box may answer only presses.
        const bool toggle = name == toggleAction() && A11ySignalProbe::connected(a, "toggleAction()");
        QMetaObject::invokeMethod(a, toggle ? "toggleAction" : "pressAction");
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool button_ = false;
    QMetaObject::Connection enabledWatch_;
};

// A layer under a modal sheet: while covered it is one node, invisible and empty.
class KitLayerAccessible : public KitItemAccessible {
public:
    explicit KitLayerAccessible(AccessibleLayer* layer) : KitItemAccessible(layer) {}

    bool covered() const {
        auto* layer = static_cast<AccessibleLayer*>(item());
        return layer && layer->covered();
    }
    QList<QQuickItem*> treeChildren() const override {
        return covered() ? QList<QQuickItem*>() : KitItemAccessible::treeChildren();
    }
    QAccessible::Role fallbackRole() const override { return QAccessible::Pane; }
    QAccessible::State state() const override {
        QAccessible::State s = KitItemAccessible::state();
        if (covered())
            s.invisible = true;
        return s;
    }
};

CR_KIT_A11Y_FOREIGN QAccessibleInterface* kitAccessibleFactory(const QString& className, QObject* object) {
    if (!object || !object->isQuickItemType())
        return nullptr;
    // Asked once for each class of the object's chain, most derived first: the first answers.
    if (className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    auto* item = static_cast<QQuickItem*>(object);
    if (!a11yInTree(item))
        return nullptr;
    if (auto* layer = qobject_cast<AccessibleLayer*>(item))
        return new KitLayerAccessible(layer);
    if (a11yIsButton(item))
        return new KitButtonAccessible(item);
    const QObject* attached = a11yAttachedOf(item);
    if (attached && a11yPressableRole(attached->property("role").toInt()))
        return new KitButtonAccessible(item);
    return nullptr;
}

} // namespace

void installKitAccessibility() {
    // Factories asked last-installed first: ours goes (back) to the end, in front of Qt Quick's.
    QAccessible::removeFactory(kitAccessibleFactory);
    QAccessible::installFactory(kitAccessibleFactory);
}

void AccessibleLayer::setCovered(bool covered) {
    if (covered_ == covered)
        return;
    covered_ = covered;
    Q_EMIT coveredChanged();
    // Once the ignored state bound to it has followed, tools that keep the tree read it again.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QObject* target = window();
            for (QQuickItem* p = parentItem(); p && target == window(); p = p->parentItem())
                if (a11yInTree(p))
                    target = p;
            if (!target)
                return;
            QAccessibleEvent event(target, QAccessible::ObjectReorder);
            QAccessible::updateAccessibility(&event);
        },
        Qt::QueuedConnection);
}

} // namespace cr
