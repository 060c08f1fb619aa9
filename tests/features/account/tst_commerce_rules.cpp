// Money texts from minor units, quote sums, product titles, the checkout link rule and the provider
// choice: tables of the cases that matter, edge cases included.
#include "core/api/api_failure.h"
#include "kit/billing_workflows.h"
#include "features/account/native_commerce.h"
#include "test_support.h"

#include <QtTest>

using namespace cr;

namespace {
// Gives providerChoice() its JSON from raw string literals. The table tests hold their JSON in
// QString columns and go through toStdString() instead.
Json j(const char* text) {
    return Json::parse(text);
}
} // namespace

// Each slot ending in _data fills a table, and Qt Test runs the slot of the same name without that
// ending once for each row. QFETCH finds a column by its name and exact type, so renaming or
// retyping one means changing both slots. The rows share no state and may be added or reordered
// freely.
class TestCommerceRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The workspace id in a commerce body: only a number's own decimal text, to its last character.
    void workspaceNumbers_data() {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<qint64>("number"); // -1: refused
        QTest::newRow("seeded") << "1001" << qint64(1001);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("eighteen digits") << "999999999999999999" << qint64(999999999999999999);
        // In many regular expression dialects $ also matches just before a final line feed, so a
        // pattern anchored that way would let this text through. The row holds the check to the
        // true end of the text.
        QTest::newRow("final line feed") << "1001\n" << qint64(-1);
        QTest::newRow("leading line feed") << "\n1001" << qint64(-1);
        // "007" would read as 7, whose own decimal text is "7", so the text does not survive the
        // round trip and is refused.
        QTest::newRow("leading zeros") << "007" << qint64(-1);
        QTest::newRow("signed") << "-1" << qint64(-1);
        QTest::newRow("blank around") << " 1001" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        // This value would still fit in a qint64. The limit is one of length, eighteen digits at
        // most, so no accepted text can overflow.
        QTest::newRow("nineteen digits") << "1000000000000000000" << qint64(-1);
    }
    void workspaceNumbers() {
        QFETCH(QString, workspace);
        QFETCH(qint64, number);
        // A refusal comes back as an empty optional, which value_or() turns into the -1 of the
        // table.
        QCOMPARE(workspaceNumber(workspace).value_or(-1), number);
    }

    // An amount is a whole number of minor units, and the exponent says how many of its digits
    // stand after the point: 12345 with exponent 3 is 12.345. Without a currency or exponent, INR
    // and 2 apply.
    void price_data() {
        QTest::addColumn<QString>("money");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing") << "{}" << "totalMinor" << "INR 0.00";
        QTest::newRow("defaults") << R"({"totalMinor":250})" << "totalMinor" << "INR 2.50";
        // With exponent 0 there is no decimal point at all, so 5 shows as "USD 5" and not "USD 5."
        // or "USD 5.00".
        QTest::newRow("exponent 0") << R"({"amountMinor":5,"currency":"USD","exponent":0})" << "amountMinor" << "USD 5";
        QTest::newRow("exponent 3") << R"({"amountMinor":12345,"exponent":3})" << "amountMinor" << "INR 12.345";
        QTest::newRow("exponent 0 large") << R"({"amountMinor":12345,"exponent":0})" << "amountMinor" << "INR 12345";
        // The exponent is cut and not rounded: 2.9 counts as 2, giving 123.45, where 3 would give
        // 12.345.
        QTest::newRow("whole part of exponent") << R"({"amountMinor":12345,"exponent":2.9})" << "amountMinor" << "INR 123.45";
        // A filled display object replaces the outer values altogether. The outer exponent 3 is
        // not carried over either: 250 shows as 2.50 by the default exponent, not as 0.250.
        QTest::newRow("display wins") << R"({"currency":"INR","exponent":3,"subtotalMinor":9,"display":{"currency":"EUR","subtotalMinor":250}})"
                                      << "subtotalMinor" << "EUR 2.50";
        QTest::newRow("empty display ignored") << R"({"currency":"USD","subtotalMinor":250,"display":{}})" << "subtotalMinor" << "USD 2.50";
        QTest::newRow("display not an object") << R"({"subtotalMinor":250,"display":[1]})" << "subtotalMinor" << "INR 2.50";
        // Amounts with fewer digits than the exponent are padded with zeros, so 7 at three
        // decimals becomes 0.007.
        QTest::newRow("small amounts pad") << R"({"a":7,"exponent":3})" << "a" << "INR 0.007";
        QTest::newRow("negative") << R"({"a":-250})" << "a" << "INR -2.50";
        // A double holds whole numbers exactly only up to 2^53, about 9.007e15. This amount is
        // larger, so dividing it by 100 in floating point would lose its last digits.
        QTest::newRow("no float error") << R"({"a":900000000000000123})" << "a" << "INR 9000000000000001.23";
        QTest::newRow("int64 max") << R"({"a":9223372036854775807,"exponent":3})" << "a" << "INR 9223372036854775.807";
        // The smallest 64-bit value has no positive counterpart: negating it as a qint64
        // overflows. The formatting must take its magnitude another way.
        QTest::newRow("int64 min") << R"({"a":-9223372036854775808})" << "a" << "INR -92233720368547758.08";
        QTest::newRow("exponent 4 unavailable") << R"({"a":12345,"exponent":4})" << "a" << "Price unavailable";
        QTest::newRow("exponent -1 unavailable") << R"({"a":12345,"exponent":-1})" << "a" << "Price unavailable";
        // Converting a double this large to an integer type is undefined in C++, so the range has
        // to be checked before the cast.
        QTest::newRow("huge exponent unavailable") << R"({"a":1,"exponent":1e300})" << "a" << "Price unavailable";
        QTest::newRow("text exponent unavailable") << R"({"a":1,"exponent":"2"})" << "a" << "Price unavailable";
        // A value of the wrong type makes the price unavailable, while an absent or null amount
        // counts as 0. A number in quotes is not read as a number.
        QTest::newRow("text amount unavailable") << R"({"a":"250"})" << "a" << "Price unavailable";
        // This is 2^64 - 1. Read as a signed 64-bit value it would wrap to -1 and show as a price
        // of -0.01.
        QTest::newRow("amount beyond 64 bits") << R"({"a":18446744073709551615})" << "a" << "Price unavailable";
        QTest::newRow("null amount counts 0") << R"({"a":null,"currency":"USD"})" << "a" << "USD 0.00";
        QTest::newRow("not a map") << "[1,2]" << "a" << "INR 0.00";
    }
    void price() {
        QFETCH(QString, money);
        QFETCH(QString, key);
        QFETCH(QString, shown);
        QCOMPARE(commercePrice(Json::parse(money.toStdString()), key), shown);
    }

    // commerceMoney() takes the bare value and not a map with a key. It is also more lenient than
    // commercePrice(): a text counts as 0 here, where the other reports the price as unavailable.
    void money_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("250") << "250" << "INR 2.50";
        QTest::newRow("null") << "null" << "INR 0.00";
        QTest::newRow("text") << R"("250")" << "INR 0.00";
        QTest::newRow("large") << "123456789012345678" << "INR 1234567890123456.78";
        // The fraction of a minor unit is cut before formatting: 99.9 becomes 99 and shows as
        // 0.99, while rounding would show 1.00.
        QTest::newRow("fraction dropped") << "99.9" << "INR 0.99";
    }
    void money() {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QCOMPARE(commerceMoney(Json::parse(value.toStdString())), shown);
    }

    void summary_data() {
        QTest::addColumn<QString>("quotes");
        QTest::addColumn<QString>("result"); // the summary, or the failure's message
        // With no quotes the three sums are left out altogether. As soon as there is one quote,
        // all three appear, even when they are 0.
        QTest::newRow("none") << "[]" << R"({"currency":"INR","exponent":2})";
        // The absent currency counts as INR, so the two quotes agree. 50.7 is cut to 50 before it
        // is added: 100 + 50 = 150. The absent tax counts as 0, which leaves 18, and the total is
        // 118 + 50 = 168.
        QTest::newRow("INR and absent currency")
            << R"([{"currency":"INR","subtotalMinor":100,"taxMinor":18,"totalMinor":118},{"subtotalMinor":50.7,"totalMinor":50}])"
            << R"({"currency":"INR","exponent":2,"subtotalMinor":150,"taxMinor":18,"totalMinor":168})";
        // Currencies are compared as displayed. The first quote is INR outside but USD in its
        // display object, so it matches the second, and 5 + 7 = 12.
        QTest::newRow("display maps") << R"([{"currency":"INR","display":{"currency":"USD","totalMinor":5}},{"currency":"USD","totalMinor":7}])"
                                      << R"({"currency":"USD","exponent":2,"subtotalMinor":0,"taxMinor":0,"totalMinor":12})";
        // 2^62 plus 2^62 - 1 is 2^63 - 1, the largest qint64, so this sum just fits. Added as
        // doubles it would be rounded.
        QTest::newRow("large sums stay exact") << R"([{"totalMinor":4611686018427387904},{"totalMinor":4611686018427387903}])"
                                               << R"({"currency":"INR","exponent":2,"subtotalMinor":0,"taxMinor":0,"totalMinor":9223372036854775807})";
        QTest::newRow("USD among INR") << R"([{"currency":"INR"},{"currency":"USD"},{"currency":"INR"}])"
                                       << QString(commercetext::mixedCurrencies);
        QTest::newRow("exponent 3 among 2") << R"([{"exponent":2},{"exponent":3}])" << QString(commercetext::mixedCurrencies);
        // The exponents are cut to whole numbers before they are compared, so 2.5 agrees with 2
        // and the summary carries 2.
        QTest::newRow("exponent 2.5 equals 2") << R"([{"exponent":2,"totalMinor":1},{"exponent":2.5,"totalMinor":1}])"
                                               << R"({"currency":"INR","exponent":2,"subtotalMinor":0,"taxMinor":0,"totalMinor":2})";
        // 7 also differs from the first quote's exponent, yet the message is not the one for mixed
        // currencies: an exponent out of range takes precedence over a mismatch.
        QTest::newRow("exponent 7 unavailable") << R"([{"totalMinor":1},{"exponent":7,"totalMinor":1}])"
                                                << QString(commercetext::sumUnavailable);
        QTest::newRow("unreadable amount") << R"([{"totalMinor":"5"}])" << QString(commercetext::sumUnavailable);
        // The largest qint64 plus 1 does not fit. The whole summary fails instead of wrapping to a
        // negative tax.
        QTest::newRow("overflow") << R"([{"taxMinor":9223372036854775807},{"taxMinor":1}])" << QString(commercetext::sumUnavailable);
    }
    // The result column serves both outcomes. If a sum is returned where a failure was expected,
    // parsing the message as JSON throws; if a failure comes where a sum was expected, its message
    // differs from the JSON text. Either way the row fails.
    void summary() {
        QFETCH(QString, quotes);
        QFETCH(QString, result);
        std::vector<Json> list;
        for (const Json& q : Json::parse(quotes.toStdString()))
            list.push_back(q);
        try {
            const Json sum = commerceSummary(list);
            // Parsing and dumping the expected text only evens out its spacing. Json keeps its
            // keys in the order of insertion, so the order of the keys is compared too.
            QCOMPARE(QString::fromStdString(sum.dump()), QString::fromStdString(Json::parse(result.toStdString()).dump()));
        } catch (const ApiFailure& f) {
            QCOMPARE(f.message(), result);
            // The refusal is made locally from the list of quotes, so there is no HTTP status to
            // report.
            QCOMPARE(f.status(), 0);
        }
    }

    void labels_data() {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("title");
        // Only the mailbox wording has a singular, for a quantity of exactly 1. Other titles keep
        // their plural, as in "1 extra databases" and "1 months" below.
        QTest::newRow("one mailbox") << R"({"service":"email","quantity":1,"termMonths":12})" << "1 mailbox / 12 months";
        QTest::newRow("mailboxes") << R"({"service":"email","quantity":3,"termMonths":12})" << "3 mailboxes / 12 months";
        QTest::newRow("disk") << R"({"service":"resource-disk","kind":"shared-cpu","quantity":2})" << "Shared CPU limit / 2";
        // A kind without a name of its own falls back to its key, with the hyphens turned into
        // spaces.
        QTest::newRow("unlisted kind") << R"({"service":"resource-disk","kind":"burst-cpu","quantity":1})" << "burst cpu / 1";
        QTest::newRow("apps") << R"({"service":"application-slots","quantity":2})" << "2 extra applications";
        QTest::newRow("dbs") << R"({"service":"database-slots","quantity":1})" << "1 extra databases";
        QTest::newRow("build") << R"({"service":"build-time","blocks":4})" << "4 build-time packs";
        QTest::newRow("domain") << R"({"service":"domains","domain":"halvex.example"})" << "halvex.example";
        QTest::newRow("hosting") << R"({"service":"hosting"})" << "Hosting plan";
        QTest::newRow("bundle") << R"({"service":"personal-bundle","domain":"a.example"})" << "Launch kit / a.example";
        // Storage has no wording of its own and takes the general form, service / number. The
        // capacity goes before the quantity there, so 100 is shown and not 3.
        QTest::newRow("storage") << R"({"service":"storage","capacityGb":100,"quantity":3})" << "storage / 100";
        QTest::newRow("other with quantity") << R"({"service":"mail_addon","quantity":10})" << "mail addon / 10";
        // The general form splits words at capitals as well as at underscores. With neither
        // capacity nor quantity, nothing follows the slash, but the space after it stays.
        QTest::newRow("other bare") << R"({"service":"extraThing"})" << "extra Thing / ";
        // An absent quantity shows as a dash and takes the plural, since it is not 1.
        QTest::newRow("missing field") << R"({"service":"email","termMonths":1})" << "— mailboxes / 1 months";
    }
    void labels() {
        QFETCH(QString, product);
        QFETCH(QString, title);
        QCOMPARE(commerceLabel(Json::parse(product.toStdString())), title);
    }

    // A link must have the server's scheme, host and port and exactly the path of the checkout
    // view; only the query is free. Each refused row breaks one of these or writes them in a way
    // that different URL parsers read differently.
    void checkoutLinks_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("accepted");
        const QString s = QStringLiteral("https://pay.corvane.example");
        const QString p = QStringLiteral("/api/v1/native/billing/view");
        QTest::newRow("plain") << s << s + p << true;
        QTest::newRow("with query") << s << s + p + "?order=7001&sig=a%2Fb" << true;
        QTest::newRow("host case") << s << "https://PAY.corvane.example" + p << true;
        // 443 is the default port of https, so writing it out leaves the origin the same.
        QTest::newRow("explicit default port") << s << "https://pay.corvane.example:443" + p << true;
        // Plain http passes on loopback. The last row shows that it fails for another host, even
        // when link and server agree.
        QTest::newRow("loopback http") << "http://127.0.0.1:8123" << "http://127.0.0.1:8123" + p + "?order=1" << true;
        QTest::newRow("other host") << s << "https://evil.example" + p << false;
        // A check that only looks at the start of the link would accept this one. The next row is
        // its counterpart for a check that only looks at the end of the host.
        QTest::newRow("look-alike suffix") << s << "https://pay.corvane.example.evil.example" + p << false;
        QTest::newRow("look-alike prefix") << s << "https://xpay.corvane.example" + p << false;
        QTest::newRow("subdomain") << s << "https://a.pay.corvane.example" + p << false;
        QTest::newRow("trailing dot") << s << "https://pay.corvane.example." + p << false;
        QTest::newRow("other port") << s << "https://pay.corvane.example:8443" + p << false;
        QTest::newRow("loopback other port") << "http://127.0.0.1:8123" << "http://127.0.0.1:8124" + p << false;
        QTest::newRow("user info") << s << "https://user@pay.corvane.example" + p << false;
        // Everything before the @ is user info, so a browser would go to the host after it.
        QTest::newRow("user info with host") << s << "https://pay.corvane.example@evil.example" + p << false;
        QTest::newRow("user and password") << s << "https://pay.corvane.example:pw@evil.example" + p << false;
        QTest::newRow("http") << s << "http://pay.corvane.example" + p << false;
        QTest::newRow("javascript") << s << "javascript:alert(1)//pay.corvane.example" + p << false;
        QTest::newRow("file") << s << "file:///api/v1/native/billing/view" << false;
        QTest::newRow("data") << s << "data:text/html,<p>pay" << false;
        QTest::newRow("scheme relative") << s << "//pay.corvane.example" + p << false;
        QTest::newRow("relative") << s << p << false;
        QTest::newRow("trailing slash") << s << s + p + "/" << false;
        QTest::newRow("other path") << s << s + "/api/v1/native/billing" << false;
        // Resolving the dot segments would give exactly the accepted path, so the path has to be
        // compared as written, before any normalising. The same goes for %76 in the next row,
        // which decodes to "v".
        QTest::newRow("dot segments") << s << s + "/api/v1/native/x/../billing/view" << false;
        QTest::newRow("encoded path") << s << s + "/api/v1/native/billing/%76iew" << false;
        QTest::newRow("encoded slash") << s << s + "/api/v1/native%2Fbilling/view" << false;
        QTest::newRow("encoded host") << s << "https://pay%2Ecorvane.example" + p << false;
        QTest::newRow("encoded at") << s << "https://evil.example%40pay.corvane.example" + p << false;
        // Browsers treat a backslash in an https address like a slash and would end the host
        // before it, while other parsers take the text up to the @ as user info.
        QTest::newRow("backslash") << s << "https://evil.example\\@pay.corvane.example" + p << false;
        QTest::newRow("backslash authority") << s << "https:\\\\pay.corvane.example" + p << false;
        QTest::newRow("blank") << s << " https://pay.corvane.example" + p << false;
        // Browsers drop tabs and line feeds from an address, which would make this the accepted
        // host again.
        QTest::newRow("tab inside") << s << "https://pay.corvane.\texample" + p << false;
        QTest::newRow("newline") << s << s + p + "\n" << false;
        QTest::newRow("unicode look-alike") << s << QString::fromUtf8("https://pаy.corvane.example") + p << false;
        QTest::newRow("punycode") << s << "https://xn--py-8kc.corvane.example" + p << false;
        // 167772161 is 10 * 2^24 + 1, the same IPv4 address written as one number. The host is
        // compared as text, so the other spelling is refused.
        QTest::newRow("numeric host") << "https://10.0.0.1" << "https://167772161" + p << false;
        QTest::newRow("empty") << s << "" << false;
        QTest::newRow("no server") << "" << s + p << false;
        QTest::newRow("http server not loopback") << "http://pay.corvane.example" << "http://pay.corvane.example" + p << false;
    }
    void checkoutLinks() {
        QFETCH(QString, server);
        QFETCH(QString, link);
        QFETCH(bool, accepted);
        QCOMPARE(acceptedCheckoutLink(link, server).has_value(), accepted);
    }

    void providerChoice() {
        const InputSpec none = providerField(j(R"({"other":1})"));
        QCOMPARE(none.key, "provider");
        QCOMPARE(none.label, "Payment provider");
        QCOMPARE(none.initial, "");
        QVERIFY(none.required);
        // Without providers the options are an empty list and not an absent one, so the field
        // remains a choice.
        QVERIFY(none.options && none.options->isEmpty());
        const InputSpec some = providerField(j(R"({"paymentProviders":["cashfree","razorpay_upi","payPal"]})"), false);
        // The first provider in the list is preselected. The second argument decides only whether
        // the field is required.
        QCOMPARE(some.initial, "cashfree");
        QVERIFY(!some.required);
        // The first of each pair is the provider's key, unchanged; only the label beside it is
        // split into words.
        const QList<QPair<QString, QString>> expected{{"cashfree", "cashfree"}, {"razorpay_upi", "razorpay upi"}, {"payPal", "pay Pal"}};
        QCOMPARE(*some.options, expected);
        QVERIFY(providerField(j(R"({"paymentProviders":"cashfree"})")).options->isEmpty());
    }
};

CR_TEST_MAIN(TestCommerceRules)
#include "tst_commerce_rules.moc"
