#pragma once

// The account pages in the real window of the live app (the live-window fixture) against the local
// service: the seed's workspace 1001 active, a recording system browser, and the generic API form
// filled as a user fills it: typing into its fields, choosing in its pickers, flipping its switches
// and pressing its buttons.

#include "account_fixture.h"
#include "core/session/session_controller.h"
#include "core/url_form.h"
#include "kit/api_form.h"
#include "live_window.h"
#include "navigation/router.h"

#include <QPointer>
#include <QQuickItem>

#include <functional>

namespace accountwindow {

using crtest::LiveWindow;
using crtest::Where;

// The window signed in to the seed's user with workspace 1001 active, the browser recording.
inline std::unique_ptr<LiveWindow> openWindow(RecordingBrowser& browser, crtest::WindowOptions options = {}) {
    if (options.workspace.isEmpty())
        options.workspace = QStringLiteral("1001");
    auto w = std::make_unique<LiveWindow>(std::move(options));
    if (w->ok())
        w->components().registerComponent(cr::component::urlLauncher, &browser);
    return w;
}

inline devservice::CommerceArea& commerce(LiveWindow& w) {
    return devservice::commerceArea(w.service());
}

// A press on a control that may lie below the shown part of its page or sheet: the page is
// scrolled to it first, as a user scrolls before pressing.
inline bool tap(LiveWindow& w, QQuickItem* item, Where where = Where::current()) {
    QPointer<QQuickItem> target(item);
    // A page that is still loading or laying out moves its controls: the control is scrolled to
    // and waited for until it stays in view, then pressed.
    QDeadlineTimer deadline(crtest::patienceMs);
    for (;;) {
        if (!w.reveal(target, where) || !w.waitStill(target, where))
            return false;
        const QString why = w.whyNotPressable(target);
        const bool moved =
            why.startsWith(QLatin1String("lies outside")) || why.startsWith(QLatin1String("is scrolled out"));
        if (!moved || deadline.hasExpired())
            break;
    }
    return w.press(target, where);
}
inline bool tap(LiveWindow& w, const QString& name, Where where = Where::current()) {
    QQuickItem* item = w.await(name, where);
    return item && tap(w, item, where);
}

// The form on top: its panel and its state (read to check what it holds).
inline QQuickItem* formPanel(LiveWindow& w) {
    const QList<QQuickItem*> panels = w.findAll(QStringLiteral("apiForm"));
    return panels.isEmpty() ? nullptr : panels.last();
}
inline cr::ApiFormState* formState(LiveWindow& w) {
    QQuickItem* panel = formPanel(w);
    return panel ? panel->property("form").value<cr::ApiFormState*>() : nullptr;
}
// Waits for a form to be up and gives its state.
inline cr::ApiFormState* awaitForm(LiveWindow& w, Where where = Where::current()) {
    if (!crtest::waitUntil([&] { return formState(w) != nullptr; }, QStringLiteral("a form"),
                           crtest::patienceMs, where))
        return nullptr;
    return formState(w);
}
// The input of the top form for key.
inline QQuickItem* formInput(LiveWindow& w, const QString& key) {
    QQuickItem* panel = formPanel(w);
    if (!panel)
        return nullptr;
    for (QQuickItem* input : w.findAll(QStringLiteral("apiFormInput"), panel))
        if (input->property("key").toString() == key)
            return input;
    return nullptr;
}
inline QQuickItem* awaitInput(LiveWindow& w, const QString& key, Where where) {
    QQuickItem* input = nullptr;
    crtest::waitUntil([&] { return (input = formInput(w, key)) != nullptr; },
                      QStringLiteral("the form field %1").arg(key), crtest::patienceMs, where);
    return input;
}
// Clears the text field of key and types text into it.
inline bool fill(LiveWindow& w, const QString& key, const QString& text, Where where = Where::current()) {
    QQuickItem* input = awaitInput(w, key, where);
    QQuickItem* editor = input ? crtest::editorIn(input) : nullptr;
    return editor && w.reveal(editor, where) && w.typeInto(editor, text, true, where);
}
// Opens the picker of the choice field key and picks the option with that id.
inline bool choose(LiveWindow& w, const QString& key, const QString& option, Where where = Where::current()) {
    QQuickItem* input = awaitInput(w, key, where);
    if (!input)
        return false;
    // The field's own press area opens the picker.
    std::function<QQuickItem*(QQuickItem*)> pressArea = [&](QQuickItem* item) -> QQuickItem* {
        if (!item || !item->isVisible())
            return nullptr;
        if (item->inherits("QQuickMouseArea"))
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = pressArea(child))
                return found;
        return nullptr;
    };
    QQuickItem* area = pressArea(input);
    if (!tap(w, area ? area : input, where))
        return false;
    if (!w.waitFor(QStringLiteral("searchableSelect"), where))
        return false;
    return tap(w, QStringLiteral("option:") + option, where) &&
           w.waitGone(QStringLiteral("searchableSelect"), where);
}
// Flips the switch of key.
inline bool flip(LiveWindow& w, const QString& key, Where where = Where::current()) {
    QQuickItem* input = awaitInput(w, key, where);
    QQuickItem* toggle = input ? w.find(QStringLiteral("apiFormSwitch"), input) : nullptr;
    if (!toggle) {
        QTest::qFail(qPrintable(QStringLiteral("the form field %1 has no switch").arg(key)),
                     where.file_name(), int(where.line()));
        return false;
    }
    return tap(w, toggle, where);
}
// The top form's Confirm (in the footer of its sheet).
inline bool confirm(LiveWindow& w, Where where = Where::current()) {
    const QList<QQuickItem*> buttons =
        formPanel(w) ? w.findAll(QStringLiteral("apiFormConfirm")) : QList<QQuickItem*>();
    QQuickItem* button = buttons.isEmpty() ? nullptr : buttons.last();
    if (!button) {
        QTest::qFail("no form to confirm", where.file_name(), int(where.line()));
        return false;
    }
    return w.press(button, where);
}
inline bool formClosed(LiveWindow& w, Where where = Where::current()) {
    return crtest::waitUntil([&] { return formPanel(w) == nullptr; }, QStringLiteral("the form to close"),
                             crtest::patienceMs, where);
}
// The shown text of the form's error line.
inline QString formError(LiveWindow& w) {
    QQuickItem* panel = formPanel(w);
    QQuickItem* error = panel ? w.find(QStringLiteral("apiFormError"), panel) : nullptr;
    return error ? error->property("text").toString() : QString();
}
// The shown message under the field of key.
inline QString fieldMessage(LiveWindow& w, const QString& key) {
    QQuickItem* input = formInput(w, key);
    if (!input)
        return {};
    for (QQuickItem* child : input->childItems())
        if (child->property("message").isValid() && child->isVisible())
            return child->property("message").toString();
    return {};
}

// Opens a drop-down (a StoreDropDown: a caption over a box of {value, text} entries) and picks the
// entry of value in its list.
inline bool pick(LiveWindow& w, QQuickItem* dropDown, const QVariant& value, Where where = Where::current()) {
    if (!dropDown) {
        QTest::qFail("no drop-down to pick from", where.file_name(), int(where.line()));
        return false;
    }
    QString text;
    for (const QVariant& e : dropDown->property("entries").toList())
        if (e.toMap().value(QStringLiteral("value")) == value)
            text = e.toMap().value(QStringLiteral("text")).toString();
    QQuickItem* box = w.find(QStringLiteral("dropDown"), dropDown);
    if (text.isEmpty() || !box) {
        QTest::qFail("the drop-down has no such entry", where.file_name(), int(where.line()));
        return false;
    }
    if (!tap(w, box, where))
        return false;
    // The list may be made again once the choice is taken, drop-down and all.
    QPointer<QObject> popup = box->property("popup").value<QObject*>();
    QQuickItem* list = popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
    QQuickItem* entry = nullptr;
    if (!crtest::waitUntil(
            [&] {
                // A list still moving into place takes a press to stop it, not as a choice.
                return popup && popup->property("opened").toBool() && list &&
                       !list->property("moving").toBool() && (entry = w.find(text, list));
            },
            QStringLiteral("the entry %1").arg(text), crtest::patienceMs, where))
        return false;
    // Taken: the list closes, or the drop-down shows the choice (the state's value comes back
    // through it), or the list was made again.
    QPointer<QQuickItem> field(dropDown);
    const auto taken = [&] {
        return !popup || !field || !popup->property("opened").toBool() || field->property("current") == value;
    };
    if (!w.waitStill(entry, where) || !w.press(entry, where))
        return false;
    QCoreApplication::processEvents();
    // The open list sometimes keeps the press to itself (a list view that has just been shown takes
    // it as the start of a flick): the user then picks with the keys, as a keyboard user does.
    if (!taken() && box) {
        int at = -1;
        const QVariantList entries = dropDown->property("entries").toList();
        for (int i = 0; i < entries.size(); ++i)
            if (entries[i].toMap().value(QStringLiteral("value")) == value)
                at = i;
        for (int step = 0; step < 50 && box->property("highlightedIndex").toInt() != at; ++step)
            w.key(box->property("highlightedIndex").toInt() < at ? Qt::Key_Down : Qt::Key_Up);
        w.key(Qt::Key_Return);
    }
    return crtest::waitUntil(
        [&] {
            return !popup || !field || !popup->property("visible").toBool() ||
                   field->property("current") == value;
        },
        QStringLiteral("the drop-down to close"), crtest::patienceMs, where);
}
// The drop-down captioned label (within an item, when given).
inline QQuickItem* dropDown(LiveWindow& w, const QString& label, QQuickItem* within = nullptr) {
    for (QQuickItem* box : w.findAll(QStringLiteral("dropDown"), within))
        if (box->parentItem() && box->parentItem()->property("label").toString() == label)
            return box->parentItem();
    return nullptr;
}

// Two clicks in a row at the centre of a control, the second before the first one's work has
// ended, as an impatient user makes them.
inline bool pressTwice(LiveWindow& w, QQuickItem* item, Where where = Where::current()) {
    QPointer<QQuickItem> target(item);
    if (!w.reveal(item, where))
        return false;
    if (!crtest::waitUntil([&] { return target && w.whyNotPressable(target).isEmpty(); },
                           QStringLiteral("%1 to be pressable").arg(crtest::describe(target)),
                           crtest::patienceMs, where))
        return false;
    const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QTest::mouseClick(&w.view(), Qt::LeftButton, {}, at);
    QTest::mouseClick(&w.view(), Qt::LeftButton, {}, at);
    return true;
}

// Another workspace, as a link to it does: the address names it and the shell activates it.
inline bool switchWorkspace(LiveWindow& w, const QString& workspace, Where where = Where::current()) {
    auto location = cr::urlform::parseLocation(w.router().location());
    bool replaced = false;
    for (auto& [key, value] : location.query)
        if (key == QLatin1String("workspace")) {
            value = workspace;
            replaced = true;
        }
    if (!replaced)
        location.query.push_back({QStringLiteral("workspace"), workspace});
    w.router().go(cr::urlform::formatLocation(location.path, location.query));
    return crtest::waitUntil([&] { return w.session().state().workspace == workspace; },
                             QStringLiteral("the workspace %1").arg(workspace), crtest::patienceMs, where);
}

// The notices the window has shown and those waiting for their turn, in order.
inline QStringList noticesSoFar(LiveWindow& w) {
    return w.notices() + w.scope().read(cr::feedbackProvider).waiting();
}

// Waits until text is among them (without waiting for the notices before it to go).
inline bool waitSaid(LiveWindow& w, const QString& text, Where where = Where::current()) {
    return crtest::waitUntil([&] { return noticesSoFar(w).contains(text); },
                             QStringLiteral("the notice \"%1\"").arg(text), crtest::patienceMs, where);
}

// Every shown item named name, in tree order (the last is the top one).
inline QStringList texts(LiveWindow& w, const QString& name, const char* property = "text") {
    QStringList out;
    for (QQuickItem* item : w.findAll(name))
        out << item->property(property).toString();
    return out;
}
inline QQuickItem* top(LiveWindow& w, const QString& name) {
    const QList<QQuickItem*> all = w.findAll(name);
    return all.isEmpty() ? nullptr : all.last();
}

} // namespace accountwindow
