/*
 * Checks the fields of the preview sign-in and registration, then completes them. A chosen country
 * label is turned into a dial code, which the phone check needs because the code decides the digit
 * pattern and uses up part of the allowed length. The field checks store nothing: they return an
 * empty string for good input and otherwise the message to show. finish() runs none of them, so
 * input has to be checked beforehand. It signs in through the view-state store and then sends the
 * router to a target limited to four sections of the app.
 */
#include "features/preview/preview_auth_state.h"

#include "core/view_state/view_state_store.h"
#include "navigation/app_context.h"
#include "navigation/router.h"

#include <QRegularExpression>
#include <QUrl>

#include <stdexcept>

namespace cr {

namespace {

// Each label is a name, a space and the dial code in round brackets. dialCode() cuts the code out
// by position, so a new entry must keep exactly that form. The label, not the code, identifies a
// country: Canada and the United States share +1, so a code cannot be turned back into one label.
// Entries run alphabetically with accents ignored, which puts Åland Islands between Afghanistan
// and Albania.
const QStringList countryTable{
    QStringLiteral("Afghanistan (+93)"),
    QStringLiteral("Åland Islands (+358)"),
    QStringLiteral("Albania (+355)"),
    QStringLiteral("Algeria (+213)"),
    QStringLiteral("American Samoa (+1)"),
    QStringLiteral("Andorra (+376)"),
    QStringLiteral("Angola (+244)"),
    QStringLiteral("Anguilla (+1)"),
    QStringLiteral("Antigua & Barbuda (+1)"),
    QStringLiteral("Argentina (+54)"),
    QStringLiteral("Armenia (+374)"),
    QStringLiteral("Aruba (+297)"),
    QStringLiteral("Ascension Island (+247)"),
    QStringLiteral("Australia (+61)"),
    QStringLiteral("Austria (+43)"),
    QStringLiteral("Azerbaijan (+994)"),
    QStringLiteral("Bahamas (+1)"),
    QStringLiteral("Bahrain (+973)"),
    QStringLiteral("Bangladesh (+880)"),
    QStringLiteral("Barbados (+1)"),
    QStringLiteral("Belarus (+375)"),
    QStringLiteral("Belgium (+32)"),
    QStringLiteral("Belize (+501)"),
    QStringLiteral("Benin (+229)"),
    QStringLiteral("Bermuda (+1)"),
    QStringLiteral("Bhutan (+975)"),
    QStringLiteral("Bolivia (+591)"),
    QStringLiteral("Bosnia & Herzegovina (+387)"),
    QStringLiteral("Botswana (+267)"),
    QStringLiteral("Brazil (+55)"),
    QStringLiteral("British Indian Ocean Territory (+246)"),
    QStringLiteral("British Virgin Islands (+1)"),
    QStringLiteral("Brunei (+673)"),
    QStringLiteral("Bulgaria (+359)"),
    QStringLiteral("Burkina Faso (+226)"),
    QStringLiteral("Burundi (+257)"),
    QStringLiteral("Cambodia (+855)"),
    QStringLiteral("Cameroon (+237)"),
    QStringLiteral("Canada (+1)"),
    QStringLiteral("Cape Verde (+238)"),
    QStringLiteral("Caribbean Netherlands (+599)"),
    QStringLiteral("Cayman Islands (+1)"),
    QStringLiteral("Central African Republic (+236)"),
    QStringLiteral("Chad (+235)"),
    QStringLiteral("Chile (+56)"),
    QStringLiteral("China (+86)"),
    QStringLiteral("Christmas Island (+61)"),
    QStringLiteral("Cocos (Keeling) Islands (+61)"),
    QStringLiteral("Colombia (+57)"),
    QStringLiteral("Comoros (+269)"),
    QStringLiteral("Congo - Brazzaville (+242)"),
    QStringLiteral("Congo - Kinshasa (+243)"),
    QStringLiteral("Cook Islands (+682)"),
    QStringLiteral("Costa Rica (+506)"),
    QStringLiteral("Côte d’Ivoire (+225)"),
    QStringLiteral("Croatia (+385)"),
    QStringLiteral("Cuba (+53)"),
    QStringLiteral("Curaçao (+599)"),
    QStringLiteral("Cyprus (+357)"),
    QStringLiteral("Czechia (+420)"),
    QStringLiteral("Denmark (+45)"),
    QStringLiteral("Djibouti (+253)"),
    QStringLiteral("Dominica (+1)"),
    QStringLiteral("Dominican Republic (+1)"),
    QStringLiteral("Ecuador (+593)"),
    QStringLiteral("Egypt (+20)"),
    QStringLiteral("El Salvador (+503)"),
    QStringLiteral("Equatorial Guinea (+240)"),
    QStringLiteral("Eritrea (+291)"),
    QStringLiteral("Estonia (+372)"),
    QStringLiteral("Eswatini (+268)"),
    QStringLiteral("Ethiopia (+251)"),
    QStringLiteral("Falkland Islands (+500)"),
    QStringLiteral("Faroe Islands (+298)"),
    QStringLiteral("Fiji (+679)"),
    QStringLiteral("Finland (+358)"),
    QStringLiteral("France (+33)"),
    QStringLiteral("French Guiana (+594)"),
    QStringLiteral("French Polynesia (+689)"),
    QStringLiteral("Gabon (+241)"),
    QStringLiteral("Gambia (+220)"),
    QStringLiteral("Georgia (+995)"),
    QStringLiteral("Germany (+49)"),
    QStringLiteral("Ghana (+233)"),
    QStringLiteral("Gibraltar (+350)"),
    QStringLiteral("Greece (+30)"),
    QStringLiteral("Greenland (+299)"),
    QStringLiteral("Grenada (+1)"),
    QStringLiteral("Guadeloupe (+590)"),
    QStringLiteral("Guam (+1)"),
    QStringLiteral("Guatemala (+502)"),
    QStringLiteral("Guernsey (+44)"),
    QStringLiteral("Guinea (+224)"),
    QStringLiteral("Guinea-Bissau (+245)"),
    QStringLiteral("Guyana (+592)"),
    QStringLiteral("Haiti (+509)"),
    QStringLiteral("Honduras (+504)"),
    QStringLiteral("Hong Kong SAR China (+852)"),
    QStringLiteral("Hungary (+36)"),
    QStringLiteral("Iceland (+354)"),
    QStringLiteral("India (+91)"),
    QStringLiteral("Indonesia (+62)"),
    QStringLiteral("Iran (+98)"),
    QStringLiteral("Iraq (+964)"),
    QStringLiteral("Ireland (+353)"),
    QStringLiteral("Isle of Man (+44)"),
    QStringLiteral("Israel (+972)"),
    QStringLiteral("Italy (+39)"),
    QStringLiteral("Jamaica (+1)"),
    QStringLiteral("Japan (+81)"),
    QStringLiteral("Jersey (+44)"),
    QStringLiteral("Jordan (+962)"),
    QStringLiteral("Kazakhstan (+7)"),
    QStringLiteral("Kenya (+254)"),
    QStringLiteral("Kiribati (+686)"),
    QStringLiteral("Kosovo (+383)"),
    QStringLiteral("Kuwait (+965)"),
    QStringLiteral("Kyrgyzstan (+996)"),
    QStringLiteral("Laos (+856)"),
    QStringLiteral("Latvia (+371)"),
    QStringLiteral("Lebanon (+961)"),
    QStringLiteral("Lesotho (+266)"),
    QStringLiteral("Liberia (+231)"),
    QStringLiteral("Libya (+218)"),
    QStringLiteral("Liechtenstein (+423)"),
    QStringLiteral("Lithuania (+370)"),
    QStringLiteral("Luxembourg (+352)"),
    QStringLiteral("Macao SAR China (+853)"),
    QStringLiteral("Madagascar (+261)"),
    QStringLiteral("Malawi (+265)"),
    QStringLiteral("Malaysia (+60)"),
    QStringLiteral("Maldives (+960)"),
    QStringLiteral("Mali (+223)"),
    QStringLiteral("Malta (+356)"),
    QStringLiteral("Marshall Islands (+692)"),
    QStringLiteral("Martinique (+596)"),
    QStringLiteral("Mauritania (+222)"),
    QStringLiteral("Mauritius (+230)"),
    QStringLiteral("Mayotte (+262)"),
    QStringLiteral("Mexico (+52)"),
    QStringLiteral("Micronesia (+691)"),
    QStringLiteral("Moldova (+373)"),
    QStringLiteral("Monaco (+377)"),
    QStringLiteral("Mongolia (+976)"),
    QStringLiteral("Montenegro (+382)"),
    QStringLiteral("Montserrat (+1)"),
    QStringLiteral("Morocco (+212)"),
    QStringLiteral("Mozambique (+258)"),
    QStringLiteral("Myanmar (Burma) (+95)"),
    QStringLiteral("Namibia (+264)"),
    QStringLiteral("Nauru (+674)"),
    QStringLiteral("Nepal (+977)"),
    QStringLiteral("Netherlands (+31)"),
    QStringLiteral("New Caledonia (+687)"),
    QStringLiteral("New Zealand (+64)"),
    QStringLiteral("Nicaragua (+505)"),
    QStringLiteral("Niger (+227)"),
    QStringLiteral("Nigeria (+234)"),
    QStringLiteral("Niue (+683)"),
    QStringLiteral("Norfolk Island (+672)"),
    QStringLiteral("North Korea (+850)"),
    QStringLiteral("North Macedonia (+389)"),
    QStringLiteral("Northern Mariana Islands (+1)"),
    QStringLiteral("Norway (+47)"),
    QStringLiteral("Oman (+968)"),
    QStringLiteral("Pakistan (+92)"),
    QStringLiteral("Palau (+680)"),
    QStringLiteral("Palestinian Territories (+970)"),
    QStringLiteral("Panama (+507)"),
    QStringLiteral("Papua New Guinea (+675)"),
    QStringLiteral("Paraguay (+595)"),
    QStringLiteral("Peru (+51)"),
    QStringLiteral("Philippines (+63)"),
    QStringLiteral("Poland (+48)"),
    QStringLiteral("Portugal (+351)"),
    QStringLiteral("Puerto Rico (+1)"),
    QStringLiteral("Qatar (+974)"),
    QStringLiteral("Réunion (+262)"),
    QStringLiteral("Romania (+40)"),
    QStringLiteral("Russia (+7)"),
    QStringLiteral("Rwanda (+250)"),
    QStringLiteral("Samoa (+685)"),
    QStringLiteral("San Marino (+378)"),
    QStringLiteral("São Tomé & Príncipe (+239)"),
    QStringLiteral("Saudi Arabia (+966)"),
    QStringLiteral("Senegal (+221)"),
    QStringLiteral("Serbia (+381)"),
    QStringLiteral("Seychelles (+248)"),
    QStringLiteral("Sierra Leone (+232)"),
    QStringLiteral("Singapore (+65)"),
    QStringLiteral("Sint Maarten (+1)"),
    QStringLiteral("Slovakia (+421)"),
    QStringLiteral("Slovenia (+386)"),
    QStringLiteral("Solomon Islands (+677)"),
    QStringLiteral("Somalia (+252)"),
    QStringLiteral("South Africa (+27)"),
    QStringLiteral("South Korea (+82)"),
    QStringLiteral("South Sudan (+211)"),
    QStringLiteral("Spain (+34)"),
    QStringLiteral("Sri Lanka (+94)"),
    QStringLiteral("St. Barthélemy (+590)"),
    QStringLiteral("St. Helena (+290)"),
    QStringLiteral("St. Kitts & Nevis (+1)"),
    QStringLiteral("St. Lucia (+1)"),
    QStringLiteral("St. Martin (+590)"),
    QStringLiteral("St. Pierre & Miquelon (+508)"),
    QStringLiteral("St. Vincent & Grenadines (+1)"),
    QStringLiteral("Sudan (+249)"),
    QStringLiteral("Suriname (+597)"),
    QStringLiteral("Svalbard & Jan Mayen (+47)"),
    QStringLiteral("Sweden (+46)"),
    QStringLiteral("Switzerland (+41)"),
    QStringLiteral("Syria (+963)"),
    QStringLiteral("Taiwan (+886)"),
    QStringLiteral("Tajikistan (+992)"),
    QStringLiteral("Tanzania (+255)"),
    QStringLiteral("Thailand (+66)"),
    QStringLiteral("Timor-Leste (+670)"),
    QStringLiteral("Togo (+228)"),
    QStringLiteral("Tokelau (+690)"),
    QStringLiteral("Tonga (+676)"),
    QStringLiteral("Trinidad & Tobago (+1)"),
    QStringLiteral("Tristan da Cunha (+290)"),
    QStringLiteral("Tunisia (+216)"),
    QStringLiteral("Türkiye (+90)"),
    QStringLiteral("Turkmenistan (+993)"),
    QStringLiteral("Turks & Caicos Islands (+1)"),
    QStringLiteral("Tuvalu (+688)"),
    QStringLiteral("U.S. Virgin Islands (+1)"),
    QStringLiteral("Uganda (+256)"),
    QStringLiteral("Ukraine (+380)"),
    QStringLiteral("United Arab Emirates (+971)"),
    QStringLiteral("United Kingdom (+44)"),
    QStringLiteral("United States (+1)"),
    QStringLiteral("Uruguay (+598)"),
    QStringLiteral("Uzbekistan (+998)"),
    QStringLiteral("Vanuatu (+678)"),
    QStringLiteral("Vatican City (+39)"),
    QStringLiteral("Venezuela (+58)"),
    QStringLiteral("Vietnam (+84)"),
    QStringLiteral("Wallis & Futuna (+681)"),
    QStringLiteral("Western Sahara (+212)"),
    QStringLiteral("Yemen (+967)"),
    QStringLiteral("Zambia (+260)"),
    QStringLiteral("Zimbabwe (+263)"),
};

} // namespace

PreviewAuthState::PreviewAuthState(QObject* parent) : QObject(parent) {}

void PreviewAuthState::classBegin() {
    // Keeps a scope that is already set and looks one up only when there is none. QML calls this
    // before it sets properties, so the lookup is done before a binding can need it.
    if (!scope_)
        scope_ = AppContext::scopeOf(this);
}

// Turns a missing scope into an exception instead of a null pointer. finish() asks for the scope
// first, so it then fails before anyone is signed in or the router moves.
ProviderScope* PreviewAuthState::scope() const {
    if (!scope_)
        throw std::runtime_error("the preview sign-in has no provider scope");
    return scope_;
}

// Lends out the table itself, so the labels a caller lists are the very strings that dialCode()
// accepts.
const QStringList& PreviewAuthState::countryLabels() { return countryTable; }

QString PreviewAuthState::samplePhone() const { return sample::personPhone; }

QString PreviewAuthState::dialCode(const QString& label) {
    // Only an exact label from the table goes on, because the cut below relies on its form. Other
    // text, such as "India" without its code, gives an empty string.
    if (!countryTable.contains(label))
        return {};
    // Searches from the end because a name can hold brackets of its own. In "Myanmar (Burma)
    // (+95)", 21 characters long, the last " (" is at 15. The cut starts at 17 and takes 21 - 15 -
    // 3 = 3 characters, "+95"; the 3 covers the space and the two brackets.
    const qsizetype open = label.lastIndexOf(QLatin1String(" ("));
    return label.mid(open + 2, label.size() - open - 3);
}

// The number is trimmed first, so spaces around it do no harm, but spaces or dashes between the
// digits are refused. Dial code "+91" asks for exactly 10 digits, and other codes for 6 to 14.
QString PreviewAuthState::phoneError(const QString& dialCode, const QString& text) {
    const QString t = text.trimmed();
    const bool india = dialCode == QLatin1String("+91");
    static const QRegularExpression ten(QStringLiteral("^\\d{10}\\z"));
    static const QRegularExpression other(QStringLiteral("^\\d{6,14}\\z"));
    const bool shape = (india ? ten : other).match(t).hasMatch();
    // Dial code and number together may have at most 16 characters: the plus sign and the 15
    // digits that E.164 allows. "+1" with 14 digits makes 16 and passes. "+358" leaves room for 12
    // digits, so 13 make 17 and are refused although the pattern alone would take them. "+91" with
    // its 10 digits makes 13 and stays below the limit.
    if (shape && (dialCode + t).size() < 17)
        return {};
    // A wrong shape and too great a length give the same message; only the dial code decides which
    // one is shown.
    return india ? QStringLiteral("Enter a 10 digit phone number") : QStringLiteral("Enter a valid phone number");
}

// Compared as typed, without trimming, so a space before or after the code is refused.
QString PreviewAuthState::codeError(const QString& text) {
    return text == code ? QString() : QStringLiteral("Use preview code 570829");
}

// Trimmed for the test, so a name of spaces alone counts as missing.
QString PreviewAuthState::nameError(const QString& text) {
    return text.trimmed().isEmpty() ? QStringLiteral("Name is required") : QString();
}

QString PreviewAuthState::emailError(const QString& text) {
    static const QRegularExpression address(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+\\z"));
    return address.match(text).hasMatch() ? QString() : QStringLiteral("Enter a valid email");
}

// Reduces the requested address to a path within the app and gives "/emails" for whatever it
// refuses, so the caller always gets a target to open.
QString PreviewAuthState::nextTarget(const QString& next) {
    const QString fallback = QStringLiteral("/emails");
    if (next.isEmpty())
        return fallback;
    // Strict mode makes malformed text invalid instead of repairing it, so "/files/%zz" ends at
    // the fallback.
    const QUrl url(next, QUrl::StrictMode);
    // An address with a scheme or a host would lead out of the app. The test of the raw text is
    // needed as well: "///files" has an empty authority and the path "/files", so the other
    // conditions would let it through.
    if (!url.isValid() || !url.scheme().isEmpty() || !url.authority().isEmpty() ||
        next.startsWith(QLatin1String("//")))
        return fallback;
    // The first segment alone decides, followed by "/" or the end: "/emailsX" is not a section.
    static const QRegularExpression section(QStringLiteral("^/(emails|files|ridira|account)(/|\\z)"));
    // Only the path is tested, so a query or fragment cannot supply the match. It is tested in
    // encoded form, where an encoded slash is no separator: "/files/a?x=1" passes and "/files%2Fa"
    // does not.
    if (!section.match(url.path(QUrl::FullyEncoded)).hasMatch())
        return fallback;
    // Query and fragment are kept, so "/files?x=1" comes back whole.
    return url.toString(QUrl::FullyEncoded);
}

QString PreviewAuthState::finish(const QString& dialCode, const QString& phone, bool registering,
                                 const QString& name, const QString& email, const QString& next) {
    ViewStateStore& store = scope()->read(viewStateProvider);
    // Login comes before the settings, so a new account's name and email are written over whatever
    // login leaves in the store.
    store.login(dialCode + phone);
    // Name and email are stored together or not at all: if either is blank, the sign-in still goes
    // ahead without them.
    if (registering && !name.trimmed().isEmpty() && !email.trimmed().isEmpty())
        store.settings({.email = email, .name = name});
    const QString target = nextTarget(next);
    // Navigation comes last, so the page that opens finds the store already updated. The returned
    // target is the one really opened, which differs from next when that was refused.
    scope()->read(routerProvider).go(target);
    return target;
}

} // namespace cr
