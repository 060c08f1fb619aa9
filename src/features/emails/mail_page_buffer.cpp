/*
 * Keeps the loaded rows of one mail list and the position from which the next page is fetched.
 * JSON messages are checked and packed into MailRow blocks, and an open-addressed slot table finds
 * a row by its id. configure() starts an empty list for a new address, seed() puts in or merges
 * the first page, and loadMore() appends the page at nextPosition_. Resets raise generation_,
 * which a running loadMore() compares after its wait so that an answer for the old list is
 * dropped.
 */
#include "features/emails/mail_page_buffer.h"

#include "features/emails/mail_presentation.h"

#include <QPointer>

#include <cstring>

namespace cr {

namespace {
using Json = MailPageBuffer::Json;

const Json& messagesOf(const Json& page) {
    if (!page.is_object() || !page.contains("messages") || !page["messages"].is_array())
        throw std::invalid_argument("list reply without messages");
    return page["messages"];
}

int totalOf(const Json& page) {
    if (!page.is_object() || !page.contains("total") || !page["total"].is_number())
        throw std::invalid_argument("list reply without total");
    return int(page["total"].get<double>());
}

QString idOf(const Json& message) {
    if (!message.is_object() || !message.contains("id"))
        throw std::invalid_argument("message without id");
    return mail::text(message["id"]);
}
} // namespace

MailRow MailRow::from(const Json& message) {
    MailRow row;
    const QString id = idOf(message);
    const auto thumb = message.find("thumbnail");
    QString blob;
    if (thumb != message.end() && thumb->is_object()) {
        row.hasThumbnail_ = true;
        blob = mail::text(thumb->value("blobId", Json()));
    }
    const QByteArray idText = id.toUtf8();
    const Json& raw = message["id"];
    // True when the id is a string that survives the trip through QString byte for byte. Otherwise
    // its JSON text is stored too: the number 42 gives Id "42" and RawId "42", which rawId()
    // parses back into a number.
    const bool plainId = raw.is_string() && QByteArrayView(raw.get_ref<const std::string&>()) == QByteArrayView(idText);
    const QByteArray fields[FieldCount] = {idText,
                                           mail::mailPersonName(message, false).toUtf8(),
                                           mail::mailInitial(message, false).toUtf8(),
                                           mail::mailPersonName(message, true).toUtf8(),
                                           mail::mailInitial(message, true).toUtf8(),
                                           mail::mailSubject(message).toUtf8(),
                                           mail::text(message.value("preview", Json())).toUtf8(),
                                           blob.toUtf8(),
                                           plainId ? QByteArray() : QByteArray::fromStdString(raw.dump())};
    // Written straight into the row's block, sized first: each length takes a byte per seven bits.
    size_t size = 0;
    // This must count exactly what the loop below writes. A field of 300 bytes needs two length
    // bytes, since 300 is above 127 and 300 >> 7 is 2, so it adds 302 to the size.
    for (const QByteArray& f : fields) {
        for (quint64 n = quint64(f.size()); n > 0x7f; n >>= 7)
            ++size;
        size += 1 + size_t(f.size());
    }
    row.size_ = quint32(size);
    row.texts_ = std::make_unique_for_overwrite<char[]>(size);
    char* at = row.texts_.get();
    for (const QByteArray& f : fields) {
        // For 300 the bytes are 172 (the low seven bits, 44, with the high bit set) and then 2; an
        // empty field still writes a single 0 byte.
        for (quint64 n = quint64(f.size());; n >>= 7) {
            *at++ = char((n & 0x7f) | (n > 0x7f ? 0x80 : 0));
            if (n <= 0x7f)
                break;
        }
        std::memcpy(at, f.constData(), size_t(f.size()));
        at += f.size();
    }
    row.receivedAt_ = mail::receivedAt(message.value("receivedAt", Json()));
    row.unread_ = mail::mailIsUnread(message);
    row.flagged_ = mail::mailIsFlagged(message);
    return row;
}

bool MailRow::operator==(const MailRow& other) const {
    return size_ == other.size_ && (size_ == 0 || std::memcmp(texts_.get(), other.texts_.get(), size_) == 0) &&
           receivedAt_ == other.receivedAt_ && hasThumbnail_ == other.hasThumbnail_ && unread_ == other.unread_ &&
           flagged_ == other.flagged_;
}

// Walks the fields from the start, skipping each by its length, so Id is the quickest to reach.
// The view points into the row's own block and must not outlive it.
QByteArrayView MailRow::field(Field wanted) const {
    if (!texts_)
        return {};
    const char* at = texts_.get();
    for (int f = 0;; ++f) {
        quint64 length = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = quint8(*at++);
            length |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                break;
        }
        if (f == wanted)
            return QByteArrayView(at, qsizetype(length));
        at += length;
    }
}

MailRow::Json MailRow::rawId() const {
    const QByteArrayView raw = field(RawId);
    if (raw.isEmpty()) {
        const QByteArrayView id = field(Id);
        return Json(std::string(id.data(), size_t(id.size())));
    }
    return Json::parse(raw.begin(), raw.end());
}

void MailPageBuffer::index() {
    slots_.clear();
    indexFrom(0);
}

// Rows before `from` must already be in the table at unchanged positions. With no rows and no
// table nothing is allocated, and find() answers -1.
void MailPageBuffer::indexFrom(int from) {
    const size_t count = messages_.size();
    // At most half full; grown by rebuilding, which also takes in the rows from `from` on.
    if (count * 2 > slots_.size()) {
        // The size stays a power of two so that the mask can replace a modulo: 50 rows need 100
        // slots and get 128.
        size_t size = 64;
        while (size < count * 2)
            size *= 2;
        slots_.assign(size, -1);
        from = 0;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t i = size_t(from); i < count; ++i) {
        size_t at = qHash(messages_[i].idBytes()) & mask;
        while (slots_[at] >= 0)
            at = (at + 1) & mask;
        slots_[at] = qint32(i);
    }
}

int MailPageBuffer::find(QByteArrayView id) const {
    if (slots_.empty())
        return -1;
    const size_t mask = slots_.size() - 1;
    // A free slot ends the search: slots are never freed one by one, only by a rebuild, so no gap
    // can cut off a row placed further on.
    for (size_t at = qHash(id) & mask;; at = (at + 1) & mask) {
        const qint32 row = slots_[at];
        if (row < 0)
            return -1;
        if (messages_[size_t(row)].idBytes() == id)
            return row;
    }
}

int MailPageBuffer::indexOf(const QString& id) const {
    return find(id.toUtf8());
}

QStringList MailPageBuffer::ids() const {
    QStringList out;
    out.reserve(qsizetype(messages_.size()));
    for (const auto& m : messages_)
        out.append(m.id());
    return out;
}

void MailPageBuffer::configure(const QString& listAddress, int position) {
    if (listAddress_ == listAddress)
        return;
    listAddress_ = listAddress;
    // A loadMore() still waiting sees the new generation and returns without touching loading_,
    // which is why loading_ is cleared here.
    ++generation_;
    nextPosition_ = basePosition_ = position;
    total_ = 0;
    loading_ = false;
    error_ = nullptr;
    exhausted_ = false;
    lastPage_.reset();
    messages_.clear();
    index();
    Q_EMIT reset();
    Q_EMIT stateChanged();
}

void MailPageBuffer::seed(std::shared_ptr<const Json> page) {
    if (!page || page == lastPage_)
        return;
    const Json& fresh = messagesOf(*page);
    const int freshTotal = totalOf(*page);
    // Every row of the page is made before anything changes: a page that cannot be read (a message
    // without an id) throws here and leaves the buffer as it was.
    std::vector<MailRow> rows;
    rows.reserve(fresh.size());
    for (const auto& m : fresh)
        rows.push_back(MailRow::from(m));
    bool changed = !lastPage_;
    if (!changed) {
        const Json& old = (*lastPage_)["messages"];
        changed = old.size() != fresh.size() || totalOf(*lastPage_) != freshTotal;
        for (size_t i = 0; !changed && i < fresh.size(); ++i)
            changed = !fresh[i].is_object() || !old[i].is_object() || fresh[i].value("id", Json()) != old[i].value("id", Json());
    }
    error_ = nullptr;
    exhausted_ = false;
    if (changed) {
        ++generation_;
        loading_ = false;
        messages_.clear();
        QSet<QString> seen;
        for (auto& row : rows) {
            const QString id = row.id();
            if (seen.contains(id))
                continue;
            seen.insert(id);
            messages_.push_back(std::move(row));
        }
        // Counts the page's entries, duplicates included, because positions are counted over the
        // sent list: 50 entries with one repeated id leave 49 rows, yet the next page starts 50
        // past the base.
        nextPosition_ = basePosition_ + int(fresh.size());
        lastPage_ = std::move(page);
        total_ = freshTotal;
        index();
        Q_EMIT reset();
    } else {
        // The generation stays, so a loadMore() under way can still append its page.
        int first = -1, last = -1;
        for (auto& row : rows) {
            const int at = find(row.idBytes());
            if (at < 0 || row == messages_[size_t(at)])
                continue;
            messages_[size_t(at)] = std::move(row);
            // Changes at rows 3 and 7 are reported as updated(3, 7), the unchanged rows between
            // them included.
            first = first < 0 ? at : std::min(first, at);
            last = std::max(last, at);
        }
        lastPage_ = std::move(page);
        total_ = freshTotal;
        if (first >= 0)
            Q_EMIT updated(first, last);
    }
    Q_EMIT stateChanged();
}

void MailPageBuffer::clearError() {
    if (!error_)
        return;
    error_ = nullptr;
    Q_EMIT stateChanged();
}

QCoro::Task<void> MailPageBuffer::loadMore(Fetch fetch) {
    if (loading_ || exhausted_ || nextPosition_ >= total_)
        co_return;
    const int position = nextPosition_;
    const qint64 generation = generation_;
    loading_ = true;
    error_ = nullptr;
    Q_EMIT stateChanged();
    // The buffer may be destroyed or reset during the wait, so self is tested before any member is
    // read again.
    QPointer<MailPageBuffer> self(this);
    std::exception_ptr failure;
    try {
        const Json answer = co_await fetch(position);
        if (!self || self->generation_ != generation)
            co_return;
        if (!answer.is_object() || !answer.contains("position") || !answer["position"].is_number() ||
            int(answer["position"].get<double>()) != position)
            throw StateError("Mailbox page position changed");
        const Json& list = messagesOf(answer);
        const int answerTotal = totalOf(answer);
        std::vector<MailRow> fresh;
        QSet<QString> seen;
        for (const auto& m : list) {
            const QString id = idOf(m);
            if (contains(id) || seen.contains(id))
                continue;
            seen.insert(id);
            fresh.push_back(MailRow::from(m));
        }
        if (fresh.empty()) {
            // Nothing new means asking again would not help. It is an error only if the answer's
            // total says more should follow; a total that shrank to the position or below just
            // ends the list.
            exhausted_ = true;
            if (position < answerTotal)
                throw StateError("Mailbox changed. Refresh to load the latest list.");
        }
        const int from = int(messages_.size());
        for (auto& m : fresh)
            messages_.push_back(std::move(m));
        // Advances by the entries received, not by the rows kept: at position 50, 50 entries of
        // which 2 are already known add 48 rows and move on to 100.
        nextPosition_ = position + int(list.size());
        total_ = answerTotal;
        indexFrom(from);
        if (int(messages_.size()) > from)
            Q_EMIT appended(from, int(messages_.size()) - from);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested again because a fetch that throws skips the check after the wait, and because slots
    // run by appended() may reset or delete the buffer.
    if (!self || self->generation_ != generation)
        co_return;
    if (failure)
        error_ = failure;
    loading_ = false;
    Q_EMIT stateChanged();
}

} // namespace cr
