/*
 * Keeps the state behind a searchable picker and opens that picker as a bottom sheet. Options
 * arrive from QML as texts or objects and are brought to one form, then filtered by the query and
 * joined with the current choice into the rows of a list model. The setters and toggle announce
 * their change through one signal, and that signal rebuilds the rows. The sheet's opener passes
 * the normalized options and the selection settings to the view as properties and answers a
 * promise.
 */
#include "kit/widgets/searchable_select.h"

#include "navigation/overlay_links_qml.h"
#include "kit/widgets/app_bottom_sheet.h"

#include <QQmlComponent>

namespace cr {

// Case-insensitive substring search, where an empty query matches every option. The query may run
// across the joint: "k h" finds label "Work" with subtitle "Home". The id is searched only when
// there is no label, since shown() falls back to it.
bool SelectOption::matches(const QString& query) const {
    // Label and subtitle are always joined by a space, so a query of one space matches all.
    const QString text = shown() + QLatin1Char(' ') + subtitle.value_or(QString());
    return text.toLower().contains(query.toLower());
}

// An absent label or subtitle gets no key, so fromVariant reads the map back as absent rather than
// as an empty text.
QVariantMap SelectOption::toMap() const {
    QVariantMap m;
    m[QStringLiteral("id")] = id;
    if (label)
        m[QStringLiteral("label")] = *label;
    if (subtitle)
        m[QStringLiteral("subtitle")] = *subtitle;
    m[QStringLiteral("icon")] = icon;
    m[QStringLiteral("disabled")] = disabled;
    return m;
}

SelectOption SelectOption::fromVariant(const QVariant& value) {
    SelectOption o;
    // A script value is unwrapped first, so the checks below see the plain text or map inside it.
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return fromVariant(value.value<QJSValue>().toVariant());
    if (value.canConvert<QVariantMap>() && value.metaType() != QMetaType::fromType<QString>()) {
        const QVariantMap m = value.toMap();
        o.id = m.value(QStringLiteral("id")).toString();
        // Missing and null both count as absent; a null label therefore shows the id instead of a
        // blank.
        const auto text = [&](const char* key) -> std::optional<QString> {
            const QVariant v = m.value(QLatin1String(key));
            if (!v.isValid() || v.isNull())
                return std::nullopt;
            return v.toString();
        };
        o.label = text("label");
        o.subtitle = text("subtitle");
        // Assigned only when given, so that the default icon of SelectOption survives.
        if (auto icon = text("icon"))
            o.icon = *icon;
        o.disabled = m.value(QStringLiteral("disabled")).toBool();
        return o;
    }
    o.id = value.toString();
    return o;
}

QList<SelectOption> SelectOption::fromTexts(const QStringList& texts) {
    QList<SelectOption> out;
    for (const auto& t : texts) {
        SelectOption o;
        o.id = t;
        out.append(o);
    }
    return out;
}

QVariantList SearchableSelectState::options() const {
    QVariantList out;
    for (const auto& o : options_)
        out.append(o.toMap());
    return out;
}

void SearchableSelectState::setOptions(const QVariantList& options) {
    QList<SelectOption> list;
    for (const auto& v : options)
        list.append(SelectOption::fromVariant(v));
    setOptionList(std::move(list));
}

// The rows are rebuilt on changed, so a handler of optionsChanged still reads the previous rows.
void SearchableSelectState::setOptionList(QList<SelectOption> options) {
    options_ = std::move(options);
    Q_EMIT optionsChanged();
    Q_EMIT changed();
}

// This sets the starting choice only: once toggle has filled chosen_, chosen() no longer looks at
// selected_.
void SearchableSelectState::setSelected(const QStringList& ids) {
    selected_ = ids;
    Q_EMIT selectedChanged();
    Q_EMIT changed();
}

void SearchableSelectState::setMultiple(bool v) {
    multiple_ = v;
    Q_EMIT changed();
}

void SearchableSelectState::setMinimumSelection(int v) {
    minimumSelection_ = v;
    Q_EMIT changed();
}

void SearchableSelectState::setQuery(const QString& q) {
    if (query_ == q)
        return;
    query_ = q;
    Q_EMIT changed();
}

QList<SelectOption> SearchableSelectState::matching() const {
    QList<SelectOption> out;
    for (const auto& o : options_)
        if (o.matches(query_))
            out.append(o);
    return out;
}

// Until the first toggle the choice is derived from selected_ on each call, without duplicates and
// in first-seen order: a, b, a gives a, b, so the apply label counts 2. Ids that match no option
// are counted too.
QStringList SearchableSelectState::chosen() const {
    if (chosen_)
        return *chosen_;
    QStringList unique;
    for (const auto& id : selected_)
        if (!unique.contains(id))
            unique.append(id);
    return unique;
}

// A flat list: a valid parent is a row, and rows have no children.
int SelectOptionModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant SelectOptionModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& r = rows_.at(index.row());
    switch (role) {
    case IdRole:
        return r.option.id;
    case Qt::DisplayRole:
    case TextRole:
        return r.option.shown();
    case SubtitleRole:
        return r.option.subtitle.value_or(QString());
    case IconRole:
        return r.option.icon;
    case DisabledRole:
        return r.option.disabled;
    case ChosenRole:
        return r.chosen;
    default:
        return {};
    }
}

QHash<int, QByteArray> SelectOptionModel::roleNames() const {
    // Prefixed: a delegate declares them as required properties, and "id" or "text" are taken there.
    return {{IdRole, "optionId"},     {TextRole, "optionText"},         {SubtitleRole, "optionSubtitle"},
            {IconRole, "optionIcon"}, {DisabledRole, "optionDisabled"}, {ChosenRole, "optionChosen"}};
}

// Toggling an option leaves the ids and their order alone, so only the affected rows are announced
// and the view can keep its delegates and scroll position. A query that changes the matches alters
// the id sequence and takes the full reset.
void SelectOptionModel::setRows(QList<Row> rows) {
    bool sameIds = rows.size() == rows_.size();
    for (qsizetype i = 0; sameIds && i < rows.size(); ++i)
        sameIds = rows[i].option.id == rows_[i].option.id;
    if (!sameIds) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Compared before the assignment below overwrites the old row; the signal follows the
        // assignment because views read data() in response to it.
        const bool differs = rows[i].chosen != rows_[i].chosen || rows[i].option.shown() != rows_[i].option.shown() ||
                             rows[i].option.disabled != rows_[i].option.disabled ||
                             rows[i].option.subtitle != rows_[i].option.subtitle ||
                             rows[i].option.icon != rows_[i].option.icon;
        rows_[i] = rows[i];
        if (differs)
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

// Connected here, before outside code can connect, so directly connected handlers of changed find
// the rows already rebuilt.
SearchableSelectState::SearchableSelectState(QObject* parent) : QObject(parent) {
    // Every change of the options, the query or the choice passes through changed().
    connect(this, &SearchableSelectState::changed, this, &SearchableSelectState::refreshRows);
}

// The choice is read once for the whole pass. Options the query hides get no row but stay chosen.
void SearchableSelectState::refreshRows() {
    const QStringList marked = chosen();
    QList<SelectOptionModel::Row> rows;
    for (const auto& o : matching())
        rows.append({o, marked.contains(o.id)});
    rows_.setRows(std::move(rows));
}

QVariantList SearchableSelectState::visibleOptions() const {
    QVariantList out;
    for (const auto& r : rows_.rows()) {
        QVariantMap m = r.option.toMap();
        // These keys are always present here, unlike in toMap, so a reader needs no fallback to
        // the id or check for a missing subtitle.
        m[QStringLiteral("text")] = r.option.shown();
        m[QStringLiteral("subtitle")] = r.option.subtitle.value_or(QString());
        m[QStringLiteral("chosen")] = r.chosen;
        out.append(m);
    }
    return out;
}

// The first option with the id decides. An unknown id counts as enabled, so toggle accepts it.
bool SearchableSelectState::isDisabled(const QString& id) const {
    for (const auto& o : options_)
        if (o.id == id)
            return o.disabled;
    return false;
}

// The first call turns the derived choice into a stored one. A re-added id goes to the end: from
// a, b, toggling a twice gives b, a. A disabled option that was selected from the start cannot be
// removed here.
void SearchableSelectState::toggle(const QString& id) {
    if (isDisabled(id))
        return;
    QStringList next = chosen();
    if (next.contains(id))
        next.removeAll(id);
    else
        next.append(id);
    chosen_ = next;
    Q_EMIT changed();
}

QJSValue SearchableSelectApi::show(QObject* context, const QJSValue& options, const QString& title,
                                   const QJSValue& named) {
    QJSEngine* engine = qjsEngine(this);
    auto* qml = qobject_cast<QQmlEngine*>(engine);
    AppBottomSheetApi::Request request;
    request.title = title;
    request.route.width = QStringLiteral("sm");
    // Nothing beneath a picker closes.
    for (const auto& id : overlaylinks::activePanelIds(OverlayLinksQml::controllerFor(context)))
        request.route.allowedParentDrawers.insert(id);
    QVariantList list;
    // The round trip through SelectOption gives texts and objects the same map shape, with icon
    // and disabled filled in.
    for (const auto& v : options.toVariant().toList())
        list.append(SelectOption::fromVariant(v).toMap());
    QVariantMap props;
    props[QStringLiteral("options")] = list;
    // Settings left out read as undefined, which yields false, 0 and an empty list.
    props[QStringLiteral("multiple")] = named.property(QStringLiteral("multiple")).toBool();
    props[QStringLiteral("minimumSelection")] = named.property(QStringLiteral("minimumSelection")).toInt();
    props[QStringLiteral("selected")] = named.property(QStringLiteral("selected")).toVariant().toStringList();
    request.route.contentProperties = props;
    const QJSValue linkId = named.property(QStringLiteral("linkId"));
    if (linkId.isString())
        request.linkId = linkId.toString();
    if (qml) {
        // One component per engine, kept as a child of the engine.
        static const char* key = "_crSearchableSelectView";
        // The component is cached in a dynamic property of the engine, so later calls reuse it;
        // its parent is the engine, which deletes it.
        auto* component = qml->property(key).value<QQmlComponent*>();
        if (!component) {
            component = new QQmlComponent(
                qml, QUrl(QStringLiteral("qrc:/CorvaneRidira/Kit/widgets/SearchableSelectView.qml")), qml);
            qml->setProperty(key, QVariant::fromValue(component));
        }
        request.route.content = component;
    }
    return AppBottomSheetApi::promiseOf(engine, context, std::move(request));
}

// The id argument replaces an id inside named, and the pass through SelectOption drops unknown
// keys and fills in the defaults.
QVariantMap SearchableSelectApi::option(const QString& id, const QJSValue& named) const {
    QVariantMap m = named.isObject() ? named.toVariant().toMap() : QVariantMap();
    m[QStringLiteral("id")] = id;
    return SelectOption::fromVariant(m).toMap();
}

QVariantList SearchableSelectApi::fromTexts(const QStringList& texts) const {
    QVariantList out;
    for (const auto& o : SelectOption::fromTexts(texts))
        out.append(o.toMap());
    return out;
}

} // namespace cr
