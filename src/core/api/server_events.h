#pragma once

// The server-sent event format, decoded piece by piece as the bytes arrive. Events only tell a page
// to reload; their data is counted but not kept.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace cr {

struct ServerEvent {
    QString event = QStringLiteral("message");
    std::optional<QString> id; // the last id seen on this connection when the event was dispatched
    bool operator==(const ServerEvent&) const = default;
};

// A stream that cannot be decoded: malformed UTF-8 or an event over the size limit.
class EventStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The decoder state of one connection. feed() appends the events completed by the piece to out; it
// and finish() throw EventStreamError when the stream cannot be decoded, after the events dispatched
// before the fault.
class EventDecoder {
public:
    // Characters (UTF-16 code units) that the field lines of one event may hold.
    static constexpr qsizetype maxEventChars = 1000000;

    void feed(QByteArrayView bytes, QList<ServerEvent>& out);
    // The bytes ended: a partly built event is dropped.
    void finish();

private:
    void appendCodePoint(char32_t cp, QList<ServerEvent>& out);
    void endLine(QList<ServerEvent>& out);
    void processLine(QList<ServerEvent>& out);

    // UTF-8 sequence being assembled
    char32_t pending_ = 0;
    int pendingNeed_ = 0;
    char32_t pendingMin_ = 0;
    unsigned char pendingLow_ = 0x80, pendingHigh_ = 0xBF; // allowed range of the next continuation byte
    bool afterCR_ = false;
    bool atStart_ = true; // a byte-order mark is skipped only as the stream's first character

    QString line_;
    bool lineIsComment_ = false;

    qsizetype eventChars_ = 0;
    qsizetype dataLines_ = 0;
    QString eventName_ = QStringLiteral("message");
    std::optional<QString> lastId_;
};

// Decodes a whole byte sequence given as pieces into out; throws EventStreamError as feed() does.
void decodeEvents(const QList<QByteArray>& pieces, QList<ServerEvent>& out);

} // namespace cr
