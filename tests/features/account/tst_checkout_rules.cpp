// The package checkout's own rules: which address values name a checkout, how package prices read,
// what the purchase carries, and how the set-up form's values are reshaped for the service.
#include "features/account/workspace_checkout.h"
#include "test_support.h"

#include <QtTest>

using namespace cr;

// Pins four pure functions of the package checkout by feeding them literal values and comparing
// their results exactly, with no window or service involved. Qt Test runs each test once per row
// of the function that shares its name plus "_data", and QFETCH reads the row's columns by name
// and type. JSON travels through the tables as text and is parsed in the test body. The two
// request bodies are compared as dumped text, so key order, number against string, and null
// against absent all count. Rows share no state and can be added or reordered freely.
class TestCheckoutRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void checkoutId_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("six digits") << "480001" << true;
        // The id is text, not a number: read as an integer this would shrink to 42 and lose its
        // six digits.
        QTest::newRow("leading zero") << "000042" << true;
        QTest::newRow("five digits") << "48000" << false;
        QTest::newRow("seven digits") << "4800011" << false;
        QTest::newRow("letters") << "abcdef" << false;
        // Six characters long and readable as a signed integer, so a length check plus a number
        // conversion would wrongly let it through.
        QTest::newRow("sign") << "+48000" << false;
        // In a regular expression "$" also matches just before a final line break, so a pattern
        // ending in it would accept this value.
        QTest::newRow("trailing line break") << "480001\n" << false;
        QTest::newRow("empty") << "" << false;
    }
    void checkoutId() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(isCheckoutId(text), accepted);
    }

    void priceText_data() {
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("shown");
        QTest::newRow("number") << R"({"currency":"INR","amountMinor":49900,"intervalCount":1,"billingInterval":"month"})"
                                << "INR 499.00 / 1 month";
        QTest::newRow("text holding a number")
            << R"({"currency":"INR","amountMinor":"49900","intervalCount":1,"billingInterval":"month"})" << "INR 499.00 / 1 month";
        // Minor units this large exceed 2^53, where a double can no longer hold every integer;
        // near 9e17 its steps are 128 wide, so the final 123 would be lost. The last two digits
        // become the decimals: ...0123 reads as ...01.23.
        QTest::newRow("large, no float error")
            << R"({"currency":"INR","amountMinor":"900000000000000123","intervalCount":12,"billingInterval":"month"})"
            << "INR 9000000000000001.23 / 12 month";
        // Amounts below one major unit are padded: 5 becomes 0.05, not 0.5.
        QTest::newRow("small") << R"({"currency":"USD","amountMinor":5,"intervalCount":3,"billingInterval":"month"})"
                               << "USD 0.05 / 3 month";
        // A bad amount turns into a dash while the currency and interval are still shown.
        QTest::newRow("unreadable amount")
            << R"({"currency":"INR","amountMinor":"49.9.0","intervalCount":1,"billingInterval":"year"})" << "INR — / 1 year";
    }
    void priceText() {
        QFETCH(QString, price);
        QFETCH(QString, shown);
        QCOMPARE(packagePriceText(Json::parse(price.toStdString())), shown);
    }

    void purchase_data() {
        QTest::addColumn<QString>("documents");
        QTest::addColumn<bool>("trial");
        QTest::addColumn<QString>("body");
        QTest::newRow("no documents") << "[]" << false
                                      << R"({"quoteToken":"qt-1","startTrial":false,"legalAcceptances":[]})";
        // When both keys are present "id" wins, yet it is sent under "documentId". Values keep
        // their JSON type, so 7 and 4 stay numbers while "2" stays a string, and the title is left
        // out.
        QTest::newRow("id, else documentId, in order")
            << R"([{"id":"tos","documentId":"ignored","title":"Terms","version":"2","contentHash":"h1"},
                  {"documentId":7,"title":"Privacy","version":4,"contentHash":"h2"}])"
            << true
            << R"({"quoteToken":"qt-1","startTrial":true,"legalAcceptances":[{"documentId":"tos","version":"2","contentHash":"h1"},{"documentId":7,"version":4,"contentHash":"h2"}]})";
    }
    void purchase() {
        QFETCH(QString, documents);
        QFETCH(bool, trial);
        QFETCH(QString, body);
        std::vector<Json> docs;
        for (const Json& d : Json::parse(documents.toStdString()))
            docs.push_back(d);
        // Just the token reaches the expected body; the total is there to show that other quote
        // fields are not passed on.
        const Json quote = Json::parse(R"({"token":"qt-1","totalMinor":100})");
        QCOMPARE(QString::fromStdString(purchaseBody(quote, docs, trial).dump()), body);
    }

    void setupBody_data() {
        QTest::addColumn<QString>("values");
        QTest::addColumn<bool>("first");
        QTest::addColumn<QString>("body");
        // Name, type and time zone stay at the top level, and the address and contact fields move
        // into billingProfile, with the country code upper-cased from "in" to "IN".
        QTest::newRow("personal, not first: no profile, personal fields dropped")
            << R"({"name":"Labs","personalName":"Asha","personalEmail":"a@x.example","type":"personal","displayName":"Asha Rao","contactEmail":"b@x.example","addressLine1":"12 Lake Road","city":"Pune","region":"MH","postalCode":"411001","countryCode":"in","billingTimezone":"Asia/Kolkata"})"
            << false
            << R"({"name":"Labs","type":"personal","billingTimezone":"Asia/Kolkata","billingProfile":{"displayName":"Asha Rao","contactEmail":"b@x.example","addressLine1":"12 Lake Road","city":"Pune","region":"MH","postalCode":"411001","countryCode":"IN"}})";
        // The personal name and email become profile.displayName and profile.email, separate from
        // the billing contact's own name and email.
        QTest::newRow("first workspace carries the profile")
            << R"({"name":"Labs","personalName":"Asha","personalEmail":"a@x.example","type":"personal","displayName":"Asha Rao","contactEmail":"b@x.example","countryCode":"In","gstin":"27AAAAA0000A1Z5","billingTimezone":"UTC"})"
            << true
            << R"({"name":"Labs","type":"personal","billingTimezone":"UTC","billingProfile":{"displayName":"Asha Rao","contactEmail":"b@x.example","countryCode":"IN","gstin":"27AAAAA0000A1Z5"},"profile":{"displayName":"Asha","email":"a@x.example"}})";
        // The organisation object is still sent, with an explicit null rather than a missing key.
        QTest::newRow("organisation without a name sends null")
            << R"({"name":"Labs","type":"organisation","displayName":"Halvex","billingTimezone":"UTC"})" << false
            << R"({"name":"Labs","type":"organisation","billingTimezone":"UTC","billingProfile":{"displayName":"Halvex"},"organisation":{"displayName":null}})";
        QTest::newRow("organisation with a name")
            << R"({"name":"Labs","type":"organisation","organisationName":"Halvex Pvt","billingTimezone":"UTC"})" << false
            << R"({"name":"Labs","type":"organisation","billingTimezone":"UTC","billingProfile":{},"organisation":{"displayName":"Halvex Pvt"}})";
        // The dropped name must not leak into billingProfile either, which is sent even when
        // empty. The time zone missing from the input is left out, not sent as null.
        QTest::newRow("organisation name of a personal workspace is dropped")
            << R"({"name":"Labs","type":"personal","organisationName":"Halvex Pvt"})" << false
            << R"({"name":"Labs","type":"personal","billingProfile":{}})";
    }
    void setupBody() {
        QFETCH(QString, values);
        QFETCH(bool, first);
        QFETCH(QString, body);
        QCOMPARE(QString::fromStdString(checkoutSetupBody(Json::parse(values.toStdString()), first).dump()), body);
    }
};

CR_TEST_MAIN(TestCheckoutRules)
#include "tst_checkout_rules.moc"
