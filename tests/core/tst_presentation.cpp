// What generic record views may show: the known-field filter with its bounds, value texts (money
// with the record's exponent) and the one date format in different time zones.

#include "core/api/presentation.h"
#include "support/test_support.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>

using namespace cr;
using Json = nlohmann::ordered_json;

namespace {
// Malformed text throws, so a typing error in a table row fails loudly. The ordered JSON type
// keeps members in the order they were written, which lets the tests check the order of the
// output.
Json j(const char* text) {
    return Json::parse(text);
}
QString dumped(const std::optional<Json>& v) {
    return v ? QString::fromStdString(v->dump()) : QStringLiteral("<none>");
}

// Changes the zone of the whole process. tzset() makes the C library read the variable again;
// without it, local time could still follow the previous zone.
void setTimeZone(const char* tz) {
    qputenv("TZ", tz);
    tzset();
}
} // namespace

// The tables hold JSON and expected results as text, and the test functions parse a row, call the
// function under test and compare texts. The time zone is the one state the tests share: the date
// tests set it themselves, and it is put back to UTC after the last test.
class TestPresentation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fieldTable();
    void presentation_data();
    void presentation();
    void listAndTextBounds();
    void displayValue_data();
    void displayValue();
    void dates_data();
    void dates();
    void finerDates_data();
    void finerDates();
    void cleanupTestCase() { setTimeZone("UTC"); }
};

// Pins the size, both ends and a few labels of the table. An unknown key gives an empty label.
// Adding or removing a field means changing both counts.
void TestPresentation::fieldTable() {
    const auto& t = resourceFieldLabels();
    QCOMPARE(t.size(), 71);
    QCOMPARE(t.first().first, QStringLiteral("name"));
    QCOMPARE(t.last(), (QPair<QString, QString>{"summary", "Summary"}));
    QCOMPARE(resourceFieldLabel("capacityGb"), QStringLiteral("Capacity (GB)"));
    QCOMPARE(resourceFieldLabel("lastLoginAt"), QStringLiteral("Last sign-in"));
    QCOMPARE(resourceFieldLabel("secret"), QString());
    QSet<QString> keys;
    for (const auto& [k, label] : t)
        keys.insert(k);
    // A set drops repeated keys, so a size below 71 would mean that a key is listed twice.
    QCOMPARE(keys.size(), 71);
}

void TestPresentation::presentation_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // The output follows the table and not the input: "name" comes before "status", while "token"
    // and "id" are not in the table and disappear.
    QTest::newRow("table order, unknown keys dropped")
        << R"({"token":"s3cr3t","status":"ok","name":"App","id":7})"
        << R"({"name":"App","status":"ok"})";
    QTest::newRow("name wins over displayName") << R"({"displayName":"D","name":"N"})"
                                                << R"({"name":"N"})";
    QTest::newRow("displayName alone is kept") << R"({"displayName":"D"})"
                                               << R"({"displayName":"D"})";
    // A null name does not count as present, so displayName is not displaced by it. The "kind"
    // rows below test the same rule against "type".
    QTest::newRow("displayName kept when name is null") << R"({"displayName":"D","name":null})"
                                                        << R"({"displayName":"D"})";
    QTest::newRow("kind only without type") << R"({"kind":"k","type":"t"})"
                                            << R"({"type":"t"})";
    QTest::newRow("kind with null type") << R"({"kind":"k","type":null})"
                                         << R"({"kind":"k"})";
    // "summary" holds only an unknown key, so it becomes empty and is dropped as a whole, while
    // "usage" keeps its known member.
    QTest::newRow("null members and empty objects dropped")
        << R"({"status":null,"summary":{"secret":1},"usage":{"total":3}})"
        << R"({"usage":{"total":3}})";
    QTest::newRow("empty lists stay") << R"({"items":[]})"
                                      << R"({"items":[]})";
    // The null goes, and so does {"x":1}, which is empty once its unknown key is removed. The
    // number 2 is no object and stays.
    QTest::newRow("null elements dropped") << R"({"items":[null,{"name":"a"},{"x":1},2]})"
                                           << R"({"items":[{"name":"a"},2]})";
    QTest::newRow("numbers and booleans unchanged") << R"({"total":2.5,"isActive":false})"
                                                    << R"({"total":2.5,"isActive":false})";
    // The two raw literals join into one text. Names 0 to 3 remain; the object with name 4 sits
    // four steps below the root and is gone, together with the one inside it.
    QTest::newRow("six levels lose the innermost")
        << R"({"name":"0","items":{"name":"1","items":{"name":"2","items":{"name":"3","items":{"name":"4",)"
           R"("items":{"name":"5"}}}}}})"
        << R"({"name":"0","items":{"name":"1","items":{"name":"2","items":{"name":"3"}}}})";
    // The same depth with a plain value: "x" is four steps below the root and is kept, so the
    // bound falls on objects at that depth and not on scalars.
    QTest::newRow("scalar at depth 4 survives") << R"({"items":{"items":{"items":{"name":"x"}}}})"
                                                << R"({"items":{"items":{"items":{"name":"x"}}}})";
    QTest::newRow("null alone is none") << "null"
                                        << "<none>";
}

void TestPresentation::presentation() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The UTF-8 buffer is a temporary that lives until the whole expression ends, so its pointer
    // is still valid while j() parses it.
    QCOMPARE(dumped(resourcePresentation(j(input.toUtf8().constData()))), expected);
}

void TestPresentation::listAndTextBounds() {
    Json list = Json::array();
    for (int i = 0; i < 120; ++i)
        list.push_back({{"name", std::to_string(i)}});
    const auto presented = resourcePresentation(Json{{"records", list}});
    QCOMPARE(presented->at("records").size(), size_t(50));
    // The last element kept is number 49, so the first 50 stay and the tail is cut.
    QCOMPARE(presented->at("records").back().at("name"), Json("49"));

    // One character over the bound: the first 1,000 stay and the ellipsis is added after them, so
    // the result is 1,001 characters long again. Exactly 1,000 characters pass unchanged.
    const QString text(1001, QLatin1Char('a'));
    const auto cut = resourcePresentation(Json(text.toStdString()));
    QCOMPARE(QString::fromStdString(cut->get<std::string>()),
             QString(1000, QLatin1Char('a')) + QStringLiteral("…"));
    const auto kept = resourcePresentation(Json(std::string(1000, 'a')));
    QCOMPARE(kept->get<std::string>().size(), size_t(1000));
}

// Each record also carries the currency and the exponent that apply to its value, because the
// display of an amount depends on these neighbours.
void TestPresentation::displayValue_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("record"); // the value is the record's member named key
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent") << "name"
                            << R"({})"
                            << "—";
    QTest::newRow("null") << "name"
                          << R"({"name":null})"
                          << "—";
    QTest::newRow("true") << "isActive"
                          << R"({"isActive":true})"
                          << "Yes";
    QTest::newRow("false") << "isActive"
                           << R"({"isActive":false})"
                           << "No";
    // The code is matched without regard to case, and with no exponent given the point moves two
    // places: 250075 becomes 2500.75.
    QTest::newRow("rupee, any case") << "totalMinor"
                                     << R"({"totalMinor":250075,"currency":"inr"})"
                                     << "₹2500.75";
    QTest::newRow("dollar") << "totalMinor"
                            << R"({"totalMinor":250075,"currency":"USD"})"
                            << "$2500.75";
    // A code without a symbol of its own is written in capitals, with a blank before the amount.
    QTest::newRow("other code with a blank") << "totalMinor"
                                             << R"({"totalMinor":250075,"currency":"eur"})"
                                             << "EUR 2500.75";
    QTest::newRow("no currency") << "totalMinor"
                                 << R"({"totalMinor":250075})"
                                 << "2500.75";
    QTest::newRow("empty currency") << "totalMinor"
                                    << R"({"totalMinor":250075,"currency":""})"
                                    << "2500.75";
    QTest::newRow("no grouping, two decimals") << "amountMinor"
                                               << R"({"amountMinor":123456700})"
                                               << "1234567.00";
    // Short amounts are filled up with zeros, so 5 becomes 0.05, and the sign stands before the
    // filled number.
    QTest::newRow("negative") << "taxMinor"
                              << R"({"taxMinor":-5})"
                              << "-0.05";
    // A string is not taken as an amount, even if it consists of digits: no point is inserted.
    QTest::newRow("text amount unchanged") << "totalMinor"
                                           << R"({"totalMinor":"250075"})"
                                           << "250075";
    QTest::newRow("exponent 0") << "totalMinor"
                                << R"({"totalMinor":5,"currency":"USD","exponent":0})"
                                << "$5";
    QTest::newRow("exponent 3") << "totalMinor"
                                << R"({"totalMinor":12345,"currency":"KWD","exponent":3})"
                                << "KWD 12.345";
    // 3.9 counts as 3 and is not rounded to 4, which would give 1.2345.
    QTest::newRow("fractional exponent counts its whole part") << "totalMinor"
                                                               << R"({"totalMinor":12345,"exponent":3.9})"
                                                               << "12.345";
    // The text "3" is not read as a number, so the default of two places applies.
    QTest::newRow("non-numeric exponent means 2") << "totalMinor"
                                                  << R"({"totalMinor":12345,"exponent":"3"})"
                                                  << "123.45";
    // Amounts beyond 2^53 and amounts with a fraction are shifted in decimal, never through a
    // division in binary; a half rounds away from zero.
    QTest::newRow("beyond 2^53") << "totalMinor"
                                 << R"({"totalMinor":9007199254740993})"
                                 << "90071992547409.93";
    // The magnitude of this number does not fit into a signed 64-bit integer, so simply negating
    // it would overflow.
    QTest::newRow("int64 min") << "totalMinor"
                               << R"({"totalMinor":-9223372036854775808})"
                               << "-92233720368547758.08";
    // Larger than any signed 64-bit value, so the number has to be handled as unsigned.
    QTest::newRow("uint64 max") << "totalMinor"
                                << R"({"totalMinor":18446744073709551615})"
                                << "184467440737095516.15";
    // The rounding is done on the minor units before the point is placed: 250075.5 becomes 250076
    // and then 2500.76.
    QTest::newRow("a fraction of a minor unit rounds half up") << "totalMinor"
                                                               << R"({"totalMinor":250075.5})"
                                                               << "2500.76";
    QTest::newRow("below half") << "totalMinor"
                                << R"({"totalMinor":250075.49})"
                                << "2500.75";
    QTest::newRow("negative half") << "totalMinor"
                                   << R"({"totalMinor":-0.5})"
                                   << "-0.01";
    // 99999.5 rounds up to 100000, one digit longer than before, and the point is then placed in
    // the longer number.
    QTest::newRow("a carry through every digit") << "totalMinor"
                                                 << R"({"totalMinor":99999.5})"
                                                 << "1000.00";
    QTest::newRow("a whole decimal") << "totalMinor"
                                     << R"({"totalMinor":250075.0})"
                                     << "2500.75";
    // 1e20 is above the 64-bit integer range and is parsed as a floating-point number; moving two
    // places leaves 1 followed by 18 zeros.
    QTest::newRow("a large decimal") << "totalMinor"
                                     << R"({"totalMinor":1e20})"
                                     << "1000000000000000000.00";
    QTest::newRow("a tiny decimal") << "totalMinor"
                                    << R"({"totalMinor":1.5e-7})"
                                    << "0.00";
    QTest::newRow("negative zero") << "totalMinor"
                                   << R"({"totalMinor":-0.0})"
                                   << "0.00";
    // The amount rounds to zero, and a zero is shown without the minus sign. The -0.5 above rounds
    // to -1 and so keeps its sign.
    QTest::newRow("tiny negative shows no sign") << "totalMinor"
                                                 << R"({"totalMinor":-0.004})"
                                                 << "0.00";
    QTest::newRow("decimal with exponent 0") << "totalMinor"
                                             << R"({"totalMinor":99.5,"currency":"USD","exponent":0})"
                                             << "$100";
    // 1234.5 rounds to 1235 first, and three places then give 1.235.
    QTest::newRow("decimal with exponent 3") << "totalMinor"
                                             << R"({"totalMinor":1234.5,"currency":"KWD","exponent":3})"
                                             << "KWD 1.235";
    QTest::newRow("unparsable date") << "expiresAt"
                                     << R"({"expiresAt":"soon"})"
                                     << "—";
    QTest::newRow("date-only text") << "expiresAt"
                                    << R"({"expiresAt":"2025-03-05"})"
                                    << "5 Mar 2025";
    QTest::newRow("plain number") << "quantity"
                                  << R"({"quantity":3})"
                                  << "3";
    QTest::newRow("plain text") << "name"
                                << R"({"name":"App"})"
                                << "App";
}

void TestPresentation::displayValue() {
    QFETCH(QString, key);
    QFETCH(QString, record);
    QFETCH(QString, expected);
    const Json r = j(record.toUtf8().constData());
    // Stays empty when the record lacks the key. A member that is null gives a JSON null instead,
    // so the first two rows take different paths to the same dash.
    std::optional<Json> value;
    if (r.contains(key.toStdString()))
        value = r.at(key.toStdString());
    std::optional<QString> currency;
    if (r.contains("currency"))
        currency = QString::fromStdString(r.at("currency").get<std::string>());
    // The exponent is taken from the whole record, so the default for a missing or non-numeric one
    // is tested here as well.
    QCOMPARE(resourceDisplayValue(key, value, currency, moneyExponent(r)), expected);
}

void TestPresentation::dates_data() {
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // A date without a time must show the same day in zones on both sides of UTC. Taken as
    // midnight UTC, it would read 4 Mar in Los Angeles. The blanks around the text must be
    // ignored.
    for (const char* tz : {"UTC", "Asia/Kolkata", "America/Los_Angeles", "Pacific/Kiritimati"})
        QTest::addRow("date only in %s", tz) << QByteArray(tz) << " 2025-03-05 "
                                             << "5 Mar 2025";
    // India is 5 hours 30 minutes ahead, so 23:30 on the 5th becomes 5:00 on the 6th: the day
    // changes along with the hour.
    QTest::newRow("UTC moment east of UTC") << QByteArray("Asia/Kolkata") << "2025-03-05T23:30:00Z"
                                            << "6 Mar 2025, 5:00 AM";
    QTest::newRow("UTC moment in UTC") << QByteArray("UTC") << "2025-03-05T23:30:00.000Z"
                                       << "5 Mar 2025, 11:30 PM";
    QTest::newRow("noon") << QByteArray("UTC") << "2025-03-05T12:00:00Z"
                          << "5 Mar 2025, 12:00 PM";
    QTest::newRow("midnight") << QByteArray("UTC") << "2025-03-05T00:00:00Z"
                              << "5 Mar 2025, 12:00 AM";
    // The offset is subtracted to reach UTC: 9:07 less 5:30 is 3:37.
    QTest::newRow("offset") << QByteArray("UTC") << "2025-03-05T09:07:00+05:30"
                            << "5 Mar 2025, 3:37 AM";
    // A time without a zone is taken as local, so 8:05 stays 8:05 although the zone is not UTC.
    QTest::newRow("space separator, local") << QByteArray("Asia/Kolkata") << "2025-12-01 08:05:00"
                                            << "1 Dec 2025, 8:05 AM";
    QTest::newRow("empty") << QByteArray("UTC") << "   "
                           << "—";
    QTest::newRow("garbage") << QByteArray("UTC") << "tomorrow"
                             << "—";
    // Well formed, but February has no 30th; the text must give the dash and not roll over into
    // March.
    QTest::newRow("impossible date") << QByteArray("UTC") << "2025-02-30"
                                     << "—";
}

void TestPresentation::dates() {
    QFETCH(QByteArray, tz);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Set for each row before the call, since the zone left by the previous row would otherwise
    // decide the result.
    setTimeZone(tz.constData());
    QCOMPARE(displayDate(text), expected);
}

// The same format to the second or to the millisecond, for moments of one minute that must read apart.
void TestPresentation::finerDates_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QString>("expected");
    // The column holds a plain int, so the enum needs no meta-type declaration; finerDates()
    // converts it back.
    const int second = int(DisplayDatePrecision::Second);
    const int milli = int(DisplayDatePrecision::Millisecond);
    QTest::newRow("minute") << "2025-03-05T23:30:07.250Z" << int(DisplayDatePrecision::Minute)
                            << "5 Mar 2025, 11:30 PM";
    QTest::newRow("second") << "2025-03-05T23:30:07.250Z" << second << "5 Mar 2025, 11:30:07 PM";
    QTest::newRow("millisecond") << "2025-03-05T23:30:07.250Z" << milli << "5 Mar 2025, 11:30:07.250 PM";
    // Milliseconds missing from the text are shown as .000 when that precision is asked for.
    QTest::newRow("no milliseconds given") << "2025-03-05T09:00:05Z" << milli << "5 Mar 2025, 9:00:05.000 AM";
    // The precision has no effect on a bare date, since there is no time to show.
    QTest::newRow("date only") << "2025-03-05" << second << "5 Mar 2025";
    QTest::newRow("garbage") << "tomorrow" << milli << "—";
}

void TestPresentation::finerDates() {
    QFETCH(QString, text);
    QFETCH(int, precision);
    QFETCH(QString, expected);
    // dates() leaves the zone of its last row in place, so this test sets its own and does not
    // depend on which tests ran before.
    setTimeZone("UTC");
    QCOMPARE(displayDate(text, DisplayDatePrecision(precision)), expected);
}

CR_TEST_MAIN(TestPresentation)
#include "tst_presentation.moc"
