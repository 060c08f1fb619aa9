/*
 * Decodes a server-sent event stream into ServerEvent entries. feed assembles code points from
 * UTF-8, appendCodePoint builds lines from them, and processLine applies a finished line to the
 * current event or, when it is blank, closes that event. Everything in progress stays in members,
 * so input may be split anywhere, even inside a character. finish belongs after the last feed.
 * Data lines are counted, but their text is not handed out.
 */
#include "core/api/server_events.h"

namespace cr {

namespace {
[[noreturn]] void malformed() {
    throw EventStreamError("The event stream is not valid UTF-8.");
}
} // namespace

void EventDecoder::feed(QByteArrayView bytes, QList<ServerEvent>& out) {
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (pendingNeed_ > 0) {
            if (b < pendingLow_ || b > pendingHigh_)
                malformed();
            // The euro sign, E2 82 AC, builds up from 0x02 to 0x82 to 0x20AC. The bounds then
            // return to the full range, as a lead byte narrows only the byte right after it.
            pending_ = (pending_ << 6) | (b & 0x3F);
            pendingLow_ = 0x80;
            pendingHigh_ = 0xBF;
            if (--pendingNeed_ == 0)
                appendCodePoint(pending_, out);
            continue;
        }
        if (b < 0x80) {
            appendCodePoint(b, out);
            continue;
        }
        // Lead bytes; the first continuation byte's range rules out overlong forms, surrogates and
        // code points above U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) {
            pending_ = b & 0x1F;
            pendingNeed_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            pending_ = b & 0x0F;
            pendingNeed_ = 2;
            if (b == 0xE0)
                pendingLow_ = 0xA0;
            else if (b == 0xED)
                pendingHigh_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            pending_ = b & 0x07;
            pendingNeed_ = 3;
            if (b == 0xF0)
                pendingLow_ = 0x90;
            else if (b == 0xF4)
                pendingHigh_ = 0x8F;
        } else {
            malformed();
        }
    }
}

void EventDecoder::finish() {
    if (pendingNeed_ > 0)
        malformed();
    // A last line without its line break still counts towards the limit; its event is dropped.
    if (!line_.isEmpty() && !lineIsComment_ && eventChars_ + line_.size() > maxEventChars)
        throw EventStreamError("An event exceeded the size limit.");
}

void EventDecoder::appendCodePoint(char32_t cp, QList<ServerEvent>& out) {
    if (atStart_) {
        atStart_ = false;
        if (cp == U'\uFEFF')
            return;
    }
    if (cp == U'\n') {
        if (afterCR_) { // the second half of "\r\n"
            afterCR_ = false;
            return;
        }
        endLine(out);
        return;
    }
    afterCR_ = false;
    // The line ends at once, without waiting for a possible newline, which afterCR_ then swallows
    // even when it arrives in a later feed.
    if (cp == U'\r') {
        afterCR_ = true;
        endLine(out);
        return;
    }
    if (line_.isEmpty() && !lineIsComment_ && cp == U':') {
        lineIsComment_ = true;
        return;
    }
    if (lineIsComment_)
        return; // comments are skipped without being kept
    if (cp < 0x10000) {
        line_.append(QChar(char16_t(cp)));
    } else {
        line_.append(QChar(QChar::highSurrogate(cp)));
        line_.append(QChar(QChar::lowSurrogate(cp)));
    }
    // Checked for each character kept, so a line that never ends cannot grow past the limit.
    if (eventChars_ + line_.size() > maxEventChars)
        throw EventStreamError("An event exceeded the size limit.");
}

void EventDecoder::endLine(QList<ServerEvent>& out) {
    // A comment leaves line_ empty, so passing it to processLine would look like a blank line and
    // end the event early.
    if (lineIsComment_) {
        lineIsComment_ = false;
        return;
    }
    processLine(out);
    line_.clear();
}

void EventDecoder::processLine(QList<ServerEvent>& out) {
    if (line_.isEmpty()) {
        // A blank line with no data before it yields no event but still resets the name; lastId_
        // carries over to later events.
        if (dataLines_ > 0)
            out.append(ServerEvent{eventName_, lastId_});
        dataLines_ = 0;
        eventChars_ = 0;
        eventName_ = QStringLiteral("message");
        return;
    }
    eventChars_ += line_.size();
    const qsizetype colon = line_.indexOf(QLatin1Char(':'));
    const QString field = colon < 0 ? line_ : line_.left(colon);
    QString value = colon < 0 ? QString() : line_.mid(colon + 1);
    if (value.startsWith(QLatin1Char(' ')))
        value.remove(0, 1);
    if (field == QLatin1String("data"))
        ++dataLines_;
    else if (field == QLatin1String("event"))
        eventName_ = value;
    else if (field == QLatin1String("id")) {
        if (!value.contains(QChar(u'\0')))
            lastId_ = value;
    }
}

void decodeEvents(const QList<QByteArray>& pieces, QList<ServerEvent>& out) {
    // One decoder serves all pieces, since a character or line may span two. If it throws, events
    // already appended stay in out.
    EventDecoder decoder;
    for (const auto& p : pieces)
        decoder.feed(p, out);
    decoder.finish();
}

} // namespace cr
