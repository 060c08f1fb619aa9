#pragma once

// The shell's holder of an optional header for the panel area, handed on to every sheet. Nothing
// sets one yet, so the state stays none.

#include "core/providers.h"

#include <QObject>
#include <QQmlEngine>

#include <optional>

namespace cr {

struct PanelHeader {};

class PanelHeaderStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel header store belongs to the root scope.")
    Q_PROPERTY(bool hasHeader READ hasHeader NOTIFY stateChanged)
public:
    using QObject::QObject;

    const std::optional<PanelHeader>& state() const { return state_; }
    bool hasHeader() const { return state_.has_value(); }
    void setState(std::optional<PanelHeader> header);

Q_SIGNALS:
    void stateChanged();

private:
    std::optional<PanelHeader> state_;
};

// Kept for the life of the root scope, watched or not.
inline const Provider<PanelHeaderStore> panelHeaderProvider{
    QStringLiteral("panelHeader"), [](ProviderRef&) { return makeShared<PanelHeaderStore>(); }};

} // namespace cr
