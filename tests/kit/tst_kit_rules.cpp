// The kit's pure rules: sizes, captions, rows of a reply, form inputs and their request body, record
// form checks, the collection list, card pairing and grids, the feedback queue and record views.
#include "kit/billing_tools.h"
#include "kit/collection_list_model.h"
#include "kit/feedback.h"
#include "kit/form_inputs.h"
#include "kit/kit_layout.h"
#include "kit/kit_values.h"
#include "kit/preview_state.h"
#include "kit/record_details.h"
#include "kit/record_form_fields.h"
#include "test_support.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace cr;
using Json = nlohmann::ordered_json;

// Checks the kit's plain functions and small models by feeding them values and comparing what they
// return, mostly through data tables. A slot ending in _data fills the table that the slot of the
// same stem fetches row by row, and declaring the JSON type here lets it travel in those tables.
// Helpers build inputs and collection entries in short form, and a hand-driven scheduler stands in
// for real time. JSON results are compared as dumped text from an ordered type, so key order
// counts as well as content. Nested views and card groups are likewise flattened to short strings
// before the comparison.
Q_DECLARE_METATYPE(Json)

namespace {

// Builds an input whose label is the key in capitals, so tests that check messages set their own
// label afterwards. The flags add up, as in {"list", "optional"}, and a flag that matches no
// branch is silently ignored. Without "optional" the input stays required.
InputSpec field(const char* key, std::initializer_list<const char*> flags = {}, const char* initial = "") {
    InputSpec s = InputSpec::text(QString::fromLatin1(key), QString::fromLatin1(key).toUpper(),
                                  QString::fromLatin1(initial));
    for (const char* f : flags) {
        const QByteArray name(f);
        if (name == "optional")
            s.required = false;
        else if (name == "number")
            s.number = true;
        else if (name == "toggle")
            s.toggle = true;
        else if (name == "list")
            s.list = true;
        else if (name == "nullable")
            s.nullable = true;
        else if (name == "choice")
            s.options =
                QList<QPair<QString, QString>>{{QStringLiteral("eu"), QStringLiteral("Europe")},
                                               {QStringLiteral("us"), QStringLiteral("United States")}};
    }
    return s;
}

// The name also serves as the id, so a row can be recognised by either. Numbers and texts left out
// mean an ordinary row of size 0 with no detail or meta.
CollectionEntry entry(const char* name, const char* detail = "", const char* meta = "", double size = 0,
                      bool first = false) {
    CollectionEntry e;
    e.id = QString::fromLatin1(name);
    e.name = QString::fromLatin1(name);
    e.detail = QString::fromLatin1(detail);
    e.meta = QString::fromLatin1(meta);
    e.size = size;
    e.firstGroup = first;
    return e;
}

QStringList names(const QList<CollectionEntry>& rows) {
    QStringList out;
    for (const auto& r : rows)
        out << r.name;
    return out;
}

// A scheduler that runs nothing until the test says so.
struct FakeScheduler {
    // Each request is kept with its delay, in the order it was made, so a test can check both how
    // long the wait would be and how many waits are open.
    QList<QPair<std::chrono::milliseconds, std::function<void()>>> pending;
    // The returned function holds a pointer to this object, so the scheduler must stay in place
    // and outlive whatever still calls it.
    FeedbackQueue::Scheduler get() {
        return [this](std::chrono::milliseconds d, std::function<void()> fn) {
            pending.append({d, std::move(fn)});
        };
    }
    // The entry leaves the list before its callback runs. A callback that schedules again
    // therefore appends to a list that no longer holds the old wait, which is why one wait, not
    // two, is counted afterwards.
    void fireFirst() { pending.takeFirst().second(); }
};

} // namespace

class TestKitRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An id that a QML number holds exactly: decimal digits only, to the last character.
    void decimalIds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "9001" << true;
        // This is 2^53 - 1. Up to here a double tells each whole number from its neighbours; from
        // 2^53 on, the next integer rounds to the same value, so two different ids could become
        // one.
        QTest::newRow("largest exact") << "9007199254740991" << true;
        QTest::newRow("beyond exact") << "9007199254740992" << false;
        // A pattern that ends in $ can match just before a closing line feed, so this row catches
        // a check that stops one character early.
        QTest::newRow("final line feed") << "9001\n" << false;
        QTest::newRow("blank before") << " 9001" << false;
        QTest::newRow("signed") << "-1" << false;
        QTest::newRow("empty") << "" << false;
    }
    void decimalIds() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(BillingTools().decimal(text), accepted);
    }

    void storageSizes_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << Json(0) << "0 B";
        // Below 1024 the value stays in bytes and its fraction is dropped; rounding would show
        // 1024 B, a figure that belongs to the next unit.
        QTest::newRow("fraction cut") << Json(1023.9) << "1023 B";
        QTest::newRow("1 KB") << Json(1024) << "1.0 KB";
        QTest::newRow("1.5 KB") << Json(1536) << "1.5 KB";
        // A number sent as text is read like a number: 1048576 is 1024 * 1024.
        QTest::newRow("text MB") << Json("1048576") << "1.0 MB";
        QTest::newRow("none") << Json(nullptr) << "0 B";
        // Text that does not parse as a number counts as zero, as null does, so a bad reply still
        // gives a printable size.
        QTest::newRow("not a number") << Json("abc") << "0 B";
        // The value is 1024^4. With GB as the last unit it is divided three times and stays at
        // 1024.0.
        QTest::newRow("no unit above GB") << Json(1099511627776LL) << "1024.0 GB";
        // One byte short of 1024^3, so the unit chosen is still MB; the quotient 1023.999999 then
        // rounds up to 1024.0. The unit is not chosen again after rounding.
        QTest::newRow("just below GB") << Json(1073741823) << "1024.0 MB";
    }
    void storageSizes() {
        QFETCH(Json, value);
        QFETCH(QString, text);
        QCOMPARE(storageSize(value), text);
    }

    void readableKeys_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        // A space goes between a small letter and the capital after it, and the capitals are kept:
        // the result is "Quota", not "quota".
        QTest::newRow("camel") << "storageQuotaMb"
                               << "storage Quota Mb";
        QTest::newRow("underscores") << "last_login_at"
                                     << "last login at";
        // The splits fall between a and B and between c and D; B and c stay together because a
        // capital followed by a small letter is no split point.
        QTest::newRow("pairs do not overlap") << "aBcD"
                                              << "a Bc D";
        // The capital A follows the digit 4, not a small letter, so nothing is split.
        QTest::newRow("digits never split") << "ipv4Address"
                                            << "ipv4Address";
        // No capital here comes straight after a small letter, so the whole word stays in one
        // piece.
        QTest::newRow("capitals in a row") << "HTTPStatus"
                                           << "HTTPStatus";
    }
    void readableKeys() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QCOMPARE(readable(key), text);
    }

    void rowsOfAReply_data() {
        QTest::addColumn<Json>("data");
        QTest::addColumn<QString>("key");
        QTest::addColumn<Json>("rows");
        // Entries that are not objects are dropped and the rest keep their order, so callers can
        // read fields from each row without checking its type.
        QTest::newRow("list keeps maps only") << Json::parse(R"([{"a":1},"x",null,{"b":2}])") << QString()
                                              << Json::parse(R"([{"a":1},{"b":2}])");
        // A null under an earlier key does not end the search; the next known key is tried.
        QTest::newRow("null items skipped")
            << Json::parse(R"({"items":null,"rows":[{"a":1}]})") << QString() << Json::parse(R"([{"a":1}])");
        // Here items is present but holds an object. The search stops at it and gives no rows,
        // rather than falling through to the list under rows.
        QTest::newRow("first non-null wins")
            << Json::parse(R"({"items":{"a":1},"rows":[{"a":2}]})") << QString() << Json::array();
        QTest::newRow("later key") << Json::parse(R"({"shares":[{"s":1}]})") << QString()
                                   << Json::parse(R"([{"s":1}])");
        // With a key given, the list under items is ignored although it would be found first in a
        // search without one.
        QTest::newRow("given key only") << Json::parse(R"({"items":[{"a":1}],"rows":[{"r":1}]})") << "rows"
                                        << Json::parse(R"([{"r":1}])");
        QTest::newRow("text") << Json("abc") << QString() << Json::array();
        QTest::newRow("number") << Json(4) << QString() << Json::array();
        QTest::newRow("null") << Json(nullptr) << QString() << Json::array();
    }
    void rowsOfAReply() {
        QFETCH(Json, data);
        QFETCH(QString, key);
        QFETCH(Json, rows);
        // An empty key in the table stands for no key at all, which starts the search through the
        // known names. Dumping both sides makes a failed comparison print readable JSON.
        const auto got = records(data, key.isEmpty() ? std::nullopt : std::optional<QString>(key));
        QCOMPARE(Json(got).dump(), rows.dump());
    }

    void inputChecks_data() {
        QTest::addColumn<InputSpec>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        InputSpec name = InputSpec::text(QStringLiteral("name"), QStringLiteral("Display Name"));
        // Spaces alone count as blank, and the label is put into the message in small letters.
        QTest::newRow("required blank") << name << "   "
                                        << "Enter display name.";
        QTest::newRow("required filled") << name << "x"
                                         << "";
        // The optional flag matters for the first of the rows below: a blank number passes only
        // because nothing is required, while text that is present must still parse.
        InputSpec count = field("count", {"number", "optional"});
        count.label = QStringLiteral("Count");
        QTest::newRow("number blank optional") << count << ""
                                               << "";
        QTest::newRow("number bad") << count << "12a"
                                    << "Enter a number.";
        // Spaces around the number are tolerated and a fraction is accepted.
        QTest::newRow("number decimal") << count << " 1.5 "
                                        << "";
        InputSpec region = field("region", {"choice"});
        region.label = QStringLiteral("Region");
        QTest::newRow("choice none") << region << ""
                                     << "Choose region.";
        // The check asks only whether something is chosen, not whether the key is among the
        // options, so a value no longer offered does not block the form.
        QTest::newRow("choice unknown key passes") << region << "ap"
                                                   << "";
        // A switch without text counts as off, so being required adds no check to it.
        InputSpec toggle = field("on", {"toggle"});
        QTest::newRow("switch never checked") << toggle << ""
                                              << "";
        // Accepting null in the request does not lift the requirement: a required input must be
        // filled even when it is nullable.
        InputSpec nullableRequired = field("note", {"nullable"});
        nullableRequired.label = QStringLiteral("Note");
        QTest::newRow("required nullable blank") << nullableRequired << ""
                                                 << "Enter note.";
    }
    void inputChecks() {
        QFETCH(InputSpec, input);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QCOMPARE(validateInput(input, text), message);
    }

    void choiceShowsItsLabel() {
        InputSpec region = field("region", {"choice"});
        region.label = QStringLiteral("Region");
        QCOMPARE(region.choiceText(QStringLiteral("us")), QStringLiteral("United States"));
        QCOMPARE(region.choiceText(QString()), QStringLiteral("Choose region"));
        // An unknown key is shown as if nothing were chosen, yet validateInput lets it pass and
        // the request body still sends it.
        QCOMPARE(region.choiceText(QStringLiteral("ap")), QStringLiteral("Choose region"));
    }

    // Each row pairs inputs with typed texts and default values and gives the exact body expected.
    // The rows fix both what is sent for a blank and the order of writing: defaults first, then
    // the impact flag, then the inputs.
    void requestBodies_data() {
        QTest::addColumn<QList<InputSpec>>("fields");
        QTest::addColumn<QStringList>("texts"); // key=value pairs
        QTest::addColumn<Json>("defaults");
        QTest::addColumn<bool>("impact");
        QTest::addColumn<QString>("body");
        const Json noDefaults = Json::object();
        // The inputs are listed as b then a and appear in that order, so the body follows the list
        // and not the alphabet. The text " x " is also trimmed on the way.
        QTest::newRow("defaults, impact, then fields")
            << QList<InputSpec>{field("b"), field("a")} << QStringList{"b= x ", "a=y"}
            << Json::parse(R"({"z":1,"kind":"db"})") << true
            << R"({"z":1,"kind":"db","acceptedImpact":true,"b":"x","a":"y"})";
        // A blank optional input writes nothing, so the default put there earlier survives instead
        // of being overwritten by an empty text.
        QTest::newRow("optional blank keeps its default")
            << QList<InputSpec>{field("plan", {"optional"})} << QStringList{"plan="}
            << Json::parse(R"({"plan":"basic"})") << false << R"({"plan":"basic"})";
        QTest::newRow("optional blank without default is absent")
            << QList<InputSpec>{field("plan", {"optional"})} << QStringList{"plan=  "} << noDefaults << false
            << "{}";
        // The ordered object keeps a key's position when its value is replaced, so plan stays
        // ahead of x.
        QTest::newRow("a field replaces a default in its place")
            << QList<InputSpec>{field("plan")} << QStringList{"plan=pro"}
            << Json::parse(R"({"plan":"basic","x":2})") << false << R"({"plan":"pro","x":2})";
        // The impact flag is written as true first and the input then overwrites the same key with
        // false. Writing the flag last would turn the user's choice around.
        QTest::newRow("a field named acceptedImpact wins")
            << QList<InputSpec>{field("acceptedImpact", {"toggle"})} << QStringList{"acceptedImpact=false"}
            << noDefaults << true << R"({"acceptedImpact":false})";
        // Whole numbers stay integers and are not sent as 42.0 or -7.0; only text with a fraction
        // gives a decimal.
        QTest::newRow("numbers") << QList<InputSpec>{field("n", {"number"}), field("d", {"number"}),
                                                     field("e", {"number"})}
                                 << QStringList{"n= 42 ", "d=1.5", "e=-7"} << noDefaults << false
                                 << R"({"n":42,"d":1.5,"e":-7})";
        // The text is split at commas, each part is trimmed and empty parts are dropped, so "a,
        // ,b," gives two items. A blank optional list is sent as [] and not left out, unlike plain
        // text.
        QTest::newRow("lists") << QList<InputSpec>{field("l", {"list"}), field("m", {"list", "optional"})}
                               << QStringList{"l=a, ,b,", "m="} << noDefaults << false
                               << R"({"l":["a","b"],"m":[]})";
        // A blank nullable input sends an explicit null where a plain optional one would be
        // absent, so the receiver can tell clearing a value from not mentioning it.
        QTest::newRow("nullable") << QList<InputSpec>{field("x", {"nullable", "optional"}),
                                                      field("y", {"nullable"})}
                                  << QStringList{"x=", "y= v"} << noDefaults << false
                                  << R"({"x":null,"y":"v"})";
        // Only the text true switches on; any other text here, such as yes, gives false. Being
        // optional does not leave a switch out of the body.
        QTest::newRow("switches always sent")
            << QList<InputSpec>{field("on", {"toggle", "optional"}), field("off", {"toggle"}),
                                field("odd", {"toggle"})}
            << QStringList{"on=true", "off=false", "odd=yes"} << noDefaults << false
            << R"({"on":true,"off":false,"odd":false})";
        // No text is given for this key, so the input's initial value "ap" is used, and it is sent
        // although it is not among the options.
        QTest::newRow("choice sends its key, even an unknown one")
            << QList<InputSpec>{field("region", {"choice"}, "ap")} << QStringList{} << noDefaults << false
            << R"({"region":"ap"})";
        // Both inputs read the text 5. The first writes it as a string and the second replaces it
        // with a number, so the body holds 5 without quotes.
        QTest::newRow("shared key: last input writes")
            << QList<InputSpec>{field("k"), field("k", {"number"})} << QStringList{"k=5"} << noDefaults
            << false << R"({"k":5})";
    }
    void requestBodies() {
        QFETCH(QList<InputSpec>, fields);
        QFETCH(QStringList, texts);
        QFETCH(Json, defaults);
        QFETCH(bool, impact);
        QFETCH(QString, body);
        QHash<QString, QString> byKey;
        // Splits at the first equals sign only, so a value may contain further ones. "plan="
        // stores an empty text, which is not the same as a key that is absent: an absent one falls
        // back to the initial value.
        for (const QString& t : texts)
            byKey.insert(t.section(QLatin1Char('='), 0, 0), t.section(QLatin1Char('='), 1));
        QCOMPARE(QString::fromStdString(buildApiFormBody(fields, byKey, defaults, impact).dump()), body);
    }

    // The rule applied depends on the field's label, so the rows vary the label's case and wording
    // as well as the text. How strictly a label must match differs from rule to rule.
    void recordFormChecks_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("blank") << "Name"
                               << "  "
                               << "Name is required";
        // The address is checked as typed, without trimming, while a port with spaces around it
        // passes further down. Trimming both alike would change this outcome.
        QTest::newRow("email with a space before") << "Email"
                                                   << " a@b.co"
                                                   << "Enter a valid email";
        QTest::newRow("email") << "Email"
                               << "a@b.co"
                               << "";
        // As with ids, the check must reach the last character; a pattern that matches before a
        // closing line feed would accept this address.
        QTest::newRow("email with a line feed after") << "Email"
                                                      << "a@b.co\n"
                                                      << "Enter a valid email";
        // The word email anywhere in the label, in small letters too, brings in the address check.
        QTest::newRow("lower-case label with email") << "Backup email"
                                                     << "nope"
                                                     << "Enter a valid email";
        QTest::newRow("domain") << "Domain"
                                << "example.org"
                                << "";
        QTest::newRow("domain bad") << "Domain"
                                    << "-x.org"
                                    << "Enter a domain such as example.com";
        // Only the label "Domain" with its capital brings in the domain check, so this text passes
        // under "domain".
        QTest::newRow("domain is exact") << "domain"
                                         << "whatever"
                                         << "";
        // The port label matches in any mix of capitals tried here. With 65536 below, this row
        // marks both ends of the range just outside 1 to 65535.
        QTest::newRow("port 0") << "Port"
                                << "0"
                                << "Enter a port from 1 to 65535";
        QTest::newRow("port 65536") << "port"
                                    << "65536"
                                    << "Enter a port from 1 to 65535";
        QTest::newRow("port abc") << "PORT"
                                  << "abc"
                                  << "Enter a port from 1 to 65535";
        QTest::newRow("port 443") << "Port"
                                  << " 443 "
                                  << "";
        // Seven characters fail and eight pass, which fixes the limit exactly.
        QTest::newRow("password 7") << "Password"
                                    << "1234567"
                                    << "Use at least 8 characters";
        QTest::newRow("password 8") << "Password"
                                    << "12345678"
                                    << "";
        // The length rule belongs to the label "Password" alone; a label that merely contains the
        // word gets only the blank check.
        QTest::newRow("new password unchecked") << "New password"
                                                << "1"
                                                << "";
        // A digit may not come first, though it may follow, as "_a9" shows with its leading
        // underscore.
        QTest::newRow("key") << "Key"
                             << "9lives"
                             << "Use letters, numbers and underscores";
        QTest::newRow("key ok") << "Key"
                                << "_a9"
                                << "";
        QTest::newRow("file a/b") << "File name"
                                  << "a/b"
                                  << "Use a name without path separators";
        // The escape stands for a single backslash, so both kinds of path separator are refused
        // whatever the platform.
        QTest::newRow("file a\\b") << "File name"
                                   << "a\\b"
                                   << "Use a name without path separators";
        // "." and ".." hold no separator but name the current and the parent folder, so they need
        // a rule of their own. A dot inside a name, as in a.b, stays allowed.
        QTest::newRow("folder .") << "Folder name"
                                  << "."
                                  << "Use a name without path separators";
        QTest::newRow("folder ..") << "Folder name"
                                   << ".."
                                   << "Use a name without path separators";
        QTest::newRow("file a.b") << "File name"
                                  << "a.b"
                                  << "";
    }
    void recordFormChecks() {
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFETCH(QString, message);
        FormFieldSpec f;
        f.label = label;
        f.required = false; // every field is required whatever this says
        QCOMPARE(validateFormField(f, text), message);
    }

    void recordFormWidthAndResult() {
        // Makes n fields labelled F0, F1 and so on; only the first can be multiline, which is
        // enough to show that one such field widens the form.
        auto fields = [](int n, bool multiline) {
            QList<FormFieldSpec> list;
            for (int i = 0; i < n; ++i) {
                FormFieldSpec f;
                f.label = QStringLiteral("F%1").arg(i);
                f.multiline = multiline && i == 0;
                list << f;
            }
            return list;
        };
        // Six short fields give the medium width and five the small one, while a multiline field
        // gives the medium width with only two.
        QCOMPARE(recordFormWidth(fields(6, false)), QStringLiteral("md"));
        QCOMPARE(recordFormWidth(fields(2, true)), QStringLiteral("md"));
        QCOMPARE(recordFormWidth(fields(5, false)), QStringLiteral("sm"));
        // F1 has no text in the map but still appears in the result, with an empty value. The
        // pairs follow the order of the fields, and the text is trimmed to "Main".
        const auto result =
            recordFormResult(fields(2, false), {{QStringLiteral("F0"), QStringLiteral("  Main  ")}});
        QCOMPARE(result, (QList<QPair<QString, QString>>{{QStringLiteral("F0"), QStringLiteral("Main")},
                                                         {QStringLiteral("F1"), QString()}}));
    }

    void collectionRows_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("sort");
        QTest::addColumn<QStringList>("order");
        // Capitals do not affect the order: compared by character code, Zed would come before
        // beta. The entry marked as first group leads whatever its name.
        QTest::newRow("name") << ""
                              << "name" << QStringList{"docs", "Alpha", "beta", "Zed"};
        QTest::newRow("unknown sort is name") << ""
                                              << "other" << QStringList{"docs", "Alpha", "beta", "Zed"};
        // Reversing the names does not move docs to another place; the first group is kept apart
        // from the direction of the sort.
        QTest::newRow("name-desc in lower case")
            << ""
            << "name-desc" << QStringList{"docs", "Zed", "beta", "Alpha"};
        // The largest comes first: beta with 5e9, then Zed with 10, then Alpha with 1. docs has
        // size 0 and still leads. A size of 5e9 does not fit in 32 bits.
        QTest::newRow("size keeps folders first") << ""
                                                  << "size" << QStringList{"docs", "beta", "Zed", "Alpha"};
        QTest::newRow("query in capitals finds meta") << "PDF"
                                                      << "name" << QStringList{"beta"};
        // No entry has a space in its name, detail or meta, yet a lone space hides nothing.
        QTest::newRow("one space matches all") << " "
                                               << "name" << QStringList{"docs", "Alpha", "beta", "Zed"};
        // The leading space stays part of the query, so " beta" finds nothing although beta is
        // there.
        QTest::newRow("untrimmed query") << " beta"
                                         << "name" << QStringList{};
        QTest::newRow("detail searched") << "team"
                                         << "name" << QStringList{"Alpha"};
    }
    void collectionRows() {
        QFETCH(QString, query);
        QFETCH(QString, sort);
        QFETCH(QStringList, order);
        const QList<CollectionEntry> entries = {entry("Zed", "", "", 10), entry("beta", "", "pdf", 5e9),
                                                entry("Alpha", "team", "", 1),
                                                entry("docs", "", "", 0, true)};
        QCOMPARE(names(visibleCollectionRows(entries, query, sort)), order);
    }

    void collectionModel() {
        CollectionListModel model;
        // The tester watches the model's signals and rechecks its structure on each change,
        // reporting a broken insert or remove as a failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setProperty("emptyTitle", QStringLiteral("No files"));
        model.setProperty("emptyMessage", QStringLiteral("Upload one."));
        QCOMPARE(model.countText(), QStringLiteral("0 items"));
        QCOMPARE(model.shownEmptyTitle(), QStringLiteral("No files"));
        QList<CollectionEntry> entries = {entry("a.txt", "", "2 KB"), entry("b.txt", "", "1 KB")};
        int opened = 0;
        // Only the second entry gets a callback, so the count rises only if a click on a filtered
        // row reaches the right entry.
        entries[1].onOpen = [&opened] { ++opened; };
        model.setEntries(entries);
        QCOMPARE(model.countText(), QStringLiteral("2 items"));
        // Neither entry has a detail, so that column is absent, while both carry a meta text.
        QVERIFY(!model.hasDetailColumn());
        QVERIFY(model.hasMetaColumn());
        model.setQuery(QStringLiteral("B.T"));
        QCOMPARE(model.countText(), QStringLiteral("1 item"));
        // With no detail to show, the subtitle takes the meta text.
        QCOMPARE(model.data(model.index(0), CollectionListModel::SubtitleRole).toString(),
                 QStringLiteral("1 KB"));
        QSignalSpy spy(&model, &CollectionListModel::opened);
        // The argument is a row among the visible ones. With the query in force row 0 is b.txt,
        // the second entry; both its callback and the signal must fire.
        model.open(0);
        QCOMPARE(opened, 1);
        QCOMPARE(spy.first().first().toString(), QStringLiteral("b.txt"));
        model.setQuery(QStringLiteral("zzz"));
        QCOMPARE(model.countText(), QStringLiteral("0 items"));
        // While a query hides everything, the model gives its own wording in place of the title
        // and message set above, since the collection itself is not empty.
        QCOMPARE(model.shownEmptyTitle(), QStringLiteral("No matching items"));
        QCOMPARE(model.shownEmptyMessage(), QStringLiteral("Try another name or clear your search."));
        // The columns exist over all entries, not the visible ones.
        QVERIFY(model.hasMetaColumn());
        // The order is changed while no row is visible and must still hold when the query is
        // cleared: b.txt then comes before a.txt.
        model.setSort(QStringLiteral("name-desc"));
        model.setQuery(QString());
        QCOMPARE(model.data(model.index(0), CollectionListModel::NameRole).toString(),
                 QStringLiteral("b.txt"));
        // Typing only removes and inserts rows: a row that stays keeps its delegate.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // Points at a.txt, second in descending order. Filtering removes b.txt above it, so it
        // moves to row 0, and clearing the query puts b.txt back and moves it to row 1. A model
        // reset would make this index invalid.
        const QPersistentModelIndex kept(model.index(1));
        model.setQuery(QStringLiteral("a."));
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(kept.isValid());
        QCOMPARE(kept.row(), 0);
        model.setQuery(QString());
        QCOMPARE(kept.row(), 1);
        QCOMPARE(resets.size(), 0);
    }

    void cardPairing_data() {
        using K = kitlayout::ChildKind;
        QTest::addColumn<QList<kitlayout::ChildKind>>("kinds");
        QTest::addColumn<bool>("pairCards");
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("groups"); // first+count, "*" when paired
        // 720 is the narrowest width that pairs, as the next row shows by falling apart at 719.
        // "0+3*" reads as three children from index 0, laid out as one paired group.
        QTest::newRow("three sections wide")
            << QList<K>{K::Section, K::Section, K::Section} << false << 720.0 << "0+3*";
        QTest::newRow("three sections narrow")
            << QList<K>{K::Section, K::Section, K::Section} << false << 719.0 << "0+1 1+1 2+1";
        // Without pairCards a plain card stands alone and also separates its neighbours, so each
        // section is left without a partner despite the width.
        QTest::newRow("plain card breaks runs")
            << QList<K>{K::Section, K::PlainCard, K::Section} << false << 900.0 << "0+1 1+1 2+1";
        QTest::newRow("plain cards pair when asked")
            << QList<K>{K::Section, K::PlainCard, K::Section} << true << 900.0 << "0+3*";
        // A run of one section is not marked as paired, since there is nothing to set beside it.
        QTest::newRow("single section between others")
            << QList<K>{K::Other, K::Section, K::Other} << false << 900.0 << "0+1 1+1 2+1";
        // Children 0 and 1 pair, child 2 stands alone, and 3 and 4 pair. The groups cover the
        // children in order without gaps or overlap.
        QTest::newRow("two runs") << QList<K>{K::Section, K::Section, K::Other, K::Section, K::Section}
                                  << false << 900.0 << "0+2* 2+1 3+2*";
    }
    void cardPairing() {
        QFETCH(QList<kitlayout::ChildKind>, kinds);
        QFETCH(bool, pairCards);
        QFETCH(double, width);
        QFETCH(QString, groups);
        QStringList got;
        for (const auto& g : kitlayout::pairChildren(kinds, pairCards, width))
            got << QStringLiteral("%1+%2%3").arg(g.first).arg(g.count).arg(g.paired ? QStringLiteral("*")
                                                                                    : QString());
        QCOMPARE(got.join(QLatin1Char(' ')), groups);
    }

    void widths() {
        // Each pair at 599 and 600 fixes the step exactly: the smaller padding holds up to 599 and
        // the next one starts at 600.
        QCOMPARE(kitlayout::pageSidePadding(599), 16);
        QCOMPARE(kitlayout::pageSidePadding(600), 24);
        QCOMPARE(kitlayout::pageSidePadding(1000), 32);
        QCOMPARE(kitlayout::pageTopPadding(599), 20);
        QCOMPARE(kitlayout::pageTopPadding(600), 28);
        // Two boxes of 300 with a gap of 16 need 616, so 615 leaves room for one column only.
        QCOMPARE(kitlayout::responsiveColumns(615, 300, 3), 1);
        QCOMPARE(kitlayout::responsiveColumns(616, 300, 3), 2);
        QCOMPARE(kitlayout::responsiveBoxWidth(616, 2), 300.0);
        // Three boxes need 3 * 300 + 2 * 16 = 932.
        QCOMPARE(kitlayout::responsiveColumns(932, 300, 3), 3);
        QCOMPARE(kitlayout::responsiveBoxWidth(932, 3), 300.0);
        // Width beyond the minimum is shared out: the two gaps take 32 of 1000 and each box gets a
        // third of the remaining 968.
        QCOMPARE(kitlayout::responsiveBoxWidth(1000, 3), (1000 - 32) / 3.0);
        // Six boxes of 300 would fit here, but the last argument caps the columns at 3.
        QCOMPARE(kitlayout::responsiveColumns(2000, 300, 3), 3);
        QVERIFY(!kitlayout::collectionTableMode(759, 1));
        // Both limits are met exactly here. One unit less width, or 1.6 as the second argument
        // even at width 800, turns the table off.
        QVERIFY(kitlayout::collectionTableMode(760, 1.5));
        QVERIFY(!kitlayout::collectionTableMode(800, 1.6));
        // From 680 two inputs share a row: (680 - 16) / 2 = 332. One unit narrower, or with the
        // flag set at any width tried here, an input takes the full width.
        QCOMPARE(kitlayout::formInputWidth(680, false), 332.0);
        QCOMPARE(kitlayout::formInputWidth(679, false), 679.0);
        QCOMPARE(kitlayout::formInputWidth(900, true), 900.0);
    }

    void badgeColours_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("amber");
        QTest::newRow("Running") << "Running" << false;
        QTest::newRow("Active") << "Active" << false;
        QTest::newRow("unknown") << "Whatever" << false;
        // The status is matched with its capitals, so "pending" is treated like an unknown word
        // and gets the green of a healthy state rather than amber.
        QTest::newRow("lower case pending") << "pending" << false;
        QTest::newRow("Pending") << "Pending" << true;
        QTest::newRow("Stopped") << "Stopped" << true;
        QTest::newRow("Needs verification") << "Needs verification" << true;
        QTest::newRow("Failed") << "Failed" << true;
    }
    void badgeColours() {
        QFETCH(QString, status);
        QFETCH(bool, amber);
        QCOMPARE(kitlayout::statusBadgeColor(status),
                 amber ? QColor(0xB8, 0x82, 0x26) : QColor(0x21, 0xA6, 0x75));
    }

    void feedbackIsQueued() {
        FakeScheduler timer;
        FeedbackQueue queue(timer.get());
        QSignalSpy spy(&queue, &FeedbackQueue::currentChanged);
        queue.show(QStringLiteral("One"));
        queue.show(QStringLiteral("Two"));
        QCOMPARE(queue.current(), QStringLiteral("One"));
        // The second message waits without a timer of its own. A timer started for it now would
        // run during the first message and cut its time on screen short.
        QCOMPARE(timer.pending.size(), 1);
        QCOMPARE(timer.pending.first().first, std::chrono::milliseconds(4000));
        timer.fireFirst();
        // The expiry of the first message brings up the second and starts a fresh wait of the full
        // 4000 ms for it.
        QCOMPARE(queue.current(), QStringLiteral("Two"));
        QCOMPARE(timer.pending.size(), 1);
        QCOMPARE(timer.pending.first().first, std::chrono::milliseconds(4000));
        timer.fireFirst();
        QCOMPARE(queue.current(), QString());
        QVERIFY(timer.pending.isEmpty());
        // After the queue has run empty, the next message must appear at once; a queue that still
        // thought itself busy would hold it back.
        queue.show(QStringLiteral("Three"));
        QCOMPARE(queue.current(), QStringLiteral("Three"));
    }

    // The expected text is a flattened node: its kind, a colon, then label=value parts joined by
    // |. Braces hold a nested group and square brackets an element of a list. A node without items
    // shows its message instead.
    void recordViews_data() {
        QTest::addColumn<Json>("data");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text") << Json("hello") << "none:No data available.";
        QTest::newRow("number") << Json(5) << "none:No data available.";
        // A key the view does not know is not displayed at all; the reply gives only the general
        // message, and neither the name secret nor its value appears.
        QTest::newRow("unknown keys only") << Json::parse(R"({"secret":1})") << "map:No summary available.";
        QTest::newRow("empty list") << Json::array() << "list:Nothing here yet.";
        // displayName is left out because name is present, and the name comes before the status
        // although the reply has them the other way round.
        QTest::newRow("name wins over displayName, table order")
            << Json::parse(R"({"status":"Running","displayName":"D","name":"N"})")
            << "map:Name=N|Status=Running";
        // The amount is in hundredths, so 12345 becomes 123.45, and the currency code picks the
        // sign in front of it.
        QTest::newRow("money with currency")
            << Json::parse(R"({"totalMinor":12345,"currency":"INR"})") << "map:Currency=INR|Total=₹123.45";
        QTest::newRow("nested records")
            << Json::parse(R"({"name":"A","databases":[{"name":"db1"},{"name":"db2"}]})")
            << "map:Name=A|Databases{list:[map:Name=db1][map:Name=db2]}";
        QTest::newRow("booleans") << Json::parse(R"({"isActive":true})") << "map:Active=Yes";
    }
    void recordViews() {
        QFETCH(Json, data);
        QFETCH(QString, shown);
        // A std::function with a name is needed because the lambda calls itself for nested nodes.
        // Elements of a list are nodes themselves, while a group wraps its node beside a label.
        std::function<QString(const QVariantMap&)> flat = [&](const QVariantMap& node) -> QString {
            const QString kind = node.value(QStringLiteral("kind")).toString();
            const QVariantList items = node.value(QStringLiteral("items")).toList();
            if (items.isEmpty())
                return kind + QLatin1Char(':') + node.value(QStringLiteral("text")).toString();
            QStringList parts;
            for (const QVariant& v : items) {
                const QVariantMap item = v.toMap();
                if (kind == QStringLiteral("list"))
                    parts << QLatin1Char('[') + flat(item) + QLatin1Char(']');
                else if (item.value(QStringLiteral("group")).toBool())
                    parts << item.value(QStringLiteral("label")).toString() + QLatin1Char('{') +
                                 flat(item.value(QStringLiteral("node")).toMap()) + QLatin1Char('}');
                else
                    parts << item.value(QStringLiteral("label")).toString() + QLatin1Char('=') +
                                 item.value(QStringLiteral("value")).toString();
            }
            // List elements already stand in brackets, so they are joined without a separator.
            return kind + QLatin1Char(':') +
                   parts.join(kind == QStringLiteral("list") ? QString() : QStringLiteral("|"));
        };
        QCOMPARE(flat(dataDetailsNode(data)), shown);

        // What the view shows: the same through the items model of each node.
        std::function<QString(const QVariantMap&)> shownByModel = [&](const QVariantMap& node) -> QString {
            // A new model is made at each level of the recursion, because the outer one is still
            // being read while its children are shown.
            DetailItemsModel model;
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            model.setNode(node);
            const QString kind = node.value(QStringLiteral("kind")).toString();
            if (model.count() == 0)
                return kind + QLatin1Char(':') + node.value(QStringLiteral("text")).toString();
            QStringList parts;
            for (int row = 0; row < model.rowCount(); ++row) {
                const QModelIndex i = model.index(row);
                const auto role = [&](DetailItemsModel::Role r) { return model.data(i, r); };
                // The nested node comes through the same role for list elements and groups; only a
                // plain entry is read through its value.
                if (kind == QStringLiteral("list"))
                    parts << QLatin1Char('[') + shownByModel(role(DetailItemsModel::NodeRole).toMap()) +
                                 QLatin1Char(']');
                else if (role(DetailItemsModel::GroupRole).toBool())
                    parts << role(DetailItemsModel::LabelRole).toString() + QLatin1Char('{') +
                                 shownByModel(role(DetailItemsModel::NodeRole).toMap()) + QLatin1Char('}');
                else
                    parts << role(DetailItemsModel::LabelRole).toString() + QLatin1Char('=') +
                                 role(DetailItemsModel::ValueRole).toString();
            }
            return kind + QLatin1Char(':') +
                   parts.join(kind == QStringLiteral("list") ? QString() : QStringLiteral("|"));
        };
        // Comparing with the same expected text as above proves that no label, value or nesting is
        // lost or reordered between the node and its model.
        QCOMPARE(shownByModel(dataDetailsNode(data)), shown);
    }

    void previewStateText() {
        PreviewStateStore store(nullptr);
        // A new store is ready before anything is set, and the text is the type's name, a dot and
        // the state in small letters.
        QCOMPARE(store.text(), QStringLiteral("PreviewState.ready"));
        store.setState(PreviewStateStore::State::Offline);
        QCOMPARE(store.text(), QStringLiteral("PreviewState.offline"));
        // The state was offline just before, so this shows that reset really goes back to the
        // starting state.
        store.reset();
        QCOMPARE(store.state(), PreviewStateStore::State::Ready);
    }
};

CR_TEST_MAIN(TestKitRules)
#include "tst_kit_rules.moc"
