/*
 * Drives the sign-in page from a phone number or the browser to an accepted session, with
 * registration in between for new users. Each public action passes its flow to run(), which admits
 * one at a time and turns exceptions into the error text. A reply with an access token goes to
 * finish(); a verification without one goes through acceptVerification() to the terms, and
 * registerFlow() then creates the account. The visible step is not stored but derived from the
 * challenge, the registration token and the terms. Flows that can end in a session take the
 * session and router before they wait, so they can finish after the page has gone.
 */
#include "features/auth/live_auth_page_state.h"
#include "core/json_read.h"

#include "core/api/api_failure.h"
#include "core/session/session_controller.h"
#include "features/auth/browser_sign_in_io.h"
#include "features/auth/sign_in_tokens.h"
#include "features/auth/sms_proof.h"
#include "navigation/app_context.h"
#include "navigation/router.h"
#include "navigation/view_links.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <stdexcept>

namespace cr {

namespace {

const QString requestPath = QStringLiteral("/api/v1/native/auth/request");
const QString verifyPath = QStringLiteral("/api/v1/native/auth/verify");
const QString resendPath = QStringLiteral("/api/v1/native/auth/resend");
// Serves two calls: with the registration token alone it returns the terms, and with a
// "registration" member it creates the account.
const QString registrationPath = QStringLiteral("/api/v1/native/auth/registration");
const QString consumePath = QStringLiteral("/api/v1/native/browser/consume");

// The whole text must match: "$" alone would also accept a trailing line feed.
bool matches(const char* pattern, const QString& text) {
    const QRegularExpression whole(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
    return whole.match(text).hasMatch();
}

std::string utf8(const QString& s) {
    return s.toStdString();
}

bool hasAccessToken(const ApiReply& reply) {
    // A null token counts as none.
    return reply.misc.contains("accessToken") && !reply.misc["accessToken"].is_null();
}

// A text member of a map; anything else is a malformed reply (the page's generic text).
QString requiredText(const Json& map, const char* key) {
    if (!map.is_object() || !map.contains(key) || !map[key].is_string())
        throw std::runtime_error(std::string("missing text member ") + key);
    return QString::fromStdString(map[key].get<std::string>());
}

// Whether the route table has pages under /<segment>: the shell sections a sign-in may lead to.
bool shellSection(const QString& segment) {
    if (segment.isEmpty())
        return false;
    const QString base = QLatin1Char('/') + segment;
    // The second try, with a made-up child, finds sections that have pages only below their base
    // path.
    return matchRoute(base, true).shell || matchRoute(base + QStringLiteral("/x"), true).shell;
}

} // namespace

LiveAuthPageState::LiveAuthPageState(QObject* parent) : QObject(parent) {}

void LiveAuthPageState::setPhone(const QString& v) {
    // Signals only on a real change, as the other setters do, which keeps a two-way binding from
    // looping.
    if (v != phone_) {
        phone_ = v;
        Q_EMIT textChanged();
    }
}
void LiveAuthPageState::setCountryCode(const QString& v) {
    if (v != countryCode_) {
        countryCode_ = v;
        Q_EMIT textChanged();
    }
}
void LiveAuthPageState::setCode(const QString& v) {
    if (v != code_) {
        code_ = v;
        Q_EMIT textChanged();
    }
}
void LiveAuthPageState::setEmail(const QString& v) {
    if (v != email_) {
        email_ = v;
        Q_EMIT textChanged();
    }
}
void LiveAuthPageState::setAccepted(bool v) {
    if (v != accepted_) {
        accepted_ = v;
        Q_EMIT changed();
    }
}
void LiveAuthPageState::setViewItem(QObject* item) {
    if (item != viewItem_) {
        // Handed to the SMS proof in sendFlow().
        viewItem_ = item;
        Q_EMIT viewItemChanged();
    }
}

QString LiveAuthPageState::step() const {
    // The order matters, since earlier values stay set as the sign-in advances. Without a
    // challenge the page is at the phone step; once the terms are there they win over the token
    // they were loaded with. A token without terms means that they are still loading or failed to
    // load, and "continue" lets the user ask again.
    if (!challengeId_)
        return QStringLiteral("phone");
    if (terms_)
        return QStringLiteral("registration");
    if (registrationToken_)
        return QStringLiteral("continue");
    return QStringLiteral("code");
}

QString LiveAuthPageState::title() const {
    if (terms_)
        return QStringLiteral("Complete your account");
    if (challengeId_)
        return QStringLiteral("Check WhatsApp");
    return QStringLiteral("Welcome back");
}

QVariantList LiveAuthPageState::documents() const {
    QVariantList out;
    if (!terms_ || !terms_->contains("documents") || !(*terms_)["documents"].is_array())
        return out;
    // A document without a title still gets an entry, so an index in this list is the same index
    // in the terms, as documentText() expects.
    for (const Json& d : (*terms_)["documents"])
        out.append(QVariantMap{{QStringLiteral("title"),
                                d.is_object() && d.contains("title") ? json::text(d["title"]) : QString()}});
    return out;
}

// Gives one entry for the summary and one for each block. The pieces of a block are joined by
// blank lines: heading "Use", text "Be fair" and the item "No spam" make one entry of three
// paragraphs.
QStringList LiveAuthPageState::documentParagraphs(const Json& document) {
    QStringList out;
    if (!document.is_object())
        return out;
    if (document.contains("summary") && !document["summary"].is_null())
        out << json::text(document["summary"]);
    if (!document.contains("blocks") || !document["blocks"].is_array())
        return out;
    for (const Json& block : document["blocks"]) {
        if (!block.is_object()) {
            out << json::text(block);
            continue;
        }
        QStringList parts;
        if (block.contains("heading") && !block["heading"].is_null())
            parts << json::text(block["heading"]);
        // "content" is read only when "text" is absent or null, so a block with both does not show
        // its body twice.
        if (block.contains("text") && !block["text"].is_null())
            parts << json::text(block["text"]);
        else if (block.contains("content") && !block["content"].is_null())
            parts << json::text(block["content"]);
        if (block.contains("items") && block["items"].is_array())
            for (const Json& item : block["items"])
                if (!item.is_null())
                    parts << json::text(item);
        if (block.contains("links") && block["links"].is_array())
            for (const Json& link : block["links"]) {
                if (!link.is_object())
                    continue;
                // A missing member becomes an empty text: label "Help" and href "/help" without a
                // description give "Help: /help ".
                const auto part = [&link](const char* key) {
                    return link.contains(key) ? json::text(link[key]) : QString();
                };
                parts << part("label") + QStringLiteral(": ") + part("href") + QLatin1Char(' ') +
                             part("description");
            }
        out << parts.join(QStringLiteral("\n\n"));
    }
    return out;
}

QStringList LiveAuthPageState::documentText(int index) const {
    // The negative check must come before the cast, which would turn -1 into a huge index.
    if (!terms_ || !terms_->contains("documents") || !(*terms_)["documents"].is_array() || index < 0 ||
        size_t(index) >= (*terms_)["documents"].size())
        return {};
    return documentParagraphs((*terms_)["documents"][size_t(index)]);
}

QString LiveAuthPageState::documentTitle(int index) const {
    const QVariantList docs = documents();
    return index >= 0 && index < docs.size() ? docs[index].toMap().value(QStringLiteral("title")).toString()
                                             : QString();
}

// Decides where a sign-in leads. The wish comes from the page's address, so only a path within a
// shell section is followed; anything else leads to /emails.
QString LiveAuthPageState::nextTarget(const QString& next) {
    const QString fallback = QStringLiteral("/emails");
    if (next.isEmpty())
        return fallback;
    const QUrl url(next, QUrl::StrictMode);
    // A scheme or an authority would point outside the app. "//host/x" names a host even though it
    // begins with a slash.
    if (!url.isValid() || !url.scheme().isEmpty() || !url.authority().isEmpty() ||
        next.startsWith(QStringLiteral("//")))
        return fallback;
    const QString path = url.path(QUrl::FullyEncoded);
    // Takes the first segment, "emails" from "/emails/12". "\z" matches only at the very end,
    // where "$" would also accept a trailing line feed.
    static const QRegularExpression firstSegment(QStringLiteral("^/([^/?#]+)(/|\\z)"));
    const auto m = firstSegment.match(path);
    if (!m.hasMatch() || !shellSection(m.captured(1)))
        return fallback;
    // The text is returned as given and not as the parsed path, so its query and fragment survive.
    return next;
}

ProviderScope& LiveAuthPageState::scope() const {
    // A scope set on the object wins over the one found through the context. With neither, the
    // exception ends the flow and run() reports it.
    if (scope_)
        return *scope_;
    if (ProviderScope* scope = AppContext::scopeOf(this))
        return *scope;
    throw std::runtime_error("the sign-in page has no provider scope");
}

std::shared_ptr<ApiClient> LiveAuthPageState::client() const {
    return scope().readShared(apiClientProvider);
}

// The one way the flows reach the server. Parameters are taken by value because they must live in
// the coroutine frame across the wait.
QCoro::Task<ApiReply> LiveAuthPageState::post(QString path, Json body, ApiHeaders headers) {
    RequestOptions options;
    options.body = std::move(body);
    // These calls are what obtains a session, so they are sent without one.
    options.authenticated = false;
    options.headers = std::move(headers);
    // The local shared pointer keeps the client alive until the reply is there.
    auto client = this->client();
    auto call = client->request(QStringLiteral("POST"), path, std::move(options));
    co_return co_await call;
}

QCoro::Task<void> LiveAuthPageState::run(std::function<QCoro::Task<void>()> action) {
    // A second action during a running one ends at once without effect, and leaves the first one's
    // state and error alone.
    if (busy_)
        co_return;
    QPointer<LiveAuthPageState> self(this);
    busy_ = true;
    error_.reset();
    Q_EMIT changed();
    try {
        // The action is a by-value parameter and lives in this frame, so the lambda's captures
        // last until its task is done.
        auto task = action();
        co_await task;
    } catch (...) {
        // The page can be destroyed while the flow waits; after that no member may be touched, and
        // the failure is not reported.
        if (self)
            self->error_ = safeFailureText(std::current_exception());
    }
    if (self) {
        self->busy_ = false;
        Q_EMIT self->changed();
    }
}

QCoro::Task<void> LiveAuthPageState::requestCode(QString channel) {
    // The lambda is no coroutine itself: it only starts the flow, which copies the channel into
    // its own frame.
    return run([this, channel]() { return sendFlow(channel); });
}
QCoro::Task<void> LiveAuthPageState::verifyCode() {
    return run([this]() { return verifyFlow(); });
}
QCoro::Task<void> LiveAuthPageState::resendCode() {
    return run([this]() { return resendFlow(); });
}
QCoro::Task<void> LiveAuthPageState::continueRegistration() {
    return run([this]() { return termsFlow(); });
}
QCoro::Task<void> LiveAuthPageState::createAccount() {
    return run([this]() { return registerFlow(); });
}
QCoro::Task<void> LiveAuthPageState::signInWithBrowser() {
    return run([this]() { return browserFlow(); });
}

void LiveAuthPageState::changeNumber() {
    // Dropping the challenge is enough to bring step() back to "phone"; the entered texts stay for
    // editing.
    challengeId_.reset();
    Q_EMIT changed();
}

// For WhatsApp this ends with the challenge stored, and the user types the code. For SMS it goes
// on in one run: the proof yields a token, which is verified at once without the code step.
QCoro::Task<void> LiveAuthPageState::sendFlow(QString channel) {
    QPointer<LiveAuthPageState> self(this);
    // Taken before the first wait, while the page and its scope are certain to exist.
    const Ending end = ending();
    const QString phone = phone_.trimmed();
    const QString countryCode = countryCode_;
    // After trimming, the number must have 6 to 14 digits, and the country code a plus with 1 to
    // 4: "+91" passes, "91" does not.
    if (!matches("\\d{6,14}", phone) || !matches("\\+\\d{1,4}", countryCode))
        throw ApiFailure(invalidPhoneText, 0);
    const bool sms = channel == QLatin1String("SMS");
    Json body = Json::object();
    body["mobile"] = utf8(phone);
    body["countryCode"] = utf8(countryCode);
    // Any channel other than "SMS" is sent as WhatsApp.
    const ApiHeaders headers{
        {QStringLiteral("x-cv-otp-channel"), sms ? QStringLiteral("firebase") : QStringLiteral("whatsapp")}};
    auto requesting = post(requestPath, std::move(body), headers);
    ApiReply reply = co_await requesting;
    // The server may answer with a session straight away. This comes before the check for a gone
    // page, because finish() must run in either case.
    if (hasAccessToken(reply)) {
        auto finishing = finish(end, self, std::move(reply));
        co_await finishing;
        co_return;
    }
    if (!self)
        co_return;
    if (!reply.data.is_object())
        throw std::runtime_error("the challenge is not a map");
    const Json challenge = reply.data;
    const QString id = requiredText(challenge, "challengeId");
    if (!sms) {
        challengeId_ = id;
        Q_EMIT changed();
        co_return;
    }

    auto client = this->client();
    // The proof can take a while. The generation noted here shows afterwards whether the session
    // changed, in which case the token is not sent.
    const qint64 generation = client->generation();
    const SmsProofFn proof = scope().read(smsProofProvider);
    auto proving = proof(viewItem_.data(), client->server(), challenge);
    const QString token = co_await proving;
    if (!self || client->generation() != generation)
        throw ApiFailure(signInChangedText, 0);
    Json verifyBody = Json::object();
    verifyBody["challengeId"] = utf8(id);
    verifyBody["firebaseIdToken"] = utf8(token);
    auto verifying = post(verifyPath, std::move(verifyBody));
    ApiReply verified = co_await verifying;
    if (hasAccessToken(verified)) {
        auto finishing = finish(end, self, std::move(verified));
        co_await finishing;
        co_return;
    }
    if (!self)
        co_return;
    // Set only after the verification, so the page stays at the phone step during the proof. It is
    // needed now because step() shows nothing later than "phone" without a challenge.
    challengeId_ = id;
    Q_EMIT changed();
    auto accepting = acceptVerification(std::move(verified));
    co_await accepting;
}

QCoro::Task<void> LiveAuthPageState::verifyFlow() {
    QPointer<LiveAuthPageState> self(this);
    const Ending end = ending();
    // The code is matched as typed, without trimming, and must be exactly six digits.
    if (!matches("\\d{6}", code_))
        throw ApiFailure(invalidCodeText, 0);
    Json body = Json::object();
    body["challengeId"] = utf8(challengeId_.value_or(QString()));
    body["otp"] = utf8(code_);
    auto verifying = post(verifyPath, std::move(body));
    ApiReply reply = co_await verifying;
    if (hasAccessToken(reply)) {
        auto finishing = finish(end, self, std::move(reply));
        co_await finishing;
        co_return;
    }
    if (!self)
        co_return;
    auto accepting = acceptVerification(std::move(reply));
    co_await accepting;
}

QCoro::Task<void> LiveAuthPageState::resendFlow() {
    QPointer<LiveAuthPageState> self(this);
    Json body = Json::object();
    body["challengeId"] = utf8(challengeId_.value_or(QString()));
    // The reply is not read: the challenge id stays as it was, and verifyCode() keeps using it.
    auto resending = post(resendPath, std::move(body));
    co_await resending;
    if (self)
        Q_EMIT notice(resentText);
}

QCoro::Task<void> LiveAuthPageState::acceptVerification(ApiReply reply) {
    if (hasAccessToken(reply)) {
        auto finishing = finish(ending(), QPointer<LiveAuthPageState>(this), std::move(reply));
        co_await finishing;
        co_return;
    }
    const Json token = reply.misc.contains("registrationToken") ? reply.misc["registrationToken"] : Json();
    // Only a text counts as a token. Anything else also clears an earlier one, so the terms are
    // never asked for with a token from a previous attempt.
    if (token.is_string())
        registrationToken_ = QString::fromStdString(token.get<std::string>());
    else
        registrationToken_.reset();
    // Announced before the terms load, so the page can show "continue". If the load fails, the
    // token is kept and continueRegistration() can repeat it.
    Q_EMIT changed();
    if (!registrationToken_)
        throw ApiFailure(registrationFailedText, 0);
    auto loading = termsFlow();
    co_await loading;
}

QCoro::Task<void> LiveAuthPageState::termsFlow() {
    QPointer<LiveAuthPageState> self(this);
    Json body = Json::object();
    body["registrationToken"] = utf8(registrationToken_.value_or(QString()));
    auto loading = post(registrationPath, std::move(body));
    ApiReply reply = co_await loading;
    if (!self)
        co_return;
    if (!reply.data.is_object())
        throw std::runtime_error("the registration terms are not a map");
    terms_ = reply.data;
    QStringList titles;
    for (const QVariant& d : documents())
        titles << d.toMap().value(QStringLiteral("title")).toString();
    // The titles are filled before the signal, so whoever reacts to the step change finds them in
    // place.
    documentTitles_.setTexts(titles);
    Q_EMIT changed();
}

QCoro::Task<void> LiveAuthPageState::registerFlow() {
    QPointer<LiveAuthPageState> self(this);
    const Ending end = ending();
    // The address needs text before the "@" and a dot with text on both sides after it; white
    // space anywhere is refused.
    if (!accepted_ || !matches("[^\\s@]+@[^\\s@]+\\.[^\\s@]+", email_))
        throw ApiFailure(registrationInputText, 0);
    Json acceptances = Json::array();
    if (terms_ && terms_->contains("documents") && (*terms_)["documents"].is_array())
        for (const Json& d : (*terms_)["documents"]) {
            if (!d.is_object())
                continue;
            Json a = Json::object();
            // The acceptance names the document by id, or by documentId when id is missing or
            // null. Version and hash are copied from the loaded terms, so the consent refers to
            // the very text that the page received.
            const Json id = d.contains("id") ? d["id"] : Json();
            a["documentId"] = id.is_null() ? (d.contains("documentId") ? d["documentId"] : Json()) : id;
            a["version"] = d.contains("version") ? d["version"] : Json();
            a["contentHash"] = d.contains("contentHash") ? d["contentHash"] : Json();
            acceptances.push_back(std::move(a));
        }
    Json registration = Json::object();
    registration["email"] = utf8(email_.trimmed());
    registration["acceptances"] = std::move(acceptances);
    Json body = Json::object();
    body["registrationToken"] = utf8(registrationToken_.value_or(QString()));
    body["registration"] = std::move(registration);
    auto creating = post(registrationPath, std::move(body));
    ApiReply reply = co_await creating;
    // Called without checking that the page is still there, since the account and its session
    // exist on the server by now.
    auto finishing = finish(end, self, std::move(reply));
    co_await finishing;
}

// Shared ownership keeps both objects alive through the waits, even if the page and its scope go
// first.
LiveAuthPageState::Ending LiveAuthPageState::ending() const {
    return Ending{scope().readShared(sessionProvider), scope().readShared(routerProvider)};
}

// Runs whether or not the page is still there: a reply that carries tokens is the server's session,
// and dropping it would leave the user signed out with a live session on the server.
QCoro::Task<void> LiveAuthPageState::finish(Ending end, QPointer<LiveAuthPageState> self, ApiReply reply) {
    auto accepting = end.session->accept(std::move(reply));
    // The session is accepted before any navigation: if that fails, the exception leaves the route
    // as it is.
    co_await accepting;
    Router& router = *end.router;
    // A page built again meanwhile stands on the same sign-in address; anywhere else the user moved on.
    if (!self && router.path() != QLatin1String("/login"))
        co_return;
    // "next" is read before go(), which replaces the address that holds it. Without one the empty
    // text leads to the default target.
    const QString target = nextTarget(ViewLinks::value(router, QStringLiteral("next")).value_or(QString()));
    router.go(target);
    // Checked again because the navigation may have removed the page.
    if (self)
        Q_EMIT self->signedIn(target);
}

// The PKCE challenge also serves as the "state" that the receiver waits for. The verifier stays
// here until the code is exchanged, so the callback's code alone does not complete the exchange.
QCoro::Task<void> LiveAuthPageState::browserFlow() {
    QPointer<LiveAuthPageState> self(this);
    const Ending end = ending();
    const PkcePair pkce = makePkcePair();
    auto client = this->client();
    const BrowserSignInFn signIn = scope().read(browserSignInProvider);
    auto waiting = signIn(client->server(), pkce.challenge);
    const QString address = co_await waiting;
    const QUrlQuery query{QUrl(address)};
    // A callback with another state or without a code ends the flow before anything is posted.
    if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != pkce.challenge ||
        !query.hasQueryItem(QStringLiteral("code")))
        throw ApiFailure(invalidCallbackText, 0);
    Json body = Json::object();
    body["code"] = utf8(query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded));
    body["verifier"] = utf8(pkce.verifier);
    auto consuming = post(consumePath, std::move(body));
    ApiReply reply = co_await consuming;
    auto finishing = finish(end, self, std::move(reply));
    co_await finishing;
}

} // namespace cr
