// The event-stream decoder: one table of byte inputs, each also fed split at every position and
// byte by byte, since the network may cut a stream anywhere.

#include "core/api/server_events.h"
#include "support/test_support.h"

#include <QtTest>

using cr::ServerEvent;

// Declares the list to Qt's meta-type system, through which addColumn and QFETCH store and return
// a column of this type. It stands outside the namespaces because the macro specialises a global
// template.
Q_DECLARE_METATYPE(QList<ServerEvent>)

namespace {
// Leaving the id out means that the stream has set none so far. An empty QString is a different
// case: an id that was set to nothing.
ServerEvent ev(const char* name, std::optional<QString> id = std::nullopt) {
    return ServerEvent{QString::fromUtf8(name), std::move(id)};
}

// Runs the decoder on pieces: the events dispatched, and whether it then refused the stream.
QList<ServerEvent> run(const QList<QByteArray>& pieces, bool* failed) {
    *failed = false;
    // The list lives outside the try block, so events decoded before the error stay in the result;
    // rows that expect both an event and a failure rest on this. Exceptions of another type are
    // not caught here.
    QList<ServerEvent> out;
    try {
        cr::decodeEvents(pieces, out);
    } catch (const cr::EventStreamError&) {
        *failed = true;
    }
    return out;
}

QString describe(const QList<ServerEvent>& events) {
    QStringList parts;
    for (const auto& e : events)
        parts << (e.event + QLatin1Char('#') + (e.id ? *e.id : QStringLiteral("<none>")));
    return parts.join(QLatin1String(", "));
}
} // namespace

// Both tests push table rows through run(). decodes() compares the event texts and repeats each
// row with the input cut into pieces, while the limit test feeds its input whole and compares only
// the number of events and the failure flag.
class TestEventDecoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decodes_data();
    void decodes();
    void limitCountsFieldLinesOfOneEvent_data();
    void limitCountsFieldLinesOfOneEvent();
};

void TestEventDecoder::decodes_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<ServerEvent>>("expected");
    QTest::addColumn<bool>("fails");

    using L = QList<ServerEvent>;
    QTest::newRow("named event with data, LF")
        << QByteArray("event: changed\ndata: x\n\n") << L{ev("changed")} << false;
    QTest::newRow("CRLF line endings")
        << QByteArray("event: changed\r\ndata: x\r\n\r\n") << L{ev("changed")} << false;
    QTest::newRow("CR line endings") << QByteArray("event: changed\rdata: x\r\r") << L{ev("changed")}
                                     << false;
    // CR LF ends the first data line, and the lone CR after it is a blank line, so the first event
    // goes out. The second event ends with LF and then CR LF. Taking CR and LF as two breaks would
    // shift the event borders.
    QTest::newRow("mixed line endings")
        << QByteArray("data: a\r\n\rdata: b\n\r\n") << L{ev("message"), ev("message")} << false;
    QTest::newRow("CR CR is two line breaks")
        << QByteArray("data\r\rdata\r\n\r\n") << L{ev("message"), ev("message")} << false;
    QTest::newRow("no data line: no event") << QByteArray("event: changed\n\n") << L{} << false;
    QTest::newRow("event name resets after dispatch")
        << QByteArray("event: changed\ndata\n\ndata\n\n") << L{ev("changed"), ev("message")} << false;
    QTest::newRow("event name resets after an empty event too")
        << QByteArray("event: changed\n\ndata\n\n") << L{ev("message")} << false;
    QTest::newRow("data with and without a blank")
        << QByteArray("data:x\n\ndata: x\n\n") << L{ev("message"), ev("message")} << false;
    QTest::newRow("bare data word is an empty data line")
        << QByteArray("data\n\n") << L{ev("message")} << false;
    QTest::newRow("only one leading blank is removed")
        << QByteArray("event:  changed\ndata\n\n") << L{ev(" changed")} << false;
    QTest::newRow("empty event name stays empty")
        << QByteArray("event:\ndata\n\nevent: \ndata\n\n") << L{ev(""), ev("")} << false;
    QTest::newRow("comments are skipped")
        << QByteArray(": keep-alive\n:\nevent: changed\n: inside\ndata\n\n") << L{ev("changed")} << false;
    QTest::newRow("comment alone gives no event") << QByteArray(": ping\n\n: ping\n\n") << L{} << false;
    QTest::newRow("id carries over to later events")
        << QByteArray("id: 7\ndata\n\ndata\n\nid: 8\ndata\n\n")
        << L{ev("message", QStringLiteral("7")), ev("message", QStringLiteral("7")),
             ev("message", QStringLiteral("8"))}
        << false;
    QTest::newRow("id without data dispatches nothing but is kept")
        << QByteArray("id: 3\n\ndata\n\n") << L{ev("message", QStringLiteral("3"))} << false;
    // The bare word "id" sets an empty id, so the second event prints as "message#" and not as
    // "message#3".
    QTest::newRow("empty id replaces the last one")
        << QByteArray("id: 3\ndata\n\nid\ndata\n\n")
        << L{ev("message", QStringLiteral("3")), ev("message", QString())} << false;
    // The explicit length of 26 is needed because the constructor would otherwise stop at the zero
    // byte. Changing the text means counting the bytes again.
    QTest::newRow("id with U+0000 is ignored")
        << QByteArray("id: 1\ndata\n\nid: 2\0x\ndata\n\n", 26)
        << L{ev("message", QStringLiteral("1")), ev("message", QStringLiteral("1"))} << false;
    QTest::newRow("other fields are ignored")
        << QByteArray("retry: 10\nfoo: bar\ndata\n\n") << L{ev("message")} << false;
    QTest::newRow("field name without colon and a value")
        << QByteArray("event\ndata\n\n") << L{ev("")} << false;
    QTest::newRow("unterminated event is dropped")
        << QByteArray("data: a\n\nevent: changed\ndata: b\n") << L{ev("message")} << false;
    QTest::newRow("unterminated last line is dropped") << QByteArray("data: a") << L{} << false;
    QTest::newRow("multi-byte UTF-8 in names")
        << QByteArray("event: \xc3\xa9t\xe2\x82\xac\xf0\x9f\x98\x80\ndata\n\n")
        << L{ServerEvent{QStringLiteral("ét€😀"), std::nullopt}} << false;
    // The literal is split after the mark because "e" is a hex digit: written together, \xbfe
    // would be read as one escape.
    QTest::newRow("leading byte-order mark is skipped")
        << QByteArray("\xef\xbb\xbf" "event: changed\ndata\n\n") << L{ev("changed")} << false;
    // The second mark becomes part of the field name, so the line is no longer an "event" field
    // and the event keeps the default name "message".
    QTest::newRow("only the first byte-order mark is skipped")
        << QByteArray("\xef\xbb\xbf\xef\xbb\xbf" "event: a\ndata\n\n") << L{ev("message")} << false;
    QTest::newRow("a later byte-order mark is kept")
        << QByteArray("data\n\n\xef\xbb\xbf" "event: a\ndata\n\n") << L{ev("message"), ev("message")}
        << false;
    QTest::newRow("malformed: stray continuation byte") << QByteArray("data: \x80\n\n") << L{} << true;
    QTest::newRow("malformed: overlong slash") << QByteArray("data: \xc0\xaf\n\n") << L{} << true;
    QTest::newRow("malformed: surrogate") << QByteArray("data: \xed\xa0\x80\n\n") << L{} << true;
    QTest::newRow("malformed: above U+10FFFF") << QByteArray("data: \xf4\x90\x80\x80\n\n") << L{} << true;
    // Two bytes of a three-byte character are left when the input ends. That is a failure, unlike
    // a well-formed line that merely lacks its line break.
    QTest::newRow("malformed: truncated at the end, after an event")
        << QByteArray("data\n\n\xe2\x82") << L{ev("message")} << true;
    QTest::newRow("malformed after an event in the same piece")
        << QByteArray("event: a\ndata\n\ndata: \xc3\x28\n\n") << L{ev("a")} << true;
    QTest::newRow("malformed inside a comment") << QByteArray(": \xff\n") << L{} << true;

    // Together with the five characters of "data:" this makes a line of exactly 1,000,000; the
    // line break is not counted.
    const QByteArray big(1000000 - 5, 'x');
    QTest::newRow("exactly 1,000,000 characters")
        << (QByteArray("data:") + big + "\n\n") << L{ev("message")} << false;
    QTest::newRow("1,000,001 characters fail")
        << (QByteArray("data\n\ndata:") + big + "x\n\n") << L{ev("message")} << true;
    // No line break ever comes, so the limit has to act on the unfinished line as well: 5 +
    // 999,995 + 2 = 1,000,002.
    QTest::newRow("over the limit without a line break fails")
        << (QByteArray("data:") + big + "xx") << L{} << true;
    QTest::newRow("a long comment does not count")
        << (QByteArray(":") + big + "xxxxxxxx\ndata\n\n") << L{ev("message")} << false;
    // Four-byte characters count as two UTF-16 units.
    QByteArray wide = "data:";
    for (int i = 0; i < 499997; ++i)
        wide += "\xf0\x9f\x98\x80";
    QTest::newRow("UTF-16 units are counted") << (wide + "\n\n") << L{ev("message")} << false; // 5 + 999,994
    // One more character of two units gives 999,999 + 2 = 1,000,001, although the line has only
    // about half a million characters.
    QTest::newRow("UTF-16 units over the limit") << (wide + "\xf0\x9f\x98\x80\n\n") << L{} << true;
}

void TestEventDecoder::decodes() {
    QFETCH(QByteArray, input);
    QFETCH(QList<ServerEvent>, expected);
    QFETCH(bool, fails);

    bool failed = false;
    auto whole = run({input}, &failed);
    QCOMPARE(failed, fails);
    QCOMPARE(describe(whole), describe(expected));

    // Every cut into two pieces, and byte by byte; the large rows only at a few places.
    QList<qsizetype> cuts;
    // Cuts at 0 and at the full size are included, so an empty first or last piece is covered too.
    if (input.size() <= 200) {
        for (qsizetype i = 0; i <= input.size(); ++i)
            cuts << i;
        QList<QByteArray> bytes;
        for (char c : input)
            bytes << QByteArray(1, c);
        auto single = run(bytes, &failed);
        QCOMPARE(failed, fails);
        QCOMPARE(describe(single), describe(expected));
    } else {
        // Cuts 5 and 6 fall right after "data:" and one byte later, which for the wide rows is
        // inside the first four-byte character. The middle pair differs by one byte, so at least
        // one of the two also splits a character there. The last two cuts fall around the closing
        // line breaks.
        cuts << 1 << 5 << 6 << input.size() / 2 << input.size() / 2 + 1 << input.size() - 2
             << input.size() - 1;
    }
    for (qsizetype cut : cuts) {
        auto split = run({input.left(cut), input.mid(cut)}, &failed);
        // The message names the cut, which a plain comparison inside the loop would not show.
        QVERIFY2(failed == fails, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QVERIFY2(describe(split) == describe(expected), qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

void TestEventDecoder::limitCountsFieldLinesOfOneEvent_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("events");
    QTest::addColumn<bool>("fails");
    // With "data:" in front a line has 499,995 characters and with "event:" 499,996, so the first
    // row comes to 999,991.
    const QByteArray half(499990, 'x');
    // Field names and colons count; two lines of one event add up, separate events do not.
    QTest::newRow("two lines under the limit")
        << (QByteArray("data:") + half + "\nevent:" + half + "\n\n") << 1 << false;
    // 500,001 and 500,002 characters are each far below the limit, but their sum of 1,000,003 is
    // over it.
    QTest::newRow("two lines over the limit")
        << (QByteArray("data:") + half + "xxxxxx\nevent:" + half + "xxxxxx\n\n") << 0 << true;
    // The same two lines, now with a blank line between them: the count starts again after the
    // first event, so both events arrive.
    QTest::newRow("each event counts on its own")
        << (QByteArray("data:") + half + "xxxxxx\n\nevent:" + half + "xxxxxx\ndata\n\n") << 2 << false;
    // Without data no event would be dispatched, yet the two lines count 1,000,004 and the stream
    // is refused.
    QTest::newRow("a line without data still counts")
        << (QByteArray("event:") + half + "xxxxxx\nevent:" + half + "xxxxxx\n\n") << 0 << true;
}

void TestEventDecoder::limitCountsFieldLinesOfOneEvent() {
    QFETCH(QByteArray, input);
    QFETCH(int, events);
    QFETCH(bool, fails);
    bool failed = false;
    const auto out = run({input}, &failed);
    QCOMPARE(failed, fails);
    QCOMPARE(out.size(), events);
}

CR_TEST_MAIN(TestEventDecoder)
#include "tst_event_decoder.moc"
