#pragma once

// The preview pages in a real window: the live-window fixture in preview mode, signed in to the
// sample data, on a test clock; the local service beside it logs every request, so a test can check
// that nothing left the process. The record forms are filled by typing into their fields and sent
// with their own button.

#include "core/clock.h"
#include "core/url_form.h"
#include "core/view_state/view_state_store.h"
#include "kit/record_form_state.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_clock.h"

#include <QQuickItem>

namespace preview_resources_window_fixture {

inline crtest::WindowOptions previewOptions(const std::shared_ptr<TestClock>& clock, QSize size) {
    crtest::WindowOptions options;
    options.live = false;
    options.size = size;
    options.overrides.push_back(cr::clockProvider.overrideWith(std::static_pointer_cast<cr::Clock>(clock)));
    return options;
}

struct PreviewWindow : crtest::LiveWindow {
    std::shared_ptr<TestClock> clock;

    explicit PreviewWindow(std::shared_ptr<TestClock> testClock = std::make_shared<TestClock>(),
                           QSize size = QSize(1280, 800))
        : crtest::LiveWindow(previewOptions(testClock, size)), clock(std::move(testClock)) {}

    cr::ViewStateStore& store() { return scope().read(cr::viewStateProvider); }
    // Requests that reached the local service, as "METHOD path".
    QStringList sent() const {
        QStringList out;
        for (const auto& r : service().requestLog())
            out << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.rawPath;
        return out;
    }

    // The record form on top, once its panel is up.
    QQuickItem* formPanel() const {
        const QList<QQuickItem*> panels = findAll(QStringLiteral("recordForm"));
        return panels.isEmpty() ? nullptr : panels.last();
    }
    // Its state, read to check what the form holds.
    cr::RecordFormState* form() const {
        QQuickItem* panel = formPanel();
        return panel ? panel->property("form").value<cr::RecordFormState*>() : nullptr;
    }
    QString formText(const QString& label) const {
        cr::RecordFormState* f = form();
        return f ? f->text(label) : QString();
    }
    // The field of the top form captioned label.
    QQuickItem* field(const QString& label) const {
        QQuickItem* panel = formPanel();
        if (!panel)
            return nullptr;
        for (QQuickItem* f : findAll(QStringLiteral("recordField"), panel))
            if (f->property("key").toString() == label)
                return f;
        return nullptr;
    }
    // Clears the field captioned label and types text into it.
    bool fill(const QString& label, const QString& text, crtest::Where where = crtest::Where::current()) {
        QQuickItem* f = nullptr;
        if (!crtest::waitUntil([&] { return (f = field(label)) != nullptr; },
                               QStringLiteral("the form field %1").arg(label), crtest::patienceMs, where))
            return false;
        return waitStill(f, where) && typeInto(f, text, true, where);
    }
    // The form's own submit button (in the footer of its sheet).
    bool submit(crtest::Where where = crtest::Where::current()) {
        const QList<QQuickItem*> buttons =
            formPanel() ? findAll(QStringLiteral("recordFormSubmit")) : QList<QQuickItem*>();
        QQuickItem* button = buttons.isEmpty() ? nullptr : buttons.last();
        if (!button) {
            QTest::qFail("no record form to submit", where.file_name(), int(where.line()));
            return false;
        }
        // A sheet that has just opened is still being laid out: its footer moves into place.
        return waitStill(button, where) && press(button, where);
    }
    // The action button of the open confirmation.
    QQuickItem* confirmButton(const QString& action) const {
        QQuickItem* panel = find(QStringLiteral("confirmAction"));
        return panel ? find(action, panel) : nullptr;
    }
};

} // namespace preview_resources_window_fixture
