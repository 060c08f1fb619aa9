/*
 * Serves the access routes of the local service from state kept in AccessArea, so that a change
 * made by one request shows in the next. Requests pass a shared wrapper that checks the sign-in,
 * parses the body and records writes before the route's own checks run. Databases, key lists,
 * policies and credentials are made the first time an id is asked for, so unknown database and
 * space ids are not refused. Revealing a credential takes two calls in order: the first opens a
 * challenge, the second presents its id with the code and uses the challenge up. Shares are the
 * exception in storage: they live in the storage area's state.
 */
#include "area_access.h"

#include "area_session.h"
#include "area_storage.h"

#include <algorithm>

namespace devservice {

namespace {

// Json holds std::string text, so Qt strings go through this on their way in; toStdString gives
// UTF-8.
std::string s(const QString& text) {
    return text.toStdString();
}
// Reads a field as text whatever its JSON type: "501" and 501 both give "501", which lets ids from
// a URL be compared with numeric ids in the rows. A missing field, a null or a row that is not an
// object gives an empty string, so callers test for emptiness alone.
QString textIn(const Json& row, const char* key) {
    if (!row.is_object())
        return {};
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return {};
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}
// Stricter than textIn: the field must be a JSON string. Used where a number with the same digits
// must not pass.
bool isText(const Json& body, const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string();
}

// The seeded user ids do not overlap: 501 and 503 are free to be granted, 500 and 502 already hold
// grants. A user moves between the two lists as grants are made and revoked. New ids count up from
// nextId, which starts at 700, so they stay clear of these.
Json seedDatabase(const QString& id) {
    Json db = Json::parse(R"({
        "availableUsers": [{"id": 501, "username": "orders_report"}, {"id": 503, "username": "orders_etl"}],
        "grants": [
            {"id": "gr_1", "databaseUserId": 500, "username": "orders_app", "accessLevel": "read_write",
             "privileges": [], "scopes": [], "status": "active"},
            {"id": "gr_2", "databaseUserId": 502, "username": "orders_audit", "accessLevel": "custom",
             "privileges": ["select", "insert"], "scopes": [{"schema": "public", "table": "orders"}],
             "status": "active", "expiresAt": "2027-06-30"}]})");
    // Kept with the stored state but taken out of the reply that lists the access.
    db["databaseId"] = s(id);
    return db;
}

} // namespace

// Returns the stored entry if there is one, so a test can put its own credentials in place before
// the reveal. Otherwise the values are derived from kind and id alone, and the same pair gives the
// same values in each run.
Json& AccessArea::credentialsOf(const QString& kind, const QString& id) {
    // The "kind/id" form is shared with the rotate action, which erases by the same key; change
    // both together.
    const QString k = kind + QLatin1Char('/') + id;
    auto it = credentials.find(k);
    if (it != credentials.end())
        return it->second;
    Json made = Json::object();
    if (kind == QLatin1String("storage_key")) {
        // For the key "ak_1" this gives "CVKAK_1", the same identifier that the key list shows for
        // it.
        made["keyIdentifier"] = s(QStringLiteral("CVK") + id.toUpper());
        made["secret"] = s(keySecret(id));
    } else {
        made["host"] = "db.internal.halvex.example";
        made["port"] = 5432;
        // A database with id "d1" gets "owner_d1"; other kinds, such as database user 500, get
        // "user_500".
        made["username"] = s(kind == QLatin1String("database") ? QStringLiteral("owner_") + id : QStringLiteral("user_") + id);
        made["password"] = s(QStringLiteral("Pw-") + kind + QLatin1Char('-') + id + QStringLiteral("-q7Zr"));
    }
    // The reference points into the map. Later insertions leave it valid, erasing this entry does
    // not.
    return credentials.emplace(k, std::move(made)).first->second;
}

// Creation and reveal both call this, so the secret shown when a key is made equals the one
// revealed later, without storing it in the key list.
QString AccessArea::keySecret(const QString& keyId) {
    return QStringLiteral("sk-live-") + keyId + QStringLiteral("-9fQ2x");
}

// Returns the stored object itself, so edits by the handlers last. A second call with the same id
// finds the earlier state and does not seed again.
Json& AccessArea::database(const QString& id) {
    auto it = databases.find(id);
    if (it == databases.end())
        it = databases.emplace(id, seedDatabase(id)).first;
    return it->second;
}

// The first call for a space seeds one key. Deleting that key leaves an empty list in the map,
// which still counts as present, so the seed does not come back.
Json& AccessArea::keysOf(const QString& space) {
    auto it = keys.find(space);
    if (it == keys.end())
        it = keys.emplace(space, Json::parse(R"([{"id": "ak_1", "name": "Build server", "keyIdentifier": "CVKAK_1",
                                                  "permissions": ["read", "write"], "status": "active",
                                                  "expiresAt": "2027-01-31"}])"))
                 .first;
    return it->second;
}

// The values sit under "effective", apart from "scope" and "status"; the update route replaces the
// first two parts and leaves the status alone.
Json& AccessArea::policyOf(const QString& space) {
    auto it = policies.find(space);
    if (it == policies.end())
        it = policies
                 .emplace(space, Json::parse(R"({"scope": "space", "status": "active",
                     "effective": {"automaticDownscaleEnabled": true, "autoscaleEnabled": false,
                                   "inheritWorkspace": false, "notificationsEnabled": true, "maximumGib": 50,
                                   "surgeThresholdGib": 5, "surgeThresholdPercent": 80,
                                   "notificationChannels": ["in_app", "email"]}})"))
                 .first;
    return it->second;
}

// Compares the path and not the method, so the POST and the PATCH of one key's reveal come out
// together in arrival order. The bodies are copies, and refused requests are among them if they
// got as far as being recorded.
std::vector<Json> AccessArea::bodiesTo(const QString& path) const {
    std::vector<Json> out;
    for (const AccessWrite& w : writes)
        if (w.path == path)
            out.push_back(w.body);
    return out;
}

// Routes and tests go through this one key to reach the state, so a test can set the code or read
// the writes that the handlers use.
AccessArea& accessArea(DevService& service) {
    return service.state<AccessArea>(AccessArea::key);
}

DEVSERVICE_AREA(accessRoutes) {
    // The handlers run after this function has returned, so they carry this pointer by value.
    DevService* svc = &service;
    // Signed in, and a JSON object body for writes; every write is kept.
    const auto guarded = [svc](auto body) {
        return [svc, body](const Request& request, std::shared_ptr<Responder> responder) {
            // Comes before parsing and recording: a request without a sign-in leaves no trace in
            // writes.
            if (!svc->state<SessionArea>(SessionArea::key).authorized(request)) {
                responder->fail(401, QStringLiteral("Sign in to continue."));
                return;
            }
            AccessArea& area = accessArea(*svc);
            Json json = Json::object();
            if (request.method != "GET") {
                // An empty body counts as {}, which the first step of a key's reveal and a plain
                // DELETE rely on. For GET the body is not looked at and the handler gets {}.
                json = request.body.isEmpty() ? Json::object() : request.json();
                // A body such as [] is refused here and not recorded, so handlers can look up
                // fields without testing the type of the body again.
                if (!json.is_object()) {
                    responder->fail(400, QStringLiteral("Body is not a JSON object."));
                    return;
                }
                // Recorded before the route's own checks, so a request later answered with 404 or
                // 422 is kept too.
                area.writes.push_back({request.method, request.path, json});
            }
            body(area, request, json, responder);
        };
    };

    // The two reveal steps on one path: without a challenge id a code is "sent", with one it is
    // checked and the credentials come back.
    const auto reveal = [](AccessArea& area, const Request& request, const Json& body, const QString& kind,
                              const QString& resourceId, const char* challengeKey,
                              const std::shared_ptr<Responder>& responder) {
        // Both steps need the header. A refusal here opens no challenge and uses up no id.
        if (request.header("x-cv-otp-channel") != "whatsapp") {
            responder->fail(400, QStringLiteral("Choose a verification channel."));
            return;
        }
        // The presence of the field picks the step, not its value: a null challengeId goes to the
        // check below and ends as 404.
        if (!body.contains("challengeId")) {
            // The counter is raised before use, so the first id is "ch_701". Grants, new users and
            // access keys draw from the same counter, so numbers of one sort may have gaps.
            const QString id = QStringLiteral("ch_") + QString::number(++area.nextId);
            // Binds the challenge to one credential, which the second step compares.
            area.challenges[id] = Json{{"kind", s(kind)}, {"resourceId", s(resourceId)}};
            // The name of the id field depends on the route: "challengeId" for secret reveals,
            // "id" for access keys.
            responder->envelope(Json{{challengeKey, s(id)}, {"channel", "whatsapp"}, {"expiresInSeconds", 300}});
            return;
        }
        const QString id = textIn(body, "challengeId");
        const auto it = area.challenges.find(id);
        // A challenge opened for key "ak_1" does not open "ak_2". The mismatch gets the same
        // answer as an unknown id.
        if (it == area.challenges.end() || textIn(it->second, "resourceId") != resourceId ||
            textIn(it->second, "kind") != kind) {
            responder->fail(404, QStringLiteral("Challenge not found."));
            return;
        }
        // The code must be sent as a string; textIn alone would also accept the same digits sent
        // as a number. A wrong code leaves the challenge open, so the client can try again with
        // the same id.
        if (!isText(body, "otp") || textIn(body, "otp") != area.otpCode) {
            responder->fail(422, QStringLiteral("The code is wrong."));
            return;
        }
        // Removed once the code is right, so sending the same step twice gives 404 the second
        // time. The iterator is not used after this.
        area.challenges.erase(it);
        responder->envelope(area.credentialsOf(kind, resourceId));
    };

    service.route("POST", QStringLiteral("/api/v1/native/workspaces/:ws/secret-reveals"),
                  guarded([reveal](AccessArea& area, const Request& request, const Json& body, auto responder) {
                      QString kind = textIn(body, "kind");
                      QString resource = textIn(body, "resourceId");
                      // On the second step the kind and resource come from the stored challenge,
                      // so the client may send just the challenge id and the code. With an unknown
                      // id they stay as sent, and reveal answers 404.
                      if (body.contains("challengeId")) {
                          const auto it = area.challenges.find(textIn(body, "challengeId"));
                          if (it != area.challenges.end())
                              kind = textIn(it->second, "kind"), resource = textIn(it->second, "resourceId");
                      } else if ((kind != QLatin1String("database") && kind != QLatin1String("database_user")) ||
                                 !isText(body, "resourceId") || resource.isEmpty()) {
                          responder->fail(422, QStringLiteral("Name the credential."));
                          return;
                      }
                      reveal(area, request, body, kind, resource, "challengeId", responder);
                  }));

    // A database's grants and users.
    const QString db = QStringLiteral("/api/v1/workspaces/:ws/databases/:db");
    service.route("GET", db + QStringLiteral("/access"),
                  guarded([](AccessArea& area, const Request& request, const Json&, auto responder) {
                      // A copy on purpose: the erase below must not touch the stored database.
                      Json reply = area.database(request.params.value(QStringLiteral("db")));
                      reply.erase("databaseId");
                      responder->envelope(reply);
                  }));
    // A grant body as the service checks it: a level, lists of privileges and scopes, and no form
    // inputs that should have been folded into them.
    const auto grantRefused = [](const Json& body) {
        // Checks shape, not sense: read_only with two empty lists passes, and so does custom with
        // no privileges. A missing level reads as empty text, which is not in the list.
        static const QStringList levels = {QStringLiteral("read_only"), QStringLiteral("read_write"),
                                           QStringLiteral("custom")};
        return !levels.contains(textIn(body, "accessLevel")) || !body.contains("privileges") ||
               !body["privileges"].is_array() || !body.contains("scopes") || !body["scopes"].is_array() ||
               body.contains("scopeSchema") || body.contains("scopeTable");
    };
    service.route("POST", db + QStringLiteral("/access"),
                  guarded([grantRefused](AccessArea& area, const Request& request, const Json& body, auto responder) {
                      // Must be a reference, since the grant and the shortened user list are
                      // written back through it.
                      Json& d = area.database(request.params.value(QStringLiteral("db")));
                      const QString mode = textIn(body, "userMode");
                      if (grantRefused(body) || (mode != QLatin1String("new") && mode != QLatin1String("existing"))) {
                          responder->fail(422, QStringLiteral("Check the grant."));
                          return;
                      }
                      Json grant = Json::object();
                      // The id is taken before the user is checked, so a refused request can skip
                      // a number. Starting from 700, a grant for a new user becomes "gr_701" and
                      // its user 702.
                      grant["id"] = s(QStringLiteral("gr_") + QString::number(++area.nextId));
                      if (mode == QLatin1String("new")) {
                          if (textIn(body, "username").isEmpty()) {
                              responder->fail(422, QStringLiteral("Enter a username."));
                              return;
                          }
                          grant["databaseUserId"] = ++area.nextId;
                          // The stored name differs from the one sent: "report" becomes
                          // "db_report". That longer name is what revoking or a user action must
                          // repeat as confirmation.
                          grant["username"] = s(QStringLiteral("db_") + textIn(body, "username"));
                      } else {
                          // Read as text, so the client may send the id as 501 or "501".
                          const QString wanted = textIn(body, "databaseUserId");
                          Json& users = d["availableUsers"];
                          auto it = std::find_if(users.begin(), users.end(),
                                                 [&](const Json& u) { return textIn(u, "id") == wanted; });
                          if (it == users.end()) {
                              responder->fail(404, QStringLiteral("No such user."));
                              return;
                          }
                          // Both values are copied out before the erase, which invalidates the
                          // iterator. Taking the user off the list means a second grant for the
                          // same id gets 404.
                          grant["databaseUserId"] = (*it)["id"];
                          grant["username"] = (*it)["username"];
                          users.erase(it);
                      }
                      grant["accessLevel"] = body["accessLevel"];
                      grant["privileges"] = body["privileges"];
                      grant["scopes"] = body["scopes"];
                      grant["status"] = "active";
                      // Without an end date the grant has no such field at all, rather than a
                      // null.
                      if (body.contains("expiresAt"))
                          grant["expiresAt"] = body["expiresAt"];
                      d["grants"].push_back(grant);
                      responder->envelope(grant);
                  }));
    // The pointer leads into the grants array and holds until that array grows or shrinks.
    const auto findGrant = [](Json& d, const QString& id) -> Json* {
        for (Json& g : d["grants"])
            if (textIn(g, "id") == id)
                return &g;
        return nullptr;
    };
    service.route("PATCH", db + QStringLiteral("/access/:grant"),
                  guarded([grantRefused, findGrant](AccessArea& area, const Request& request, const Json& body,
                                                    auto responder) {
                      Json* g = findGrant(area.database(request.params.value(QStringLiteral("db"))),
                                          request.params.value(QStringLiteral("grant")));
                      if (!g) {
                          responder->fail(404, QStringLiteral("No such grant."));
                          return;
                      }
                      // An edit must carry the full set of level, privileges and scopes, just as a
                      // new grant does. An unknown grant is answered first, with 404.
                      if (grantRefused(body)) {
                          responder->fail(422, QStringLiteral("Check the grant."));
                          return;
                      }
                      // After the check above the first three are present, so expiresAt is the one
                      // that may be left out. For "gr_2" that keeps "2027-06-30", while an
                      // explicit null overwrites it. Id, user and status cannot be changed here.
                      for (const char* k : {"accessLevel", "privileges", "scopes", "expiresAt"})
                          if (body.contains(k))
                              (*g)[k] = body[k];
                      responder->envelope(*g);
                  }));
    service.route("DELETE", db + QStringLiteral("/access/:grant"),
                  guarded([findGrant](AccessArea& area, const Request& request, const Json& body, auto responder) {
                      Json& d = area.database(request.params.value(QStringLiteral("db")));
                      Json* g = findGrant(d, request.params.value(QStringLiteral("grant")));
                      if (!g) {
                          responder->fail(404, QStringLiteral("No such grant."));
                          return;
                      }
                      // Revoking "gr_1" needs the confirmation "orders_app" and some reason, both
                      // in the body of the DELETE.
                      if (textIn(body, "confirmation") != textIn(*g, "username") || textIn(body, "reason").isEmpty()) {
                          responder->fail(422, QStringLiteral("Confirm the username and give a reason."));
                          return;
                      }
                      Json& grants = d["grants"];
                      // Must come before the erase, because g points into the array that is about
                      // to shift. The user can then be granted again through the "existing" mode.
                      d["availableUsers"].push_back(Json{{"id", (*g)["databaseUserId"]}, {"username", (*g)["username"]}});
                      // Array elements lie next to each other, so the pointer difference is the
                      // index: for the second grant it is 1.
                      grants.erase(grants.begin() + (g - &grants[0]));
                      responder->envelope(Json{{"revoked", true}});
                  }));
    service.route("POST", db + QStringLiteral("/users/:user/action"),
                  guarded([](AccessArea& area, const Request& request, const Json& body, auto responder) {
                      Json& d = area.database(request.params.value(QStringLiteral("db")));
                      const QString user = request.params.value(QStringLiteral("user"));
                      QString username;
                      // Users are found through their grants. One who is merely in availableUsers
                      // gives no name here and gets 404.
                      for (const Json& g : d["grants"])
                          if (textIn(g, "databaseUserId") == user)
                              username = textIn(g, "username");
                      static const QStringList actions = {QStringLiteral("rotate"), QStringLiteral("suspend"),
                                                          QStringLiteral("restore"), QStringLiteral("delete")};
                      const QString action = textIn(body, "action");
                      if (username.isEmpty()) {
                          responder->fail(404, QStringLiteral("No such user."));
                          return;
                      }
                      // A missing acceptedImpact counts as false, so the client has to send true
                      // along with the exact username.
                      if (!actions.contains(action) || !body.value("acceptedImpact", false) ||
                          textIn(body, "confirmation") != username) {
                          responder->fail(422, QStringLiteral("Confirm the username and the impact."));
                          return;
                      }
                      Json& grants = d["grants"];
                      // The action applies to each grant of the user, not just the first. erase
                      // already returns the next position, so ++it belongs to the rows that stay.
                      for (auto it = grants.begin(); it != grants.end();) {
                          if (textIn(*it, "databaseUserId") != user) {
                              ++it;
                              continue;
                          }
                          // Unlike revoking a grant, this does not put the user back into
                          // availableUsers.
                          if (action == QLatin1String("delete")) {
                              it = grants.erase(it);
                              continue;
                          }
                          if (action == QLatin1String("suspend"))
                              (*it)["status"] = "suspended";
                          else if (action == QLatin1String("restore"))
                              (*it)["status"] = "active";
                          ++it;
                      }
                      // Drops the stored credentials, including any that a test had set; the next
                      // reveal makes them again from kind and id. The grants are left as they are.
                      if (action == QLatin1String("rotate"))
                          area.credentials.erase(QStringLiteral("database_user/") + user);
                      responder->envelope(Json{{"accepted", true}, {"action", s(action)}});
                  }));

    // A space's access keys, shares and policy.
    const QString space = QStringLiteral("/api/v1/storage/spaces/:space");
    service.route("GET", space + QStringLiteral("/access-keys"),
                  guarded([](AccessArea& area, const Request& request, const Json&, auto responder) {
                      responder->envelope(Json{{"keys", area.keysOf(request.params.value(QStringLiteral("space")))}});
                  }));
    service.route("POST", space + QStringLiteral("/access-keys"),
                  guarded([](AccessArea& area, const Request& request, const Json& body, auto responder) {
                      // The name must not be empty, at least one permission is needed, and the
                      // lifetime must be a JSON number: "30" as a string is refused.
                      if (textIn(body, "name").isEmpty() || !body.contains("permissions") ||
                          !body["permissions"].is_array() || body["permissions"].empty() ||
                          !body.contains("expiresInDays") || !body["expiresInDays"].is_number()) {
                          responder->fail(422, QStringLiteral("Check the key."));
                          return;
                      }
                      // For "ak_701" the identifier becomes "CVKAK_701", by the same rule that
                      // credentialsOf follows, so list and reveal agree.
                      const QString id = QStringLiteral("ak_") + QString::number(++area.nextId);
                      Json key = Json::object();
                      key["id"] = s(id);
                      key["name"] = body["name"];
                      key["keyIdentifier"] = s(QStringLiteral("CVK") + id.toUpper());
                      key["permissions"] = body["permissions"];
                      key["status"] = "active";
                      // Stored before the secret is added, so listing the keys does not show it;
                      // the secret goes into the copy made next.
                      area.keysOf(request.params.value(QStringLiteral("space"))).push_back(key);
                      Json reply = key;
                      reply["secret"] = s(AccessArea::keySecret(id));
                      responder->envelope(reply);
                  }));
    service.route("DELETE", space + QStringLiteral("/access-keys/:key"),
                  guarded([](AccessArea& area, const Request& request, const Json&, auto responder) {
                      Json& list = area.keysOf(request.params.value(QStringLiteral("space")));
                      const QString id = request.params.value(QStringLiteral("key"));
                      // A changed length is the sign that something was removed, so deleting the
                      // same key twice gives 404 the second time.
                      const auto before = list.size();
                      for (auto it = list.begin(); it != list.end();)
                          it = textIn(*it, "id") == id ? list.erase(it) : it + 1;
                      if (list.size() == before)
                          responder->fail(404, QStringLiteral("No such key."));
                      else
                          responder->envelope(Json{{"revoked", true}});
                  }));
    // The two steps share one handler and differ by the captured method, which points to a string
    // literal and so stays valid after the loop.
    for (const char* method : {"POST", "PATCH"})
        service.route(method, space + QStringLiteral("/access-keys/:key/reveal"),
                      guarded([reveal, method](AccessArea& area, const Request& request, const Json& body,
                                               auto responder) {
                          const QString id = request.params.value(QStringLiteral("key"));
                          // Looked up at both steps: a key deleted after its challenge was opened
                          // can no longer be revealed.
                          bool known = false;
                          for (const Json& k : area.keysOf(request.params.value(QStringLiteral("space"))))
                              known = known || textIn(k, "id") == id;
                          if (!known) {
                              responder->fail(404, QStringLiteral("No such key."));
                              return;
                          }
                          // A code is asked for with POST and an empty body; the check is a PATCH.
                          const bool check = QByteArray(method) == "PATCH";
                          // POST with {} and PATCH with a challengeId pass. POST with a
                          // challengeId, POST with some other field and PATCH without a
                          // challengeId get 422.
                          if (check != body.contains("challengeId") || (!check && !body.empty())) {
                              responder->fail(422, QStringLiteral("Check the reveal step."));
                              return;
                          }
                          reveal(area, request, body, QStringLiteral("storage_key"), id, "id", responder);
                      }));
    // The insert succeeds on the first call for a space and no later, so the sample share is added
    // at most once and does not return after it is deleted. Shares that are already in the space
    // suppress it.
    const auto sharesOf = [svc](AccessArea& area, const QString& id) -> QList<Json>& {
        QList<Json>& shares = storageState(*svc).space(id).shares;
        if (area.sharesSeeded.insert(id).second && shares.isEmpty())
            shares.append(Json::parse(R"({"id": "sh_1", "fileName": "press-kit.zip", "status": "active",
                                          "expiresAt": "2027-02-01T00:00:00Z"})"));
        return shares;
    };
    service.route("GET", space + QStringLiteral("/shares"),
                  guarded([sharesOf](AccessArea& area, const Request& request, const Json&, auto responder) {
                      // The shares are kept in a QList, so they are copied one by one into a JSON
                      // array for the reply.
                      Json list = Json::array();
                      for (const Json& share : sharesOf(area, request.params.value(QStringLiteral("space"))))
                          list.push_back(share);
                      responder->envelope(Json{{"shares", list}});
                  }));
    service.route("DELETE", space + QStringLiteral("/shares/:share"),
                  guarded([sharesOf](AccessArea& area, const Request& request, const Json&, auto responder) {
                      // The reference reaches the storage area's own list, so the removal is seen
                      // there as well.
                      QList<Json>& shares = sharesOf(area, request.params.value(QStringLiteral("space")));
                      const QString id = request.params.value(QStringLiteral("share"));
                      if (shares.removeIf([&](const Json& share) { return textIn(share, "id") == id; }) == 0)
                          responder->fail(404, QStringLiteral("No such share."));
                      else
                          responder->envelope(Json{{"revoked", true}});
                  }));
    service.route("GET", space + QStringLiteral("/policy"),
                  guarded([](AccessArea& area, const Request& request, const Json&, auto responder) {
                      responder->envelope(area.policyOf(request.params.value(QStringLiteral("space"))));
                  }));
    service.route("PATCH", space + QStringLiteral("/policy"),
                  guarded([](AccessArea& area, const Request& request, const Json& body, auto responder) {
                      // From here ok gathers the result of the checks, and nothing is stored until
                      // they have passed.
                      bool ok = textIn(body, "scope") == QLatin1String("space") ||
                                textIn(body, "scope") == QLatin1String("workspace");
                      // A flag that is left out fails the check: the client sends the complete
                      // policy, not just what changed.
                      for (const char* k : {"automaticDownscaleEnabled", "autoscaleEnabled", "inheritWorkspace",
                                            "notificationsEnabled"})
                          ok = ok && body.contains(k) && body[k].is_boolean();
                      // These are checked for type, not for range.
                      for (const char* k : {"maximumGib", "surgeThresholdGib", "surgeThresholdPercent"})
                          ok = ok && body.contains(k) && body[k].is_number();
                      ok = ok && body.contains("notificationChannels") && body["notificationChannels"].is_array();
                      if (!ok) {
                          responder->fail(422, QStringLiteral("Check the policy."));
                          return;
                      }
                      Json& policy = area.policyOf(request.params.value(QStringLiteral("space")));
                      policy["scope"] = body["scope"];
                      // Whatever was sent besides the scope becomes the new effective part as a
                      // whole, including fields not checked above. The policy's status survives.
                      Json effective = body;
                      effective.erase("scope");
                      policy["effective"] = effective;
                      responder->envelope(policy);
                  }));
}

} // namespace devservice
