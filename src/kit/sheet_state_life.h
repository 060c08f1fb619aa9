#pragma once

// The state behind a sheet's panel outlives every item that shows it: the sheet view may build the
// panel more than once (a bottom sheet that becomes a side panel), and the opener still reads the
// state when the sheet has closed. It goes once the opener released it and no panel item is left.

#include <QList>
#include <QObject>
#include <QPointer>

namespace cr {

class SheetStateLife {
public:
    explicit SheetStateLife(QObject* state) : state_(state) {}

    void attach(QObject* item) {
        if (!item)
            return;
        items_.append(item);
        QObject::connect(
            item, &QObject::destroyed, state_, [this] { check(); }, Qt::QueuedConnection);
    }
    // The opener is done with the state.
    void release() {
        released_ = true;
        check();
    }

private:
    void check() {
        items_.removeIf([](const QPointer<QObject>& p) { return p.isNull(); });
        if (released_ && items_.isEmpty() && state_)
            state_->deleteLater();
    }

    QObject* state_;
    QList<QPointer<QObject>> items_;
    bool released_ = false;
};

} // namespace cr
