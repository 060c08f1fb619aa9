// Phone sign-in (WhatsApp code or SMS proof), registration with its documents, browser sign-in
// with PKCE, and the two service pages the client opens: /native/connect and /native/phone.
#include "area_signin.h"
#include "area_auth.h"
#include "area_session.h"
#include "service_journal.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace devservice {

namespace {

// Random bytes in unpadded base64url after a readable prefix. Three bytes make four characters, so
// the default 18 bytes give 24 characters and "chl_" ids are 28 long. The result can stand in a
// URL query without escaping.
QString randomId(const char* prefix, int bytes = 18) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& c : raw)
        c = char(serviceRandom().bounded(256));
    return QString::fromLatin1(prefix) +
           QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Reads a string field and gives an empty string when the body is not an object, the key is
// missing or the value has another type. A code sent as a JSON number therefore reads as empty and
// does not match.
QString signinTextOf(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return {};
    return QString::fromStdString(object[key].get<std::string>());
}

// An identity token shaped like the proof service's: three base64url parts, well over 100 characters.
QString identityToken(const QString& phone) {
    const QByteArray header = R"({"alg":"RS256","typ":"JWT","kid":"local"})";
    const QByteArray payload = QByteArray(R"({"iss":"local-phone-proof","phone_number":")") + phone.toUtf8() +
                               R"(","iat":)" + QByteArray::number(QDateTime::currentSecsSinceEpoch()) + "}";
    const auto enc = [](const QByteArray& b) {
        return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    // The third part is 48 random bytes, 64 characters, and not a signature over the other two.
    // Verification here compares the whole token with the stored one, and the random part makes
    // each proof's token different.
    return QString::fromLatin1(enc(header) + '.' + enc(payload) + '.') + randomId("", 48);
}

// Derives the challenge from a verifier as PKCE's S256 method does. A SHA-256 hash is 32 bytes,
// which is 43 base64url characters without padding, the exact length the connect page demands.
QString pkceChallenge(const QString& verifier) {
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The page waits for the app to set window.cvNativeSmsInput and fire cvNativeSmsBegin. On submit
// it posts the challenge id and code to the proof route, then passes the returned token to the
// app's handler with the app's nonce, by which the app can tie the answer to its own request. The
// token does not sign anyone in until it reaches the verify route. The names used in the script
// must match the app's and the JSON keys of that route.
const char* phonePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Verify your number</title>
<style>
  html, body { margin: 0; background: transparent; font-family: sans-serif; }
  body.light { color: #111827; } body.dark { color: #ECE9E2; }
  main { max-width: 380px; margin: 96px auto 0; padding: 0 20px; }
  h1 { font-size: 26px; margin: 0 0 8px; }
  p { color: #657080; } body.dark p { color: #B7C0C7; }
  input { box-sizing: border-box; width: 100%; font-size: 18px; padding: 13px 14px; border-radius: 12px;
          border: 1px solid rgba(15,23,42,.12); background: #fff; color: inherit; letter-spacing: 4px; }
  body.dark input { background: #283139; border-color: #414D57; }
  input, button { font-family: inherit; }
  button { margin-top: 12px; width: 100%; min-height: 46px; border: 0; border-radius: 12px; font-size: 15px;
           background: #2563EB; color: #fff; cursor: pointer; }
  body.dark button { background: #B9A6EB; color: #241D36; }
  #status { min-height: 20px; margin-top: 12px; }
</style></head>
<body class="light"><main>
  <h1>Verify your number</h1>
  <p id="phone">Waiting for the app…</p>
  <form id="proof">
    <input id="code" inputmode="numeric" autocomplete="one-time-code" maxlength="6" placeholder="SMS code"
           aria-label="SMS code">
    <button id="verify" type="submit">Verify</button>
  </form>
  <p id="status" role="status"></p>
</main>
<script>
(function () {
  const theme = new URLSearchParams(location.search).get("theme");
  document.body.className = theme === "dark" ? "dark" : "light";
  let input = null;
  const status = (t) => { document.getElementById("status").textContent = t; };
  function begin() {
    input = window.cvNativeSmsInput;
    if (!input || !input.challenge) { status("The app did not start the verification."); return; }
    document.body.className = input.theme === "dark" ? "dark" : "light";
    document.getElementById("phone").textContent =
      "Enter the code sent by SMS to " + input.challenge.countryCode + " " + input.challenge.mobileHint + ".";
    document.getElementById("code").focus();
  }
  window.addEventListener("cvNativeSmsBegin", begin);
  document.getElementById("proof").addEventListener("submit", async (e) => {
    e.preventDefault();
    if (!input) { status("The app did not start the verification."); return; }
    status("Verifying…");
    try {
      const reply = await fetch("/api/v1/native/phone/proof", {
        method: "POST", headers: { "content-type": "application/json" },
        body: JSON.stringify({ challengeId: input.challenge.challengeId,
                               code: document.getElementById("code").value })
      });
      const body = await reply.json();
      if (!body.status) { status("That code is not right. Try again."); return; }
      const accepted = await window.cvNative.callHandler(input.handler,
        { nonce: input.nonce, firebaseIdToken: body.data.idToken });
      status(accepted ? "Verified." : "The app refused the answer.");
    } catch (err) {
      status("Verification failed. Try again.");
    }
  });
})();
</script></body></html>)HTML";

} // namespace

// Phones are stored as country code plus number, the form the routes build. Both numbers belong to
// u-1001; the second is also an instant phone, which signs in without a challenge.
SignInState::SignInState() {
    usersByPhone.insert(QStringLiteral("+919876543210"), QStringLiteral("u-1001"));
    instantPhones << QStringLiteral("+919000000001");
    usersByPhone.insert(QStringLiteral("+919000000001"), QStringLiteral("u-1001"));
    // The order, versions and hashes matter, because registration compares the client's
    // acceptances with this list. The second document has a null id and is named by documentId, so
    // both forms are exercised.
    documents = Json::parse(R"([
      {"id":"terms","version":"2026-03","contentHash":"sha256:5f1c0a9e","title":"Terms of service",
       "summary":"These terms govern your use of Corvane Ridira.",
       "blocks":[{"heading":"Accounts","text":"Keep your sign-in details safe.",
                  "items":["One person per account.","You are responsible for your workspaces."]},
                 {"heading":"Contact","links":[{"label":"Support","href":"https://corvaneridira.example/support",
                                                "description":"Questions about these terms"}]},
                 "Plain closing paragraph."]},
      {"id":null,"documentId":"privacy","version":"7","contentHash":"sha256:88ab41d2","title":"Privacy policy",
       "blocks":[{"content":"We keep only what the service needs."}]}
    ])");
}

SignInState& signInState(DevService& service) {
    return service.state<SignInState>(SignInState::key);
}

} // namespace devservice

// A phone sign-in starts at request, which stores a challenge. A WhatsApp challenge is verified
// with the development code; an SMS one first goes through the proof page, whose token is then
// sent to verify. A known phone gets a session, while an unknown one gets a registration token
// that is used to read the documents and then to create the account. Browser sign-in is separate:
// connect issues a code bound to a challenge, and consume exchanges it for a session.
DEVSERVICE_AREA(signInArea) {
    using devservice::Json;
    using devservice::Request;
    using devservice::signinTextOf;
    devservice::DevService* svc = &service;
    const auto state = [svc]() -> devservice::SignInState& { return devservice::signInState(*svc); };
    // Sign-in replies of the user, with a fresh session of the token area.
    const auto signIn = [svc](const QString& userId,
                              const std::shared_ptr<devservice::Responder>& responder) {
        // Each sign-in creates a new session, and both parts of the reply are built from that same
        // session.
        auto& auth = devservice::authState(*svc);
        const devservice::AuthSession s = auth.seedSession(userId);
        responder->envelope(auth.signInData(s), auth.signInMisc(s));
    };
    // Publishes the code as a property for code that holds only the service object. It is copied
    // once, so changing developmentCode later does not update the property.
    service.setProperty("signInCode", state().developmentCode);

    service.route("POST", QStringLiteral("/api/v1/native/auth/request"),
                  [state, signIn](const Request& request, auto responder) {
                      const Json body = request.json();
                      const QString mobile = signinTextOf(body, "mobile");
                      const QString countryCode = signinTextOf(body, "countryCode");
                      const QString channel = QString::fromUtf8(request.header("x-cv-otp-channel"));
                      static const QRegularExpression digits(QStringLiteral("^\\d{6,14}$"));
                      static const QRegularExpression code(QStringLiteral("^\\+\\d{1,4}$"));
                      // The number comes without its country code: "+91" and "9876543210" pass and
                      // are joined to "+919876543210". The channel comes from a header, not the
                      // body, and a request that lacks it is refused too.
                      if (!digits.match(mobile).hasMatch() || !code.match(countryCode).hasMatch() ||
                          (channel != QLatin1String("whatsapp") && channel != QLatin1String("firebase"))) {
                          responder->fail(422, QStringLiteral("Enter a valid phone number."));
                          return;
                      }
                      const QString phone = countryCode + mobile;
                      // Checked after validation and before a challenge is made, so these phones
                      // get a full sign-in reply from the first call and have nothing to verify.
                      if (state().instantPhones.contains(phone)) {
                          signIn(state().usersByPhone.value(phone), responder);
                          return;
                      }
                      devservice::SignInChallenge c;
                      c.id = devservice::randomId("chl_");
                      c.mobile = mobile;
                      c.countryCode = countryCode;
                      c.channel = channel;
                      // The challenge keeps the phone and channel, so verify needs only the id and
                      // the proof, and a client cannot switch to another number halfway.
                      state().challenges.insert(c.id, c);
                      Json data = Json::object();
                      data["challengeId"] = c.id.toStdString();
                      data["channel"] = channel.toStdString();
                      data["countryCode"] = countryCode.toStdString();
                      // Only the last four digits are returned, so 9876543210 is shown as four
                      // dots and 3210.
                      data["mobileHint"] = (QStringLiteral("••••") + mobile.right(4)).toStdString();
                      responder->envelope(data);
                  });

    service.route("POST", QStringLiteral("/api/v1/native/auth/resend"),
                  [state](const Request& request, auto responder) {
                      const auto it =
                          state().challenges.constFind(signinTextOf(request.json(), "challengeId"));
                      // An SMS challenge is answered as if it did not exist, since only the
                      // WhatsApp channel resends from here. Nothing new is issued: the challenge
                      // id and the code stay valid and only the counter moves.
                      if (it == state().challenges.constEnd() || it->used ||
                          it->channel != QLatin1String("whatsapp")) {
                          responder->fail(404, QStringLiteral("Challenge not found."));
                          return;
                      }
                      ++state().resendCount;
                      responder->envelope(nullptr);
                  });

    service.route("POST", QStringLiteral("/api/v1/native/auth/verify"),
                  [state, signIn](const Request& request, auto responder) {
                      const Json body = request.json();
                      auto it = state().challenges.find(signinTextOf(body, "challengeId"));
                      // Unknown and already used challenges get the same answer. The check comes
                      // before the code is looked at, so the right code does not revive a used
                      // challenge.
                      if (it == state().challenges.end() || it->used) {
                          responder->fail(404, QStringLiteral("Challenge not found."));
                          return;
                      }
                      const bool sms = it->channel == QLatin1String("firebase");
                      // An SMS challenge has an empty idToken until the proof route fills it.
                      // Without the emptiness test, a request lacking firebaseIdToken would also
                      // read as empty, match, and sign in with no proof at all.
                      const bool proven = sms ? (!it->idToken.isEmpty() &&
                                                 signinTextOf(body, "firebaseIdToken") == it->idToken)
                                              : signinTextOf(body, "otp") == state().developmentCode;
                      // A wrong code leaves the challenge unused, so the client can try again with
                      // the same id.
                      if (!proven) {
                          responder->fail(422, QStringLiteral("The code is not right."));
                          return;
                      }
                      // Marked before the paths split, so one challenge leads either to one
                      // session or to one registration token, not to both.
                      it->used = true;
                      const QString phone = it->countryCode + it->mobile;
                      if (state().usersByPhone.contains(phone)) {
                          signIn(state().usersByPhone.value(phone), responder);
                          return;
                      }
                      // The token stands for the proven phone, which the client does not send
                      // again when registering. A null accessToken beside it tells the client that
                      // it is not signed in yet.
                      const QString token = devservice::randomId("reg_");
                      state().registrationPhones.insert(token, phone);
                      Json misc = Json::object();
                      misc["accessToken"] = nullptr;
                      misc["registrationToken"] = token.toStdString();
                      responder->envelope(Json::object(), misc);
                  });

    service.route("POST", QStringLiteral("/api/v1/native/auth/registration"),
                  [state, signIn](const Request& request, auto responder) {
                      const Json body = request.json();
                      const QString token = signinTextOf(body, "registrationToken");
                      // The token is only looked up here and not removed, because the same one
                      // serves two calls: reading the documents and sending the registration. A
                      // body that is not an object gives an empty token and ends here as well.
                      if (!state().registrationPhones.contains(token)) {
                          responder->fail(401, QStringLiteral("Registration expired."));
                          return;
                      }
                      // Without a registration the call is a question: it returns the documents to
                      // accept and changes nothing.
                      if (!body.contains("registration")) {
                          Json data = Json::object();
                          data["documents"] = state().documents;
                          responder->envelope(data);
                          return;
                      }
                      const Json& registration = body["registration"];
                      static const QRegularExpression mail(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
                      const QString email = signinTextOf(registration, "email");
                      // Every current document, in order, with its version and content hash.
                      Json expected = Json::array();
                      for (const Json& d : state().documents) {
                          Json a = Json::object();
                          // A document is known by its id, or by documentId when the id is null.
                          // The second seed gives documentId "privacy", version "7" and its hash.
                          // The id key must be present even when null, since reading a missing key
                          // of a const object is undefined.
                          a["documentId"] = d["id"].is_null() ? d["documentId"] : d["id"];
                          a["version"] = d["version"];
                          a["contentHash"] = d["contentHash"];
                          expected.push_back(a);
                      }
                      // The comparison is exact: the acceptances must come in document order with
                      // these three keys and no others. One outdated version, missing document or
                      // extra key refuses the whole registration.
                      if (!mail.match(email).hasMatch() || !registration.is_object() ||
                          !registration.contains("acceptances") || registration["acceptances"] != expected) {
                          responder->fail(422, QStringLiteral("Accept the current documents."));
                          return;
                      }
                      // The token is taken only after the checks have passed, so a refused
                      // registration can be corrected and sent again. Once it succeeds, repeating
                      // the call gets 401.
                      const QString phone = state().registrationPhones.take(token);
                      const QString userId = devservice::randomId("u-", 6);
                      // From now on verify finds this phone and signs the user in directly,
                      // without a second registration.
                      state().usersByPhone.insert(phone, userId);
                      state().accounts.push_back(registration);
                      signIn(userId, responder);
                  });

    // The phone-proof page's own call: the development code proves the phone of an SMS challenge.
    service.route("POST", QStringLiteral("/api/v1/native/phone/proof"),
                  [state](const Request& request, auto responder) {
                      const Json body = request.json();
                      // Only an open SMS challenge can be proven; a WhatsApp one is refused with
                      // the same message as a wrong code.
                      auto it = state().challenges.find(signinTextOf(body, "challengeId"));
                      if (it == state().challenges.end() || it->used ||
                          it->channel != QLatin1String("firebase") ||
                          signinTextOf(body, "code") != state().developmentCode) {
                          responder->fail(422, QStringLiteral("The code is not right."));
                          return;
                      }
                      // The token is stored in the challenge because verify compares against it.
                      // The challenge is not marked used, as verify does that. Proving again
                      // replaces the token, so only the latest one is accepted.
                      it->idToken = devservice::identityToken(it->countryCode + it->mobile);
                      Json data = Json::object();
                      data["idToken"] = it->idToken.toStdString();
                      responder->envelope(data);
                  });

    service.route("GET", QStringLiteral("/native/phone"), [](const Request&, auto responder) {
        responder->send(200, "text/html; charset=utf-8", QByteArray(devservice::phonePage),
                        {{"Cache-Control", "no-store"}});
    });

    // The browser's sign-in page: the user is taken as signed in, and the browser goes back to the
    // app's loopback callback with the challenge and a one-time code.
    service.route("GET", QStringLiteral("/native/connect"), [state](const Request& request, auto responder) {
        const QString challenge = request.queryValue(QStringLiteral("challenge"));
        const QUrl callback(request.queryValue(QStringLiteral("callback")));
        static const QRegularExpression challengeForm(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        if (!challengeForm.match(challenge).hasMatch() || callback.scheme() != QLatin1String("http") ||
            callback.host() != QLatin1String("127.0.0.1") || callback.port() <= 0 ||
            callback.path() != QLatin1String("/callback") || callback.hasQuery()) {
            responder->send(400, "text/html; charset=utf-8",
                            "<!doctype html><p>Invalid sign-in request.</p>");
            return;
        }
        const QString code = devservice::randomId("bc_");
        // Binding the code to the challenge means the code alone is not enough: consume also wants
        // the verifier from which the challenge was derived.
        state().browserCodes.insert(code, challenge);
        QUrl target = callback;
        QUrlQuery query;
        // The challenge returns as state, which lets the app tell that the callback answers the
        // request it started.
        query.addQueryItem(QStringLiteral("state"), challenge);
        query.addQueryItem(QStringLiteral("code"), code);
        target.setQuery(query);
        responder->send(302, "text/html; charset=utf-8", QByteArray(),
                        {{"Location", target.toString(QUrl::FullyEncoded).toUtf8()}});
    });

    service.route("POST", QStringLiteral("/api/v1/native/browser/consume"),
                  [state, signIn](const Request& request, auto responder) {
                      const Json body = request.json();
                      const QString code = signinTextOf(body, "code");
                      const QString verifier = signinTextOf(body, "verifier");
                      if (!state().browserCodes.contains(code)) {
                          responder->fail(401, QStringLiteral("Sign-in code expired."));
                          return;
                      }
                      // The code is removed before the verifier is checked, so it allows one
                      // attempt. After a wrong verifier gets 400, the same code gets 401 and the
                      // app has to begin again at the connect page.
                      const QString challenge = state().browserCodes.take(code);
                      // PKCE verifiers have at least 43 characters, so shorter ones fail even if
                      // their hash would match. The hash must equal the challenge stored with this
                      // code.
                      if (verifier.size() < 43 || devservice::pkceChallenge(verifier) != challenge) {
                          responder->fail(400, QStringLiteral("Verifier does not match."));
                          return;
                      }
                      // The connect page does not ask who is signing in, so the session is for the
                      // seeded user, the one +919876543210 also belongs to.
                      signIn(QStringLiteral("u-1001"), responder);
                  });
}
