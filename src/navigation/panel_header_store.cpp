/*
 * Replaces the optional header and signals, unless none would replace none.
 */
#include "navigation/panel_header_store.h"

namespace cr {

void PanelHeaderStore::setState(std::optional<PanelHeader> header) {
    if (!header && !state_)
        return;
    state_ = header;
    Q_EMIT stateChanged();
}

} // namespace cr
