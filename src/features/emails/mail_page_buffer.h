#pragma once

// The loaded messages of one list address: the cached first page merged with the later pages that
// scrolling fetched. A refetched first page that shows the same ids in the same order with the same
// total is merged in place (later pages stay); any other resets the list. Answers of an earlier
// generation are dropped. Each message is kept as the few texts its row shows, not as its JSON:
// a mailbox of any size then costs a row's worth of memory per message.

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace cr {

// What a row and a command need of one message. Its texts are kept as UTF-8 in one block and read
// out when a row is drawn: as nine strings each, a mailbox of 100,000 messages held some 115 MiB.
class MailRow {
public:
    using Json = nlohmann::ordered_json;

    static MailRow from(const Json& message);

    QString id() const { return text(Id); }
    QByteArrayView idBytes() const { return field(Id); }
    // The id as the message map holds it (a number stays a number in the row's star command).
    Json rawId() const;
    QString name(bool sent) const { return text(sent ? ToName : FromName); }
    QString initial(bool sent) const { return text(sent ? ToInitial : FromInitial); }
    QString subject() const { return text(Subject); }
    QString preview() const { return text(Preview); }
    QString thumbnailBlob() const { return text(ThumbnailBlob); }
    const QDateTime& receivedAt() const { return receivedAt_; }
    bool hasThumbnail() const { return hasThumbnail_; }
    bool unread() const { return unread_; }
    bool flagged() const { return flagged_; }

    MailRow() = default;
    MailRow(MailRow&&) noexcept = default;
    MailRow& operator=(MailRow&&) noexcept = default;
    bool operator==(const MailRow& other) const;

private:
    enum Field { Id, FromName, FromInitial, ToName, ToInitial, Subject, Preview, ThumbnailBlob, RawId, FieldCount };
    QByteArrayView field(Field wanted) const;
    QString text(Field wanted) const { return QString::fromUtf8(field(wanted)); }

    // Each field as its length (seven bits a byte, the high bit set on all but the last) and its
    // UTF-8 bytes, in the order of Field. RawId is empty when the id is a string, which Id then holds
    // exactly, and otherwise the id's JSON text. A bare block: a row is held for every message.
    std::unique_ptr<char[]> texts_;
    quint32 size_ = 0;
    QDateTime receivedAt_;
    bool hasThumbnail_ = false;
    bool unread_ = true;
    bool flagged_ = false;
};

class MailPageBuffer : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using Fetch = std::function<QCoro::Task<Json>(int)>;

    // A later page that does not fit the list (moved position, nothing new before the total).
    class StateError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    using QObject::QObject;

    const std::optional<QString>& listAddress() const { return listAddress_; }
    qint64 generation() const { return generation_; }
    int nextPosition() const { return nextPosition_; }
    int total() const { return total_; }
    int basePosition() const { return basePosition_; }
    bool loading() const { return loading_; }
    std::exception_ptr error() const { return error_; }
    bool exhausted() const { return exhausted_; }
    const std::shared_ptr<const Json>& lastPage() const { return lastPage_; }
    const std::vector<MailRow>& messages() const { return messages_; }
    // The ids in list order, made when asked (a range or "select all" needs them all at once).
    QStringList ids() const;
    bool contains(const QString& id) const { return indexOf(id) >= 0; }
    int indexOf(const QString& id) const;

    void configure(const QString& listAddress, int position);
    // page is kept by identity: seeding the same object again does nothing.
    void seed(std::shared_ptr<const Json> page);
    QCoro::Task<void> loadMore(Fetch fetch);
    void clearError();

    // Whether more can be asked for now.
    bool canLoadMore() const { return !loading_ && !exhausted_ && nextPosition_ < total_ && !error_; }

Q_SIGNALS:
    // The list was rebuilt from scratch.
    void reset();
    // Messages [first, last] were replaced in place (only those that changed are counted).
    void updated(int first, int last);
    // Messages were appended at the end (from the old count on).
    void appended(int from, int count);
    // loading, error, exhausted or total changed.
    void stateChanged();

private:
    void index();
    void indexFrom(int from);
    int find(QByteArrayView id) const;

    std::optional<QString> listAddress_;
    qint64 generation_ = 0;
    int nextPosition_ = 0;
    int total_ = 0;
    int basePosition_ = 0;
    bool loading_ = false;
    std::exception_ptr error_;
    bool exhausted_ = false;
    std::shared_ptr<const Json> lastPage_;
    std::vector<MailRow> messages_;
    // Positions in messages_ by their id's hash, open addressed (-1 free): the ids themselves stay in
    // the rows' blocks, as a second copy of each in a hash of strings came to a third of the list.
    std::vector<qint32> slots_;
};

} // namespace cr
