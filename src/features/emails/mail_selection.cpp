/*
 * Keeps the selected ids as an ordered list beside a hash for lookup, which the private steps
 * change together. Those steps are silent, so selecting a range of many ids ends in one signal.
 */
#include "features/emails/mail_selection.h"

#include <algorithm>

namespace cr {

void MailSelection::add(const QString& id) {
    if (set_.contains(id))
        return;
    set_.insert(id, true);
    ids_.append(id);
}

void MailSelection::remove(const QString& id) {
    if (set_.remove(id))
        ids_.removeOne(id);
}

void MailSelection::empty() {
    ids_.clear();
    set_.clear();
}

void MailSelection::clear() {
    const bool had = !ids_.isEmpty() || anchor_;
    empty();
    anchor_.reset();
    if (had)
        Q_EMIT changed();
}

void MailSelection::select(const QString& id, const QStringList& list, Options options) {
    // Without an anchor the clicked id stands in, so a range covers that row alone.
    const qsizetype a = list.indexOf(anchor_.value_or(id));
    const qsizetype t = list.indexOf(id);
    // Read before anything is emptied, since a toggle depends on the old selection.
    const bool checked = options.checked.value_or(!contains(id));
    if (options.range && a >= 0 && t >= 0) {
        if (checked && !options.additive)
            empty();
        for (qsizetype i = std::min(a, t); i <= std::max(a, t); ++i)
            checked ? add(list[i]) : remove(list[i]);
    } else {
        if (!options.additive)
            empty();
        checked ? add(id) : remove(id);
        anchor_ = id;
    }
    Q_EMIT changed();
}

void MailSelection::addAll(const QStringList& list) {
    for (const QString& id : list)
        add(id);
    Q_EMIT changed();
}

void MailSelection::removeQuietly(const QString& id) {
    remove(id);
}

} // namespace cr
