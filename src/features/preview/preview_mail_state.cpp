/*
 * Turns the store's sample mails into list rows and composer starting values for QML, and writes
 * reader actions and composed mails back. A mail crosses into QML through mapOf and returns
 * through itemFromMap, so the two must agree on their keys. The composer runs start(), lets the
 * user edit, then hands the "source" map it received to save(). Rich text is kept as JSON in a
 * mail and as a variant list in QML, with jsonOf and variantOf converting between them. Store
 * changes raise the revision so that bindings read again.
 */
#include "features/preview/preview_mail_state.h"

#include "core/view_state/view_state_store.h"
#include "kit/widgets/mail_delta.h"
#include "navigation/app_context.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace cr {

namespace {

// Compact JSON text is the bridge here, as the Qt and nlohmann types do not convert directly.
nlohmann::ordered_json jsonOf(const QVariantList& list) {
    const QByteArray bytes = QJsonDocument(QJsonArray::fromVariantList(list)).toJson(QJsonDocument::Compact);
    return nlohmann::ordered_json::parse(bytes.toStdString());
}

// JSON that is not an array comes out as an empty list.
QVariantList variantOf(const nlohmann::ordered_json& json) {
    const std::string text = json.dump();
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).array().toVariantList();
}

} // namespace

PreviewMailState::PreviewMailState(QObject* parent) : QObject(parent) {}

// Runs before QML sets the properties, and leaves a scope that was already given in place.
void PreviewMailState::classBegin() {
    if (!scope_)
        setScope(AppContext::scopeOf(this));
}

void PreviewMailState::setScope(ProviderScope* scope) {
    scope_ = scope;
    if (!scope_)
        return;
    store_ = &scope_->read(viewStateProvider);
    // With this as the context object, the connection ends when either side is destroyed. The
    // revision is raised before the signal, so readers of changed() see the new number.
    connect(store_, &ViewStateStore::changed, this, [this] {
        ++revision_;
        Q_EMIT changed();
    });
}

ViewStateStore* PreviewMailState::store() const { return store_; }

QString PreviewMailState::workspace() const { return store_ ? store_->state().workspace : QString(); }
QString PreviewMailState::mailbox() const { return store_ ? store_->state().mailbox : QString(); }
QStringList PreviewMailState::mailboxes() const { return {sample::primaryMailbox, sample::secondMailbox}; }

QList<MailItem> PreviewMailState::listed(const WorkspaceData& data, const QString& mailbox,
                                         const QString& folder, const QString& query) {
    const QString needle = query.toLower();
    QList<MailItem> out;
    for (const MailItem& m : data.mails) {
        if (m.mailbox != mailbox)
            continue;
        // "Starred" is a view over the flag and not a stored folder, so a starred mail shows there
        // as well as in its own folder.
        if (folder == QLatin1String("Starred") ? !m.starred : m.folder != folder)
            continue;
        // The three parts are joined by spaces, so one query can span them: sender "You" with
        // subject "Hello" is found by "you hello". An empty query matches every mail.
        const QString hay = (m.from + QLatin1Char(' ') + m.subject + QLatin1Char(' ') + m.body).toLower();
        if (hay.contains(needle))
            out.append(m);
    }
    return out;
}

// Without a source only the title is filled: "Reply" gives "Reply email", "Draft" gives "Edit
// draft". A reply starts with no text, and a forward leaves the recipient empty.
PreviewMailState::ComposerStart PreviewMailState::composerStart(const QString& mode,
                                                                const std::optional<MailItem>& source) {
    ComposerStart s;
    s.title = mode == QLatin1String("Draft") ? QStringLiteral("Edit draft") : mode + QStringLiteral(" email");
    if (!source)
        return s;
    s.attachments = source->attachments;
    if (mode == QLatin1String("Reply")) {
        s.to = replyAddress;
        s.subject = QStringLiteral("Re: ") + source->subject;
    } else if (mode == QLatin1String("Forward")) {
        s.subject = QStringLiteral("Fwd: ") + source->subject;
        if (source->delta) {
            // For a rich mail the header becomes the first insert operation, so the original
            // formatting follows it unchanged. The plain text stays empty in this branch.
            QVariantList ops{QVariantMap{{QStringLiteral("insert"), forwardHeader}}};
            ops.append(variantOf(*source->delta));
            s.delta = ops;
        } else {
            s.text = forwardHeader + source->body;
        }
    } else if (mode == QLatin1String("Draft")) {
        s.to = source->to;
        s.subject = source->subject;
        s.text = source->body;
        if (source->delta)
            s.delta = variantOf(*source->delta);
    } else {
        // Any other mode takes nothing from the source, so the attachments copied above are
        // dropped again.
        s.attachments.clear();
    }
    return s;
}

QString PreviewMailState::recipientError(const QString& to) {
    static const QRegularExpression address(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+\\z"));
    return address.match(to).hasMatch() ? QString() : QStringLiteral("Enter a valid recipient");
}

QString PreviewMailState::subjectError(const QString& subject) {
    return subject.trimmed().isEmpty() ? QStringLiteral("Subject is required") : QString();
}

// The mode and the draft flag are independent: mode "Draft" with draft false is an edited draft
// being sent, which keeps its id but goes to "Sent".
MailItem PreviewMailState::composed(const QString& mode, const std::optional<MailItem>& source,
                                    const QString& newId, const QString& mailbox, const QString& to,
                                    const QString& subject, const QString& text, const QVariantList& delta,
                                    const QStringList& attachments, bool draft) {
    MailItem m;
    m.id = mode == QLatin1String("Draft") && source ? source->id : newId;
    m.from = QStringLiteral("You");
    m.subject = draft && subject.isEmpty() ? QStringLiteral("Untitled draft") : subject;
    m.body = text;
    m.folder = draft ? QStringLiteral("Drafts") : QStringLiteral("Sent");
    m.to = to;
    m.mailbox = mailbox;
    // Set even for an empty list, so a mail saved here always counts as rich in mapOf.
    m.delta = jsonOf(delta);
    m.attachments = attachments;
    return m;
}

QVariantMap PreviewMailState::mapOf(const MailItem& m) {
    QString preview = m.body;
    // The pair goes first, so "a\r\nb" becomes "a b" with one space; replacing the single
    // characters first would leave two.
    preview.replace(QLatin1String("\r\n"), QLatin1String(" "));
    preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
    preview.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return {{QStringLiteral("id"), m.id},
            {QStringLiteral("from"), m.from},
            {QStringLiteral("initial"), m.from.left(1).toUpper()},
            {QStringLiteral("subject"), m.subject},
            {QStringLiteral("body"), m.body},
            {QStringLiteral("preview"), preview},
            {QStringLiteral("folder"), m.folder},
            {QStringLiteral("to"), m.to},
            {QStringLiteral("mailbox"), m.mailbox},
            {QStringLiteral("delta"), m.delta ? QVariant(variantOf(*m.delta)) : QVariant()},
            {QStringLiteral("rich"), m.delta.has_value()},
            {QStringLiteral("unread"), m.unread},
            {QStringLiteral("starred"), m.starred},
            {QStringLiteral("attachments"), m.attachments}};
}

// The inverse of mapOf. "initial" and "preview" are derived from other fields and are not read
// back; a missing key gives an empty or false value.
MailItem PreviewMailState::itemFromMap(const QVariantMap& map) {
    MailItem m;
    m.id = map.value(QStringLiteral("id")).toString();
    m.from = map.value(QStringLiteral("from")).toString();
    m.subject = map.value(QStringLiteral("subject")).toString();
    m.body = map.value(QStringLiteral("body")).toString();
    m.folder = map.value(QStringLiteral("folder")).toString();
    m.to = map.value(QStringLiteral("to")).toString();
    m.mailbox = map.value(QStringLiteral("mailbox")).toString();
    // "rich" decides and not the delta itself, so a plain mail keeps no delta instead of gaining
    // an empty one.
    if (map.value(QStringLiteral("rich")).toBool())
        m.delta = jsonOf(map.value(QStringLiteral("delta")).toList());
    m.unread = map.value(QStringLiteral("unread")).toBool();
    m.starred = map.value(QStringLiteral("starred")).toBool();
    m.attachments = map.value(QStringLiteral("attachments")).toStringList();
    return m;
}

QVariantList PreviewMailState::rows(const QString& folder, const QString& query) const {
    QVariantList out;
    // current() is read only once the workspace is known to have data.
    if (!store_ || !store_->state().data.contains(store_->state().workspace))
        return out;
    for (const MailItem& m : listed(store_->state().current(), store_->state().mailbox, folder, query))
        out.append(mapOf(m));
    return out;
}

QVariantMap PreviewMailState::mail(const QString& id) const {
    // An empty id answers an empty map, which start() takes as having no source mail.
    if (!store_ || id.isEmpty() || !store_->state().data.contains(store_->state().workspace))
        return {};
    for (const MailItem& m : store_->state().current().mails)
        if (m.id == id)
            return mapOf(m);
    return {};
}

QString PreviewMailState::folderIcon(const QString& folder) const {
    static const QHash<QString, QString> icons{
        {QStringLiteral("Inbox"), QStringLiteral("inbox")},   {QStringLiteral("Starred"), QStringLiteral("star")},
        {QStringLiteral("Sent"), QStringLiteral("send")},     {QStringLiteral("Drafts"), QStringLiteral("edit")},
        {QStringLiteral("Archive"), QStringLiteral("archive")}, {QStringLiteral("Trash"), QStringLiteral("trash")}};
    // A folder outside the table gets the general icon.
    return icons.value(folder, QStringLiteral("folder"));
}

// The workspace comes from the caller, so the action can apply to one that is not current. A
// workspace without data is ignored.
void PreviewMailState::markRead(const QString& workspace, const QString& id) {
    if (store_ && store_->state().data.contains(workspace))
        store_->mail(workspace, id, [](const MailItem& m) { return m.copyWith({.unread = false}); });
}

void PreviewMailState::toggleStar(const QString& workspace, const QString& id) {
    // The new value is worked out from the mail the store passes in, not from a row QML may have
    // read earlier.
    if (store_ && store_->state().data.contains(workspace))
        store_->mail(workspace, id, [](const MailItem& m) { return m.copyWith({.starred = !m.starred}); });
}

void PreviewMailState::moveTo(const QString& workspace, const QString& id, const QString& folder) {
    if (store_ && store_->state().data.contains(workspace))
        store_->mail(workspace, id, [&](const MailItem& m) { return m.copyWith({.folder = folder}); });
}

void PreviewMailState::chooseMailbox(const QString& address) {
    if (store_)
        store_->settings({.mailbox = address});
}

// The untouched source map goes back with the starting values, so that save() can be given it
// later. An unknown source id starts the composer as if there were none.
QVariantMap PreviewMailState::start(const QString& mode, const QString& sourceId) const {
    std::optional<MailItem> source;
    const QVariantMap found = mail(sourceId);
    if (!found.isEmpty())
        source = itemFromMap(found);
    const ComposerStart s = composerStart(mode, source);
    return {{QStringLiteral("title"), s.title},
            {QStringLiteral("to"), s.to},
            {QStringLiteral("subject"), s.subject},
            {QStringLiteral("text"), s.text},
            {QStringLiteral("delta"), s.delta ? QVariant(*s.delta) : QVariant()},
            {QStringLiteral("attachments"), s.attachments},
            {QStringLiteral("source"), found}};
}

// Does not run the recipient and subject checks; QML calls those separately. An empty answer means
// that nothing was saved.
QString PreviewMailState::save(const QString& workspace, const QString& mailbox, const QString& mode,
                               const QVariantMap& source, const QString& to, const QString& subject,
                               const QString& text, const QVariantList& delta, const QStringList& attachments,
                               bool draft) {
    if (!store_ || !store_->state().data.contains(workspace))
        return {};
    std::optional<MailItem> from;
    if (!source.isEmpty())
        from = itemFromMap(source);
    // An edited draft reuses its source's id, so no new one is drawn from the store. The empty
    // string passed on in that case is never used by composed().
    const bool keepsId = mode == QLatin1String("Draft") && from;
    const QString id = keepsId ? QString() : store_->id();
    store_->saveMail(workspace, composed(mode, from, id, mailbox, to, subject, text, delta, attachments, draft));
    return draft ? QStringLiteral("Draft saved locally") : QStringLiteral("Message added to Sent · Preview only");
}

} // namespace cr
