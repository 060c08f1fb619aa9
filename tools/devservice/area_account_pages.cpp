// Profile, e-mail change, photo, devices, notifications and connected accounts of the signed-in user.
#include "area_account_pages.h"

#include "area_session.h"

namespace devservice {

// Keeps the signed-in user's account pages in memory and serves them: the constructor fills the
// sample rows, and the routes further down read and change them. Requests first pass a check
// against the session area, which also owns the profile, so a new name, address or photo is
// written there and not here. An e-mail change takes two calls, a request that opens a challenge
// and a verify that presents it with the code. Devices, notifications and connected accounts are
// JSON arrays that the handlers edit in place or rebuild.
AccountPagesArea::AccountPagesArea() {
    // The rows differ in the fields they carry: "ds-laptop" has no label, "ds-bare" has neither
    // label nor userAgent and a date without a time. "ds-this" is the one marked current, so it is
    // what remains after the others are signed out.
    sessions = Json::parse(R"([
        {"id":"ds-this","label":"This desktop","userAgent":"Corvane Ridira desktop","lastActiveAt":"2026-03-02T09:15:00Z","current":true},
        {"id":"ds-phone","label":"Asha's phone","userAgent":"Corvane Ridira mobile","lastActiveAt":"2026-03-01T18:40:00Z"},
        {"id":"ds-laptop","userAgent":"Firefox on Linux","lastActiveAt":"2026-02-27T07:05:00Z"},
        {"id":"ds-bare","lastActiveAt":"2026-02-20"}])");
    // The text is under "message" in one row and under "body" in the others, and "nt-3" has no
    // title. None has a "read" field, so they start as unread.
    notifications = Json::parse(R"([
        {"id":"nt-1","title":"Backup finished","message":"Your nightly plan copied 1,204 files."},
        {"id":"nt-2","title":"Invoice ready","body":"Invoice CV-2026-118 is ready to download."},
        {"id":"nt-3","body":"Your domain halvex.example was verified."}])");
    // The provider identifies a row when it is disconnected; the second one has no email.
    accounts = Json::parse(R"([
        {"provider":"google","email":"asha.verma@halvex.example","displayName":"Asha Verma"},
        {"provider":"github","displayName":"asha-v"}])");
}

// Tests and routes share the state through this key.
AccountPagesArea& accountPagesArea(DevService& service) {
    return service.state<AccountPagesArea>(AccountPagesArea::key);
}

namespace {

// Gives text for JSON strings and nothing else: a number, a missing field or a body that is not an
// object reads as empty. The handlers therefore treat a wrong type like an empty input.
QString pageText(const Json& body, const char* key) {
    if (!body.is_object() || !body.contains(key) || !body[key].is_string())
        return {};
    return QString::fromStdString(body[key].get<std::string>());
}

// Returns the first match as a pointer into the array, so a handler can edit the row in place. It
// stops being valid once the array is replaced or resized.
Json* pageRow(Json& rows, const char* key, const QString& value) {
    for (Json& row : rows)
        if (pageText(row, key) == value)
            return &row;
    return nullptr;
}

} // namespace

} // namespace devservice

DEVSERVICE_AREA(accountPagesArea) {
    using devservice::Json;
    using devservice::Request;
    using devservice::pageText;
    // The handlers hold references to both states after this function returns, so the states must
    // stay at their addresses for as long as the routes are served.
    auto& session = service.state<devservice::SessionArea>(devservice::SessionArea::key);
    auto& area = devservice::accountPagesArea(service);

    // Wraps a handler so that it runs for signed-in requests alone; handlers below do not repeat
    // the check.
    auto guarded = [&session](auto body) {
        return [&session, body](const Request& request, std::shared_ptr<devservice::Responder> responder) {
            if (!session.authorized(request)) {
                responder->fail(401, QStringLiteral("Sign in to continue."));
                return;
            }
            body(request, responder);
        };
    };

    service.route("POST", QStringLiteral("/api/v1/native/auth/profile"),
                  guarded([&session](const Request& request, auto responder) {
                      // Trimmed before it is measured, so a name of spaces counts as empty. The
                      // limit of 120 is inclusive: 121 is refused.
                      const QString name = pageText(request.json(), "displayName").trimmed();
                      if (name.isEmpty() || name.size() > 120) {
                          responder->fail(422, QStringLiteral("Enter a display name."));
                          return;
                      }
                      // Written into the session area's profile, which the e-mail and photo routes
                      // below also change and return.
                      session.profile["displayName"] = name.toStdString();
                      responder->envelope(session.profile);
                  }));

    service.route("POST", QStringLiteral("/api/v1/native/auth/email"),
                  guarded([&session, &area](const Request& request, auto responder) {
                      const Json body = request.json();
                      // One path serves both steps, told apart by the action; a missing action
                      // reads as empty and ends at the 400 below.
                      const QString action = pageText(body, "action");
                      if (action == QLatin1String("request")) {
                          const QString email = pageText(body, "email").trimmed();
                          // A light check: "a@b" passes, while "@b", "a@" and a text without the
                          // sign are refused.
                          if (!email.contains(QLatin1Char('@')) || email.startsWith(QLatin1Char('@')) ||
                              email.endsWith(QLatin1Char('@'))) {
                              responder->fail(422, QStringLiteral("Enter a valid email address."));
                              return;
                          }
                          const QString id = QStringLiteral("ch-%1").arg(area.nextChallenge++);
                          // The new address waits with the challenge, marked unused. The profile
                          // keeps the old one until the code has been checked.
                          area.challenges[id] = {email, false};
                          Json data = Json::object();
                          data["challengeId"] = id.toStdString();
                          data["email"] = email.toStdString();
                          responder->envelope(data);
                          return;
                      }
                      if (action == QLatin1String("verify")) {
                          const auto it = area.challenges.find(pageText(body, "challengeId"));
                          // A used challenge stays in the map but is answered like an unknown one,
                          // so a code works once per challenge.
                          if (it == area.challenges.end() || it->second.used) {
                              responder->fail(404, QStringLiteral("This challenge has expired."));
                              return;
                          }
                          // Leaves the challenge unused, so the client can try again with the same
                          // id.
                          if (pageText(body, "code") != area.emailCode) {
                              responder->fail(422, QStringLiteral("The code is not right."));
                              return;
                          }
                          it->second.used = true;
                          // The address comes from the challenge and not from this body, so verify
                          // cannot bring in a different one.
                          session.profile["email"] = it->second.email.toStdString();
                          responder->envelope(session.profile);
                          return;
                      }
                      responder->fail(400, QStringLiteral("Unknown action."));
                  }));

    service.route("POST", QStringLiteral("/api/v1/auth/avatar"),
                  guarded([&session, &area](const Request& request, auto responder) {
                      const Json body = request.json();
                      const QString type = pageText(body, "contentType");
                      // With this option invalid base64 gives empty content instead of a partly
                      // decoded image, and the size check below then refuses it.
                      const QByteArray content = QByteArray::fromBase64(
                          pageText(body, "contentBase64").toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                      // Looks at the declared type, not at the bytes, and comes before the size: a
                      // GIF is answered with 415 however large it is.
                      if (type != QLatin1String("image/jpeg") && type != QLatin1String("image/png") &&
                          type != QLatin1String("image/webp")) {
                          responder->fail(415, QStringLiteral("Unsupported image."));
                          return;
                      }
                      // The limit is on decoded bytes. Exactly 3000000 passes, which is 4000000
                      // characters of base64.
                      if (content.isEmpty() || content.size() > 3000000) {
                          responder->fail(413, QStringLiteral("Image too large."));
                          return;
                      }
                      Json record = Json::object();
                      // Stored as sent, or null if missing. A body that is not an object was
                      // already refused by its empty type, so value() has an object to work on.
                      record["fileName"] = body.value("fileName", Json());
                      record["contentType"] = type.toStdString();
                      record["bytes"] = content.size();
                      area.avatars.push_back(record);
                      // Appended together with the record above, so the same index in both lists
                      // belongs to one upload.
                      area.avatarContents.append(content);
                      // The size is read after the append: the first upload ends in "-1", the
                      // second in "-2", so the address changes with each new photo.
                      session.profile["avatarUrl"] =
                          QStringLiteral("/media/avatars/u-1001-%1").arg(area.avatars.size()).toStdString();
                      responder->envelope(session.profile);
                  }));

    service.route("GET", QStringLiteral("/api/v1/auth/sessions"),
                  guarded([&area](const Request&, auto responder) {
                      Json data = Json::object();
                      data["sessions"] = area.sessions;
                      responder->envelope(data);
                  }));
    // Before the route of one session, which would take "others" for an id.
    service.route("DELETE", QStringLiteral("/api/v1/auth/sessions/others"),
                  guarded([&area](const Request&, auto responder) {
                      // Keeps rows with current set to true; a row without the field counts as
                      // another device. Repeating the call changes nothing more.
                      Json kept = Json::array();
                      for (const Json& row : area.sessions)
                          if (row.value("current", false))
                              kept.push_back(row);
                      area.sessions = kept;
                      responder->envelope(nullptr);
                  }));
    service.route("PATCH", QStringLiteral("/api/v1/auth/sessions/:id"),
                  guarded([&area](const Request& request, auto responder) {
                      // The row is edited in place, so the new label shows in the next listing. An
                      // unknown id is answered before the label is looked at.
                      Json* row = devservice::pageRow(area.sessions, "id", request.params.value(QStringLiteral("id")));
                      if (!row) {
                          responder->fail(404, QStringLiteral("No such session."));
                          return;
                      }
                      const QString label = pageText(request.json(), "label").trimmed();
                      if (label.isEmpty()) {
                          responder->fail(422, QStringLiteral("Enter a device name."));
                          return;
                      }
                      (*row)["label"] = label.toStdString();
                      responder->envelope(*row);
                  }));
    service.route("DELETE", QStringLiteral("/api/v1/auth/sessions/:id"),
                  guarded([&area](const Request& request, auto responder) {
                      const QString id = request.params.value(QStringLiteral("id"));
                      // Builds the remaining list on the side and puts it in place after a match,
                      // so an unknown id leaves the stored one untouched.
                      Json kept = Json::array();
                      bool found = false;
                      for (const Json& row : area.sessions) {
                          if (pageText(row, "id") == id)
                              found = true;
                          else
                              kept.push_back(row);
                      }
                      if (!found) {
                          responder->fail(404, QStringLiteral("No such session."));
                          return;
                      }
                      area.sessions = kept;
                      responder->envelope(nullptr);
                  }));

    // Unread notifications only: one marked read leaves the list.
    service.route("GET", QStringLiteral("/api/v1/notifications"),
                  guarded([&area](const Request&, auto responder) {
                      // A row without "read" counts as unread. Rows marked read are left out of
                      // the reply but stay stored.
                      Json rows = Json::array();
                      for (const Json& row : area.notifications)
                          if (!row.value("read", false))
                              rows.push_back(row);
                      Json data = Json::object();
                      data["notifications"] = rows;
                      responder->envelope(data);
                  }));
    service.route("POST", QStringLiteral("/api/v1/notifications/:id/read"),
                  guarded([&area](const Request& request, auto responder) {
                      // Searches the full list, read rows included, so marking the same
                      // notification twice succeeds both times.
                      Json* row =
                          devservice::pageRow(area.notifications, "id", request.params.value(QStringLiteral("id")));
                      if (!row) {
                          responder->fail(404, QStringLiteral("No such notification."));
                          return;
                      }
                      (*row)["read"] = true;
                      responder->envelope(*row);
                  }));

    service.route("GET", QStringLiteral("/api/v1/auth/social/accounts"),
                  guarded([&area](const Request&, auto responder) {
                      Json data = Json::object();
                      data["accounts"] = area.accounts;
                      responder->envelope(data);
                  }));
    service.route("POST", QStringLiteral("/api/v1/native/auth/social-disconnect"),
                  guarded([&area](const Request& request, auto responder) {
                      // A missing or non-string provider reads as empty, which matches none of the
                      // sample rows and gives 404.
                      const QString provider = pageText(request.json(), "provider");
                      Json kept = Json::array();
                      bool found = false;
                      for (const Json& row : area.accounts) {
                          // Once found is set, later rows are kept, so one call removes a single
                          // account even if a provider is listed twice.
                          if (!found && pageText(row, "provider") == provider)
                              found = true;
                          else
                              kept.push_back(row);
                      }
                      if (!found) {
                          responder->fail(404, QStringLiteral("Not connected."));
                          return;
                      }
                      // Reached after a match alone; the next listing then lacks the account.
                      area.accounts = kept;
                      responder->envelope(nullptr);
                  }));
}
