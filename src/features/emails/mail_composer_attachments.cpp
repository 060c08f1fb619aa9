/*
 * Keeps a draft's attachments as a JSON list, checks it against size and count limits, uploads
 * picked files one at a time and can trade a file for a download link in the body. Picked files go
 * through pickAndAttach into attachFiles; a batch over a limit is not uploaded, but one of its
 * files may continue to insertPrivateLink, where shareExistingAsLink also ends. The busy flag
 * keeps those two flows from overlapping. Both hold a QPointer to the object, test it after
 * waiting, and use assertOrigin so that work begun under one account is not carried on under
 * another.
 */
#include "features/emails/mail_composer_attachments.h"

#include "core/api/api_failure.h"
#include "core/native/native_components.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "core/url_form.h"
#include "features/emails/mail_attachments.h"
#include "features/emails/mail_presentation.h"
#include "kit/json_handle.h"
#include "kit/widgets/mail_rich_text.h"
#include "navigation/app_context.h"

#include <QAccessible>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextCursor>
#include <QTextDocument>
#include <QtConcurrent>

#include <algorithm>

namespace cr {

namespace mail {

namespace {

// A member that is not a string or is empty counts as absent, so displayName "" with name "a.pdf"
// gives "a.pdf". The fallback is used when neither member is usable.
QString shownName(const Json& attachment, const QString& fallback) {
    for (const char* key : {"displayName", "name"}) {
        const auto it = attachment.find(key);
        if (it != attachment.end() && it->is_string() && !it->get<std::string>().empty())
            return QString::fromStdString(it->get<std::string>());
    }
    return fallback;
}

// Only the boolean true counts; a missing member, 1 or the text "true" leaves the attachment under
// the tighter limits for new files. The object test comes first because value() throws on other
// JSON types.
bool isSource(const Json& attachment) {
    return attachment.is_object() && attachment.value("source", Json(false)) == Json(true);
}

// The value travels inside a one-element array because a QJsonDocument has an object or an array
// as its root; this way a scalar or null entry converts as well.
QVariant attachmentVariantOf(const Json& value) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(Json::array({value}).dump())).array().at(0).toVariant();
}

} // namespace

QString megabytes(qint64 bytes) {
    // Counts hundredths of a megabyte (10,000 bytes each), rounded up, so that the smallest excess
    // still shows: 1 byte gives 1 and reads "0.01". Zero and negative sizes give "0".
    const qint64 n = bytes <= 0 ? 0 : (bytes + 9999) / 10000;
    if (n % 100 == 0)
        return QString::number(n / 100);
    const qint64 whole = n / 100;
    const qint64 cents = n % 100;
    // Drops the trailing zero: 10,500,000 bytes are 1050 hundredths, so cents is 50 and the text
    // is "10.5".
    if (cents % 10 == 0)
        return QStringLiteral("%1.%2").arg(whole).arg(cents / 10);
    // The padding to two digits matters for small fractions: 10,050,000 bytes leave cents at 5 and
    // must read "10.05", not "10.5".
    return QStringLiteral("%1.%2").arg(whole).arg(cents, 2, 10, QLatin1Char('0'));
}

// The first broken rule wins: each file alone in list order, then the total of new files, then the
// total of all files, then the count. The comparisons with the limits are strict, so a value equal
// to its limit passes. A value that is not an array yields no message.
std::optional<QString> mailAttachmentLimit(const Json& attachments) {
    if (!attachments.is_array())
        return std::nullopt;
    qint64 newTotal = 0;
    qint64 total = 0;
    for (const auto& a : attachments) {
        const QString name = a.is_object() ? shownName(a, QStringLiteral("This file")) : QStringLiteral("This file");
        const qint64 size = mailAttachmentSize(a);
        // Empty files are turned away before the sums, so both totals grow only by positive sizes.
        if (size < 1)
            return name + QStringLiteral(" is empty.");
        // A file from the source message is held to the 18,000,000 limit and stays out of
        // newTotal, but it still counts in total below.
        if (!isSource(a)) {
            if (size > newFileLimit)
                return name + QStringLiteral(" is ") + megabytes(size) +
                       QStringLiteral(" MB. Each attachment can be up to 10 MB.");
            newTotal += size;
        } else if (size > sourceFileLimit) {
            return name + QStringLiteral(" exceeds the 18 MB attachment limit.");
        }
        total += size;
    }
    // Two new files of 8,000,000 bytes pass singly but add up to 16,000,000, so the text says 16
    // MB and asks to remove at least 1 MB. As megabytes rounds up, removing the stated amount is
    // enough.
    if (newTotal > newFilesTotalLimit)
        return QStringLiteral("Attachments total ") + megabytes(newTotal) + QStringLiteral(" MB. Remove at least ") +
               megabytes(newTotal - newFilesTotalLimit) + QStringLiteral(" MB to meet the 15 MB total limit.");
    // New files alone cannot get here, since they are at most 15,000,000 by now. A source file of
    // 12,000,000 with a new one of 7,000,000 makes 19,000,000 and does.
    if (total > allFilesTotalLimit)
        return QStringLiteral("Forwarded attachments and new files can total up to 18 MB. Share a file as a private "
                              "link where available, or remove an attachment.");
    const qsizetype count = qsizetype(attachments.size());
    if (count > attachmentCountLimit)
        return QStringLiteral("This message has %1 attachments. Remove at least %2 to meet the %3-file limit.")
            .arg(count)
            .arg(count - attachmentCountLimit)
            .arg(attachmentCountLimit);
    return std::nullopt;
}

// A declared type wins unless it is empty or the generic application/octet-stream, which says no
// more than the fallback. Otherwise the extension decides, ignoring case, and only among four
// image kinds.
QString mailAttachmentType(const QString& name, const std::optional<QString>& type) {
    if (type && !type->isEmpty() && *type != QLatin1String("application/octet-stream"))
        return *type;
    // Only the part after the last dot counts: "a.tar.gz" is looked up as "gz" and stays generic.
    // A name without a dot is looked up whole, so a file called "png" becomes image/png.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = (dot < 0 ? name : name.mid(dot + 1)).toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (ext == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (ext == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (ext == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    return QStringLiteral("application/octet-stream");
}

// Works as a list of permitted members: whatever else an attachment holds stays behind, and a new
// member must be added here before it can be sent. Absent members are left out rather than written
// as null, and a non-object gives an empty object.
Json attachmentPayload(const Json& attachment) {
    Json out = Json::object();
    if (!attachment.is_object())
        return out;
    for (const char* key : {"name", "type", "size", "reference", "displayName", "source"}) {
        const auto it = attachment.find(key);
        if (it != attachment.end())
            out[key] = *it;
    }
    return out;
}

QString pickedFileName(const QString& path) {
    return QFileInfo(path).fileName();
}

void insertDownloadLink(MailRichDocument& editor, const QString& name, const QString& url) {
    const QString label = QStringLiteral("Download ") + name;
    QTextDocument& doc = editor.document();
    QTextCursor cursor(&doc);
    cursor.movePosition(QTextCursor::End);
    // The fresh block with default formats keeps the link from inheriting a list, alignment or
    // character style from the last paragraph. The start position is read afterwards, because the
    // new block moves the cursor.
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    const int start = cursor.position();
    cursor.insertText(label, QTextCharFormat());
    editor.formatRange(start, int(label.size()), QStringLiteral("link"), url);
    // The caret goes behind the label so that typing continues after the link. The size counts
    // UTF-16 units, the same units as QTextCursor positions.
    const int caret = start + int(label.size());
    editor.select(caret, caret);
    Q_EMIT editor.selectionRequested(caret, caret);
}

} // namespace mail

MailComposerAttachments::MailComposerAttachments(QObject* parent) : QObject(parent) {}

MailComposerAttachments::~MailComposerAttachments() = default;

// QML calls this before it assigns the properties. A scope already given from C++ is kept.
void MailComposerAttachments::classBegin() {
    if (!scope_)
        setScope(AppContext::scopeOf(this));
}

void MailComposerAttachments::setScope(ProviderScope* scope) {
    scope_ = scope;
    // The client generation is recorded once, with the first scope, and a later scope does not
    // renew it; assertOrigin compares against this value. scope_ must be assigned before, because
    // client() finds the client through it.
    if (scope_ && !originEpoch_)
        originEpoch_ = client()->generation();
    Q_EMIT changed();
}

// The QPointer turns null when the scope is destroyed, and the lookup then falls back to the
// object's own context. The result can still be null.
ProviderScope* MailComposerAttachments::scope() const {
    return scope_ ? scope_.data() : AppContext::scopeOf(this);
}

// Throws instead of returning null, so callers can use the result directly but must be ready for
// an ApiFailure.
std::shared_ptr<ApiClient> MailComposerAttachments::client() const {
    ProviderScope* s = scope();
    if (!s)
        throw ApiFailure(failure::genericAction, 0);
    return s->readShared(apiClientProvider);
}

void MailComposerAttachments::setSession(LiveSession session) {
    session_ = std::move(session);
    Q_EMIT changed();
}

// A session set on this object takes precedence over the live one, so a mailbox switch elsewhere
// does not redirect this draft's requests. Without a scope the result is a default session, which
// base() answers with an empty path if its workspace is empty.
LiveSession MailComposerAttachments::currentSession() const {
    if (session_)
        return *session_;
    ProviderScope* s = scope();
    return s ? s->read(sessionProvider).state() : LiveSession();
}

QString MailComposerAttachments::base() const {
    const LiveSession session = currentSession();
    return session.workspace.isEmpty() ? QString() : mail::mailBase(session);
}

bool MailComposerAttachments::shown() const {
    return hooks_.shown ? hooks_.shown() : true;
}

// A hook replaces the built-in check entirely instead of adding to it. Without one, the call
// throws when there is no scope, the composer is not shown, no generation was recorded, or the
// client's generation has moved on since then.
void MailComposerAttachments::assertOrigin() {
    if (hooks_.assertOrigin) {
        hooks_.assertOrigin();
        return;
    }
    ProviderScope* s = scope();
    if (!s || !shown() || !originEpoch_ || s->readShared(apiClientProvider)->generation() != *originEpoch_)
        throw ApiFailure(mail::accountChangedText, 0);
}

// The hook hears every call, even with an unchanged text, while the local copy signals only a real
// change. An empty text clears the error.
void MailComposerAttachments::setError(const QString& text) {
    if (hooks_.setError)
        hooks_.setError(text);
    if (error_ != text) {
        error_ = text;
        Q_EMIT changed();
    }
}

bool MailComposerAttachments::working() const {
    return hooks_.working ? hooks_.working() : working_;
}

// Updates the hook and the local flag together; working() reads the hook's answer when there is
// one, so the signal is sent without comparing the old value.
void MailComposerAttachments::setWorking(bool v) {
    if (hooks_.setWorking)
        hooks_.setWorking(v);
    working_ = v;
    Q_EMIT changed();
}

void MailComposerAttachments::schedule() {
    if (hooks_.schedule)
        hooks_.schedule();
}

void MailComposerAttachments::setLocked(bool v) {
    if (locked_ == v)
        return;
    locked_ = v;
    Q_EMIT changed();
}

void MailComposerAttachments::setAcceptMissingFiles(bool v) {
    if (acceptMissingFiles_ == v)
        return;
    acceptMissingFiles_ = v;
    Q_EMIT changed();
}

void MailComposerAttachments::setEditor(MailRichDocument* editor) {
    if (editor_ == editor)
        return;
    editor_ = editor;
    Q_EMIT changed();
}

// Bad input is normalised here: a non-array becomes an empty list and a negative count becomes 0.
// remainingSourceFiles relies on that, since std::clamp needs an upper bound not below its lower
// one.
void MailComposerAttachments::setSource(QString messageId, QStringList blobIds, Json largeAttachments,
                                        int unavailableCount) {
    sourceId_ = std::move(messageId);
    sourceBlobIds_ = std::move(blobIds);
    largeAttachments_ = largeAttachments.is_array() ? std::move(largeAttachments) : Json::array();
    unavailableCount_ = std::max(0, unavailableCount);
    Q_EMIT changed();
}

void MailComposerAttachments::setAttachments(Json attachments) {
    attachments_ = attachments.is_array() ? std::move(attachments) : Json::array();
    Q_EMIT changed();
}

void MailComposerAttachments::setConvertedSources(QStringList ids) {
    convertedSources_ = std::move(ids);
    Q_EMIT changed();
}

Json MailComposerAttachments::payloads() const {
    Json out = Json::array();
    for (const auto& a : attachments_)
        out.push_back(mail::attachmentPayload(a));
    return out;
}

QVariantList MailComposerAttachments::attachmentList() const {
    QVariantList out;
    for (const auto& a : attachments_)
        out << mail::attachmentVariantOf(a);
    return out;
}

QString MailComposerAttachments::limitMessage() const {
    return mail::mailAttachmentLimit(attachments_).value_or(QString());
}

// Looks for the entry of the session's mailbox and wants the flag to be exactly true. An unlisted
// mailbox or a missing flag means that links are off.
bool MailComposerAttachments::privateLinksEnabled() const {
    const LiveSession session = currentSession();
    for (const auto& m : session.mailboxes)
        if (m.is_object() && mail::text(m.value("id", Json())) == session.mailbox &&
            m.value("privateFileLinksEnabled", Json(false)) == Json(true))
            return true;
    return false;
}

// Leaves out entries already converted to links, so a position in this result is not a position in
// largeAttachments_; shareLarge translates between the two.
QVariantList MailComposerAttachments::largeAttachmentList() const {
    QVariantList out;
    if (!privateLinksEnabled())
        return out;
    for (const auto& a : largeAttachments_)
        if (a.is_object() && !convertedSources_.contains(mail::text(a.value("blobId", Json()))))
            out << mail::attachmentVariantOf(a);
    return out;
}

// Each large attachment that became a link makes up for one unavailable file: 3 unavailable and 1
// converted leave 2. The clamp stops at 0 when more were converted than were unavailable.
int MailComposerAttachments::remainingSourceFiles() const {
    int converted = 0;
    for (const auto& a : largeAttachments_)
        if (a.is_object() && convertedSources_.contains(mail::text(a.value("blobId", Json()))))
            ++converted;
    return std::clamp(unavailableCount_ - converted, 0, unavailableCount_);
}

// A blob belonging to the source message is read straight from that message; the rest goes to the
// preview address, which needs the body from loadBody. The condition is repeated in loadBody and
// loadAttachment and has to stay the same in all three, or a path would be paired with the wrong
// body.
QString MailComposerAttachments::loadPath(int index) const {
    if (index < 0 || index >= count())
        return {};
    const Json& a = attachments_[size_t(index)];
    const QString blob = mail::text(a.value("blobId", Json()));
    if (!sourceId_.isEmpty() && !blob.isEmpty() && sourceBlobIds_.contains(blob))
        return mail::mailAttachmentPath(base(), sourceId_, blob);
    return base() + QStringLiteral("/attachments/preview");
}

// An invalid variant means that no body is to be sent, which is the case for source blobs and for
// an index out of range.
QVariant MailComposerAttachments::loadBody(int index) const {
    if (index < 0 || index >= count())
        return {};
    const Json& a = attachments_[size_t(index)];
    const QString blob = mail::text(a.value("blobId", Json()));
    if (!sourceId_.isEmpty() && !blob.isEmpty() && sourceBlobIds_.contains(blob))
        return {};
    // Handed to the card as it is and sent as the request body: a variant map would sort its keys.
    return QVariant::fromValue(JsonHandle(mail::attachmentPayload(a)));
}

// The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
// handle. share and shareLarge depend on the same behaviour.
void MailComposerAttachments::attach() {
    pickAndAttach();
}

void MailComposerAttachments::remove(int index) {
    if (locked_ || index < 0 || index >= count())
        return;
    // Removing a file may settle the reported problem, so the old error is cleared as well before
    // the change is signalled and scheduled.
    attachments_.erase(attachments_.begin() + index);
    setError(QString());
    Q_EMIT changed();
    schedule();
}

void MailComposerAttachments::share(int index) {
    if (locked_ || index < 0 || index >= count())
        return;
    // The entry is passed by value, so the coroutine keeps its own copy while the list changes
    // under it.
    shareExistingAsLink(attachments_[size_t(index)], false);
}

void MailComposerAttachments::shareLarge(int index) {
    if (locked_)
        return;
    // Counts only the entries that largeAttachmentList would show. With A, B and C stored and A
    // already converted, index 0 means B.
    int shownIndex = 0;
    for (const auto& a : largeAttachments_) {
        if (!a.is_object() || convertedSources_.contains(mail::text(a.value("blobId", Json()))))
            continue;
        if (shownIndex++ == index) {
            shareExistingAsLink(a, true);
            return;
        }
    }
}

void MailComposerAttachments::announce(QObject* item) {
    if (!item || !QAccessible::isActive())
        return;
    QAccessibleEvent event(item, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void MailComposerAttachments::chooseLinkFile(int index) {
    Q_EMIT linkChoiceMade(index);
}

// A callback set through setLinkChoice answers directly; otherwise the view is asked by signal and
// its answer arrives through chooseLinkFile. The wait begins after the request was emitted, so the
// answer has to come later than that emit. A result of -1 stands for no choice.
QCoro::Task<int> MailComposerAttachments::chooseFile(QString message, QStringList names) {
    if (choose_) {
        const int chosen = co_await choose_(message, names);
        co_return chosen;
    }
    QPointer<MailComposerAttachments> self(this);
    Q_EMIT linkChoiceRequested(message, names);
    const int answer = co_await qCoro(this, &MailComposerAttachments::linkChoiceMade);
    co_return self ? answer : -1;
}

// The busy flag is not set while the picker is open; attachFiles tests it again, so a second
// operation started meanwhile makes this selection drop out.
QCoro::Task<void> MailComposerAttachments::pickAndAttach() {
    if (working())
        co_return;
    ProviderScope* s = scope();
    NativeComponents* components = s ? s->read(nativeComponentsProvider).components : nullptr;
    FileSelector* selector = components ? components->fileSelector() : nullptr;
    if (!selector) {
        setError(QStringLiteral("File picking is not available on this system."));
        co_return;
    }
    QPointer<MailComposerAttachments> self(this);
    const QList<FileFilter> anyType;
    const QStringList paths = co_await selector->openFiles(QString(), anyType, true);
    // The object may have been destroyed while the picker was open, so self is tested before any
    // member is touched.
    if (!self || paths.isEmpty())
        co_return;
    co_await attachFiles(paths);
}

// Checks the whole selection first, then either uploads the files in order or, when a limit is
// broken, uploads none and offers one of them as a link. A failure midway keeps the files that
// were already uploaded.
QCoro::Task<void> MailComposerAttachments::attachFiles(QStringList paths) {
    if (working())
        co_return;
    QPointer<MailComposerAttachments> self(this);
    setWorking(true);
    try {
        struct Picked {
            QString path;
            QString name;
            qint64 length;
        };
        QList<Picked> picked;
        // The trial list joins the present attachments with name and size of each pick, without a
        // source member, so picks are judged as new files. attachments_ itself is untouched until
        // an upload succeeds.
        Json candidate = attachments_;
        for (const QString& path : paths) {
            const Picked p{path, mail::pickedFileName(path), QFileInfo(path).size()};
            picked << p;
            candidate.push_back(Json{{"name", p.name.toStdString()}, {"size", p.length}});
        }
        if (const std::optional<QString> limit = mail::mailAttachmentLimit(candidate)) {
            if (shown())
                setError(*limit);
            // Empty files cannot be offered as links. The index that comes back refers to this
            // filtered list, not to the full selection.
            QList<Picked> linkable;
            for (const Picked& p : picked)
                if (p.length > 0)
                    linkable << p;
            if (privateLinksEnabled() && !linkable.isEmpty()) {
                QStringList names;
                for (const Picked& p : linkable)
                    names << p.name;
                const int chosen = co_await chooseFile(*limit, names);
                if (!self)
                    co_return;
                // The range test also covers -1, in which case the limit message simply stays on
                // display.
                if (chosen >= 0 && chosen < linkable.size()) {
                    const Picked p = linkable[chosen];
                    co_await insertPrivateLink(p.name, p.length, mail::mailAttachmentType(p.name, std::nullopt),
                                               mail::fileOpener(p.path), std::nullopt, std::nullopt);
                }
            }
        } else {
            for (const Picked& p : picked) {
                // Tested again for each file because the previous upload suspended the coroutine,
                // and the composer or the account may have changed since.
                if (!self || !shown())
                    throw ApiFailure(mail::accountChangedText, 0);
                assertOrigin();
                const QString path = p.path;
                // The read runs on a worker thread to keep the interface responsive, so it
                // captures only a copy of the path and touches no member. A file that cannot be
                // opened gives nullopt, unlike an empty one.
                auto read = [path]() -> std::optional<QByteArray> {
                    QFile f(path);
                    if (!f.open(QIODevice::ReadOnly))
                        return std::nullopt;
                    return f.readAll();
                };
                QFuture<std::optional<QByteArray>> job = QtConcurrent::run(read);
                const std::optional<QByteArray> bytes = co_await job;
                if (!self)
                    co_return;
                // The limits were checked with the size seen at selection, so a different length
                // now would make that check meaningless; the upload stops instead.
                if (!bytes || bytes->size() != p.length)
                    throw ApiFailure(p.name + QStringLiteral(" changed after selection. Choose it again."), 0);
                RequestOptions options;
                options.body = *bytes;
                options.headers = {
                    {QStringLiteral("content-type"), mail::mailAttachmentType(p.name, std::nullopt)},
                    {QStringLiteral("x-attachment-name"), mail::encodeComponent(p.name)},
                    {QStringLiteral("content-length"), QString::number(bytes->size())}};
                const ApiReply reply = co_await client()->request(
                    QStringLiteral("POST"), base() + QStringLiteral("/attachments"), std::move(options));
                if (!self)
                    co_return;
                // The server's description is stored in place of the trial entry, and only while
                // the composer is shown.
                if (shown()) {
                    attachments_.push_back(reply.data);
                    Q_EMIT changed();
                    schedule();
                }
            }
        }
    } catch (...) {
        if (self)
            self->setError(safeFailureText(std::current_exception()));
    }
    // The early returns inside the try block happen only when the object is gone, so both success
    // and failure come through here to release the flag.
    if (self && self->shown())
        self->setWorking(false);
}

QCoro::Task<void> MailComposerAttachments::refresh() {
    RequestOptions options;
    options.body = Json{{"attachments", payloads()}};
    const ApiReply reply = co_await client()->request(QStringLiteral("POST"),
                                                      base() + QStringLiteral("/attachments/refresh"), std::move(options));
    const Json list = reply.data.is_object() ? reply.data.value("attachments", Json()) : Json();
    // The reply is checked before the assignment, so a malformed answer throws and leaves the
    // present list as it was.
    if (!list.is_array())
        throw ApiFailure(failure::genericAction, 0);
    attachments_ = list;
    Q_EMIT changed();
}

// Takes the attachment itself rather than an index, so it still works when the list has changed.
// Source blobs come from the source message; others are requested with their payload as the body.
QCoro::Task<QByteArray> MailComposerAttachments::loadAttachment(Json attachment) {
    assertOrigin();
    const QString blob = mail::text(attachment.value("blobId", Json()));
    if (!sourceId_.isEmpty() && !blob.isEmpty() && sourceBlobIds_.contains(blob)) {
        QByteArray bytes = co_await mail::mailAttachmentData(client(), mail::mailAttachmentPath(base(), sourceId_, blob),
                                                             attachment);
        co_return bytes;
    }
    std::optional<Json> body = mail::attachmentPayload(attachment);
    QByteArray bytes = co_await mail::mailAttachmentData(client(), base() + QStringLiteral("/attachments/preview"),
                                                         attachment, body);
    co_return bytes;
}

// Prepares the name, type, size and a way to obtain the bytes, then leaves the dialog and the list
// changes to insertPrivateLink. The size and type are the attachment's own, not measured again.
QCoro::Task<void> MailComposerAttachments::shareExistingAsLink(Json attachment, bool largeSource) {
    if (working() || locked_ || !privateLinksEnabled())
        co_return;
    QPointer<MailComposerAttachments> self(this);
    setWorking(true);
    try {
        const QString name = mail::text(attachment.value("displayName", attachment.value("name", Json())));
        const Json typeValue = attachment.value("type", Json());
        const std::optional<QString> type =
            typeValue.is_string() ? std::optional<QString>(mail::text(typeValue)) : std::nullopt;
        const qint64 size = mail::mailAttachmentSize(attachment);
        const QString blob = mail::text(attachment.value("blobId", Json()));
        mail::ByteOpener open;
        if (largeSource) {
            const QString path = base() + QStringLiteral("/file-links/sources/") + mail::encodeComponent(sourceId_) +
                                 QStringLiteral("/") + mail::encodeComponent(blob);
            // The check can run long after this point, so it holds the QPointer and turns a
            // destroyed object into the same failure as a changed account.
            std::function<void()> check = [self] {
                if (!self)
                    throw ApiFailure(mail::accountChangedText, 0);
                self->assertOrigin();
            };
            open = mail::downloadOpener(client(), path, check);
        } else {
            std::function<QCoro::Task<QByteArray>()> load = [self, attachment]() -> QCoro::Task<QByteArray> {
                if (!self)
                    throw ApiFailure(mail::accountChangedText, 0);
                return self->loadAttachment(attachment);
            };
            open = mail::bytesOpener(load);
        }
        // Exactly one of the two is set: an ordinary attachment is to leave the list once its link
        // exists, while a large one was never in the list and is recorded as converted by its blob
        // id.
        std::optional<Json> replacing = largeSource ? std::nullopt : std::optional<Json>(attachment);
        std::optional<QString> sourceBlob = largeSource ? std::optional<QString>(blob) : std::nullopt;
        co_await insertPrivateLink(name, size, type, open, replacing, sourceBlob);
    } catch (...) {
        if (self)
            self->setError(safeFailureText(std::current_exception()));
    }
    if (self && self->shown())
        self->setWorking(false);
}

QCoro::Task<void> MailComposerAttachments::insertPrivateLink(QString name, qint64 size, std::optional<QString> type,
                                                             mail::ByteOpener open, std::optional<Json> replacing,
                                                             std::optional<QString> sourceBlobId) {
    // Checked here and again after the dialog, because the account can change while the dialog is
    // open.
    assertOrigin();
    QPointer<MailComposerAttachments> self(this);
    mail::FileLinkPresenter present = presenter_;
    if (!present)
        present = [self](MailFileLinkState* state) {
            if (self)
                Q_EMIT self->fileLinkRequested(state);
        };
    std::function<void()> check = [self] {
        if (!self)
            throw ApiFailure(mail::accountChangedText, 0);
        self->assertOrigin();
    };
    const std::optional<mail::FileLink> link =
        co_await mail::showMailFileLinkDialog(present, client(), check, base(), name, open, size, type);
    // A dialog closed without a link ends here with the body, the list and the error unchanged.
    if (!self || !link || !shown())
        co_return;
    assertOrigin();
    if (editor_)
        mail::insertDownloadLink(*editor_, link->name, link->url);
    if (replacing) {
        // The entry is found by its full value, since its index may have shifted during the
        // dialog. Of several equal entries only the first goes, and if it has already been removed
        // nothing happens.
        const auto it = std::find(attachments_.begin(), attachments_.end(), *replacing);
        if (it != attachments_.end())
            attachments_.erase(it);
    }
    if (sourceBlobId && !convertedSources_.contains(*sourceBlobId))
        convertedSources_ << *sourceBlobId;
    // Clears the limit message that attachFiles may have shown before offering the link.
    setError(QString());
    Q_EMIT changed();
    schedule();
}

} // namespace cr
