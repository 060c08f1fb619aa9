/*
 * Answers the client's requests about applications, databases, domains and storage spaces from
 * in-memory JSON. The registering function wraps each handler so that the bearer is checked first,
 * then hands it the shared ResourcesArea, whose lists and tab replies are seeded the first time
 * they are asked for and keep later changes. Creations add a row to a list, while the other writes
 * are acknowledged without touching the data. Both kinds end by sending a "changed" event on a
 * workspace's stream, so a page learns from the stream that it should read again.
 */
#include "area_resources.h"

#include "area_applications.h"

#include "area_session.h"

namespace devservice {

namespace {

// Gives a field as text whatever its JSON type. A missing key, a null or a row that is not an
// object all give an empty string, so callers need no checks of their own.
QString resourcesTextOf(const Json& row, const char* key) {
    if (!row.is_object())
        return {};
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return {};
    // Strings are taken without their quotes and other values are dumped as JSON text. The number
    // 1001 becomes "1001", which is how a numeric owner id turns into the workspace part of a
    // stream path.
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

// Starting rows for one collection word, the same for each workspace that asks. An unknown word
// gives an empty array, so a list reply is an array either way.
Json seedCollection(const QString& word) {
    // The rows do not share one shape: the branch may come as branch or sourceRef, and the status
    // may carry a detail after a colon, as in "failed:build_error". Code that reads these lists
    // has to cope with each form.
    if (word == QLatin1String("applications"))
        return Json::parse(R"([
            {"id":11,"publicId":"app_web","name":"Storefront web","visibility":"public","resourceStatus":"running",
             "branch":"main","baseDirectory":"/","applicationPort":3000,"framework":"Next.js","region":"Mumbai"},
            {"id":12,"publicId":"app_api","name":"Orders API","visibility":"private","engine":"node",
             "resourceStatus":"deploying:queued","sourceRef":"release","applicationPort":8080,"runtime":"Node 20"},
            {"id":13,"publicId":"app_jobs","name":"Nightly jobs","visibility":"internal_only",
             "resourceStatus":"failed:build_error","branch":"main"}])");
    // Here the name can sit in name or databaseName and the state in resourceStatus or status. The
    // last row has the lowest id, so the list is not in id order.
    if (word == QLatin1String("databases"))
        return Json::parse(R"([
            {"id":21,"publicId":"db_orders","name":"orders","engine":"postgresql","resourceStatus":"ready",
             "version":"16","storageMb":1024,"region":"Mumbai"},
            {"id":22,"publicId":"db_cache","databaseName":"cache","visibility":"private","status":"provisioning"},
            {"id":7,"publicId":"db_x","name":"analytics","engine":"mysql","status":"buildFailed","version":"8.0"}])");
    if (word == QLatin1String("domains"))
        return Json::parse(R"([
            {"id":31,"publicId":"dom_halvex","hostname":"halvex.example","resourceStatus":"verified",
             "isVerified":true},
            {"id":32,"hostname":"shop.halvex.example","status":"pending_verification"}])");
    return Json::array();
}

// Starting reply for one detail tab, chosen by the sub-path after the resource id. The whole
// sub-path is compared, which is why "explorer/objects" is a single key with a slash in it.
Json seedTabs(const QString& sub) {
    if (sub == QLatin1String("deployments"))
        return Json::parse(R"({"summary":{"status":"running","branch":"main","commitSha":"4f2a9c1"},
            "items":[{"id":"dep_3","status":"succeeded","branch":"main","commitSha":"4f2a9c1"},
                     {"id":"dep_2","status":"failed","branch":"main","commitSha":"9be01d7"}]})");
    if (sub == QLatin1String("logs"))
        return Json::parse(R"({"status":"succeeded","items":[{"label":"Build","status":"succeeded"},
            {"label":"Deploy","status":"succeeded"}]})");
    if (sub == QLatin1String("environment"))
        return Json::parse(R"({"environmentVariables":[{"name":"NODE_ENV"},{"name":"API_URL"},{"name":"LOG_LEVEL"}]})");
    if (sub == QLatin1String("stages"))
        return Json::parse(R"({"stages":[
            {"id":"st_1","name":"Production","code":"prod","branch":"main","autoRidiraEnabled":true,"applicationPort":3000,"status":"running"},
            {"id":"st_2","code":"staging","sourceRef":"develop","autoRidiraEnabled":false,"status":"idle"}]})");
    // This is the list inside an application's tab, wrapped in an object. It is separate from the
    // workspace's own domains collection, which is a bare array, and creating a domain does not
    // change it.
    if (sub == QLatin1String("domains"))
        return Json::parse(R"({"domains":[{"id":"ad_1","hostname":"www.halvex.example","status":"active"}]})");
    if (sub == QLatin1String("cron-jobs"))
        return Json::parse(R"({"schedules":[{"id":"cj_1","name":"Nightly report","command":"npm run report",
            "frequency":"0 2 * * *","timeoutSeconds":600,"isEnabled":true,"status":"active"}]})");
    if (sub == QLatin1String("backups"))
        return Json::parse(R"({"backups":[{"id":"bk_1","name":"Before release","status":"completed","sizeBytes":73400320,
            "metadata":{"artifactFormat":"sql.gz"}}]})");
    if (sub == QLatin1String("settings"))
        return Json::parse(R"({"runtime":"Node 20","region":"Mumbai","framework":"Next.js"})");
    if (sub == QLatin1String("diagnostics"))
        return Json::parse(R"({"status":"healthy","version":"16","usage":{"storageMb":212,"total":1024}})");
    // Record rows vary: the TXT row has value in place of content and a text ttl, and the MX row
    // has a priority but no content. Forwarding rules travel in the same reply under their own
    // key.
    if (sub == QLatin1String("dns"))
        return Json::parse(R"({"records":[
            {"id":"r_1","type":"A","name":"@","content":"203.0.113.10","ttl":300,"proxied":true},
            {"id":"r_2","type":"TXT","name":"_verify","value":"cv-verify=8c1f","ttl":"auto"},
            {"id":"r_3","type":"MX","name":"@","ttl":3600,"priority":10}],
            "forwardingRules":[{"id":"fw_1","sourceHostname":"old.halvex.example","destinationUrl":"https://halvex.example",
             "redirectCode":301,"preservePath":true,"preserveQuery":false,"isEnabled":true,"status":"active"}]})");
    if (sub == QLatin1String("ssl-certificates"))
        return Json::parse(R"({"certificates":[{"id":"crt_1","hostname":"halvex.example","status":"issued",
            "expiresAt":"2027-03-01"},{"id":"crt_2","status":"failed"}]})");
    if (sub == QLatin1String("shares"))
        return Json::parse(R"({"shares":[{"id":"sh_1","name":"Press kit","status":"active"}]})");
    if (sub == QLatin1String("access-keys"))
        return Json::parse(R"({"keys":[{"id":"ak_1","label":"Build server","lastUsedAt":"2026-12-01"}]})");
    if (sub == QLatin1String("policy"))
        return Json::parse(R"({"visibility":"private","status":"active"})");
    if (sub == QLatin1String("access"))
        return Json::parse(R"({"items":[{"name":"orders_app","type":"read_write"}]})");
    if (sub == QLatin1String("explorer/objects"))
        return Json::parse(R"({"items":[{"name":"orders","type":"table"},{"name":"customers","type":"table"}]})");
    if (sub == QLatin1String("saved-queries"))
        return Json::parse(R"({"items":[{"name":"Open orders","description":"Orders not yet shipped"}]})");
    if (sub == QLatin1String("transfers"))
        return Json::parse(R"({"items":[]})");
    // An unknown sub-path yields an empty object, so its tab answers with success and no data
    // instead of an error.
    return Json::object();
}

} // namespace

// The returned reference points into nested std::maps, whose elements stay in place when others
// are added. Callers can therefore push rows or assign a new array through it, and the next
// request sees the change.
Json& ResourcesArea::collection(const QString& workspace, const QString& word) {
    auto& byWord = collections[workspace];
    auto it = byWord.find(word);
    // Seeding depends on the key being absent, not on the list being empty. A list that was
    // emptied on purpose stays empty.
    if (it == byWord.end())
        it = byWord.emplace(word, seedCollection(word)).first;
    return it->second;
}

// Replaces the workspace's list, seeds included, with rows that depend only on their index, so the
// same n gives the same list. A count of zero or less leaves it empty.
void ResourcesArea::fillApplications(const QString& workspace, int n) {
    static const char* const words[] = {"alpha", "beacon", "cobalt", "delta", "ember", "fjord", "granite", "harbor"};
    static const char* const statuses[] = {"running", "deploying:queued", "failed:build_error", "stopped"};
    Json& list = collection(workspace, QStringLiteral("applications"));
    list = Json::array();
    // For i = 9 the row has id 5009, publicId "app_9", the name "beacon service 9" (9 % 8 = 1),
    // visibility "public" (9 % 3 = 0) and the status "deploying:queued" (9 % 4 = 1).
    for (int i = 0; i < n; ++i)
        list.push_back(Json::object({{"id", 5000 + i},
                                     {"publicId", "app_" + std::to_string(i)},
                                     {"name", std::string(words[i % 8]) + " service " + std::to_string(i)},
                                     {"visibility", i % 3 == 0 ? "public" : "private"},
                                     {"resourceStatus", statuses[i % 4]}}));
}

ResourcesArea& resourcesArea(DevService& service) {
    auto& area = service.state<ResourcesArea>(ResourcesArea::key);
    // A flag is tested instead of an empty array, so spaces cleared later are not filled again.
    // The first call overwrites whatever spaces held before it.
    if (!area.seeded) {
        area.seeded = true;
        area.spaces = Json::parse(R"([
            {"id":41,"publicId":"sp_assets","name":"Assets","visibility":"private","status":"active",
             "ownerWorkspacePublicId":1001,"usedBytes":5368709120,"region":"Mumbai"},
            {"id":42,"publicId":"sp_backups","name":"Device backups","visibility":"private","status":"active",
             "ownerWorkspacePublicId":1001},
            {"id":43,"publicId":"sp_clients","name":"Client uploads","visibility":"public","status":"active",
             "ownerWorkspacePublicId":1002}])");
    }
    return area;
}

DEVSERVICE_AREA(resourcesRoutes) {
    DevService* svc = &service;
    auto& session = service.state<SessionArea>(SessionArea::key);
    // SessionArea::authorized refuses each bearer while service is null and no acceptsToken is
    // set. Setting the pointer here as well keeps these routes working whichever area is
    // registered first.
    session.service = svc;
    addAppWizardRoutes(service);
    addApplicationRoutes(service);
    // Wraps a handler body so that it runs only for a signed-in request; others get 401 and the
    // body is never entered. The wrapper copies the service pointer and the body because the
    // routes outlive this function. The area is fetched per request, after the check, so a refused
    // request does not seed anything.
    const auto guarded = [svc](auto body) {
        return [svc, body](const Request& request, std::shared_ptr<Responder> responder) {
            if (!svc->state<SessionArea>(SessionArea::key).authorized(request)) {
                responder->fail(401, QStringLiteral("Sign in to continue."));
                return;
            }
            body(resourcesArea(*svc), request, responder);
        };
    };
    // Every write is accepted and announced to the workspace's open streams.
    const auto announce = [svc](const QString& workspace) {
        // Callers pass an empty workspace when they could not find one; the change then goes
        // unannounced, since there is no stream path to build.
        if (!workspace.isEmpty())
            svc->state<EventStreams>(EventStreams::key)
                .send(QStringLiteral("/api/v1/native/workspaces/") + workspace + QStringLiteral("/events"),
                      QStringLiteral("changed"));
    };
    // Common answer for writes that change no stored data: it checks that the body parses, reports
    // the work as queued and then announces it. The JSON is not inspected further, so a body of
    // any valid type is accepted.
    const auto accepted = [announce](const Request& request, const std::shared_ptr<Responder>& responder,
                                     const QString& workspace) {
        const Json body = request.json();
        // An empty body is let through before the parse result counts, because a DELETE or a plain
        // action may carry none and empty text is not valid JSON.
        if (!request.body.isEmpty() && body.is_discarded()) {
            responder->fail(400, QStringLiteral("Body is not JSON."));
            return;
        }
        responder->envelope(Json::object({{"accepted", true}, {"status", "queued"}}));
        announce(workspace);
    };
    // Finds the data of a tab. A reply stored for the exact request path wins; otherwise the reply
    // shared under the sub-path is used, seeded on first request and kept in area.tabs. The result
    // is a copy, so changing it does not alter the stored reply.
    const auto tabReply = [](ResourcesArea& area, const QString& path, const QString& sub) {
        const auto exact = area.replies.find(path);
        if (exact != area.replies.end())
            return exact->second;
        auto it = area.tabs.find(sub);
        if (it == area.tabs.end())
            it = area.tabs.emplace(sub, seedTabs(sub)).first;
        return it->second;
    };

    // Lists and creation of applications, databases and domains.
    for (const char* word : {"applications", "databases", "domains"}) {
        // The handlers below run long after this loop has ended, so they capture this QString by
        // value instead of the loop's pointer.
        const QString w = QString::fromLatin1(word);
        const QString list = QStringLiteral("/api/v1/workspaces/:ws/") + w;
        service.route("GET", list, guarded([w](ResourcesArea& area, const Request& request, auto responder) {
                          responder->envelope(area.collection(request.params.value(QStringLiteral("ws")), w));
                      }));
        service.route("POST", list,
                      guarded([w, announce](ResourcesArea& area, const Request& request, auto responder) {
                          const QString ws = request.params.value(QStringLiteral("ws"));
                          Json row = request.json();
                          // Only the presence of name is required; its type and content are not
                          // checked. The client's other fields are kept in the row as sent.
                          if (!row.is_object() || !row.contains("name")) {
                              responder->fail(422, QStringLiteral("Enter a name."));
                              return;
                          }
                          // The creation is packed as a closure so that it can run now or later.
                          // It owns copies of the row, the workspace and the responder, which
                          // keeps the request answerable after this handler returns, and it is
                          // mutable because it completes its own row.
                          auto create = [&area, w, ws, row, responder, announce]() mutable {
                              // A held creation may run after its client has gone. It then stops
                              // before taking an id or adding a row, so the list shows no trace of
                              // it.
                              if (!responder->connected())
                                  return;
                              // The refusal is decided when the closure runs, not when the request
                              // came in, so setting createFailStatus while creations are held
                              // still makes them fail. Databases and domains are not affected.
                              if (w == QLatin1String("applications") && area.createFailStatus != 0) {
                                  responder->fail(area.createFailStatus, QStringLiteral("builder queue is full"));
                                  return;
                              }
                              // One counter serves created rows of all kinds, spaces included. It
                              // starts at 1000 and is raised before use, so the first created row
                              // gets 1001. An id or resourceStatus sent by the client is
                              // overwritten.
                              row["id"] = ++area.nextId;
                              row["resourceStatus"] = "provisioning";
                              area.collection(ws, w).push_back(row);
                              responder->envelope(row);
                              announce(ws);
                          };
                          // A held request gets no reply until releaseHeld runs the closures, in
                          // the order they arrived.
                          if (w == QLatin1String("applications") && area.holdCreations)
                              area.heldCreations.push_back(create);
                          else
                              create();
                      }));
    }
    // Claiming a domain adds it to the same collection that the domains list reads, so it appears
    // there at once. The row must have a hostname instead of a name, and its state goes in status,
    // not in resourceStatus.
    service.route("POST", QStringLiteral("/api/v1/workspaces/:ws/domain-ownership"),
                  guarded([announce](ResourcesArea& area, const Request& request, auto responder) {
                      const QString ws = request.params.value(QStringLiteral("ws"));
                      Json row = request.json();
                      if (!row.is_object() || !row.contains("hostname")) {
                          responder->fail(422, QStringLiteral("Enter a domain."));
                          return;
                      }
                      row["id"] = ++area.nextId;
                      row["status"] = "pending_verification";
                      area.collection(ws, QStringLiteral("domains")).push_back(row);
                      responder->envelope(row);
                      announce(ws);
                  }));
    // Follow-up actions on a claim are acknowledged only; the domain's row keeps its status, and
    // no row is removed by a DELETE.
    for (const char* method : {"POST", "DELETE"})
        service.route(method, QStringLiteral("/api/v1/workspaces/:ws/domain-ownership/*"),
                      guarded([accepted](ResourcesArea&, const Request& request, auto responder) {
                          accepted(request, responder, request.params.value(QStringLiteral("ws")));
                      }));
    service.route("GET", QStringLiteral("/api/v1/workspaces/:ws/ssl-certificates"),
                  guarded([tabReply](ResourcesArea& area, const Request& request, auto responder) {
                      // This path has no wildcard to take the sub-path from, so the key is given
                      // by hand. It is the key a domain's own certificates tab uses, so both show
                      // the same shared reply unless area.replies has an entry for the exact path.
                      responder->envelope(tabReply(area, request.path, QStringLiteral("ssl-certificates")));
                  }));
    service.route("POST", QStringLiteral("/api/v1/workspaces/:ws/ssl-certificates"),
                  guarded([accepted](ResourcesArea&, const Request& request, auto responder) {
                      accepted(request, responder, request.params.value(QStringLiteral("ws")));
                  }));
    service.route("POST", QStringLiteral("/api/v1/workspaces/:ws/ssl-certificates/*"),
                  guarded([accepted](ResourcesArea&, const Request& request, auto responder) {
                      accepted(request, responder, request.params.value(QStringLiteral("ws")));
                  }));

    // One resource: its tab data and the writes of its forms.
    for (const char* word : {"applications", "databases", "domains"}) {
        const QString one = QStringLiteral("/api/v1/workspaces/:ws/") + QString::fromLatin1(word) +
                            QStringLiteral("/:id");
        service.route("GET", one + QStringLiteral("/*"),
                      guarded([tabReply](ResourcesArea& area, const Request& request, auto responder) {
                          // The wildcard part is the tab key:
                          // /api/v1/workspaces/1001/applications/app_web/logs looks up "logs". The
                          // resource id is not checked, so an unknown id gets the same shared tab.
                          responder->envelope(
                              tabReply(area, request.path, request.params.value(QStringLiteral("*"))));
                      }));
        for (const char* method : {"POST", "PATCH", "DELETE"}) {
            // One handler serves three methods, on the resource itself and on the paths below it.
            // A PATCH or DELETE here is announced, yet the next list request returns the row
            // unchanged.
            const auto write = guarded([accepted](ResourcesArea&, const Request& request, auto responder) {
                accepted(request, responder, request.params.value(QStringLiteral("ws")));
            });
            service.route(method, one, write);
            service.route(method, one + QStringLiteral("/*"), write);
        }
    }

    // Storage spaces: listed for every workspace, each row naming its owner.
    service.route("GET", QStringLiteral("/api/v1/storage/spaces"),
                  guarded([](ResourcesArea& area, const Request&, auto responder) { responder->envelope(area.spaces); }));
    service.route("POST", QStringLiteral("/api/v1/storage/spaces"),
                  guarded([announce](ResourcesArea& area, const Request& request, auto responder) {
                      Json row = request.json();
                      // The order of the tests matters: operator[] throws on a value that is not
                      // an object or null, and it adds a missing key to a changeable one, so both
                      // are ruled out before the owner is read. The owner must be an integer, so
                      // 1001 passes and "1001" gets 422.
                      if (!row.is_object() || !row.contains("name") || !row.contains("ownerWorkspacePublicId") ||
                          !row["ownerWorkspacePublicId"].is_number_integer()) {
                          responder->fail(422, QStringLiteral("Enter a name and an owner."));
                          return;
                      }
                      row["id"] = ++area.nextId;
                      row["status"] = "active";
                      area.spaces.push_back(row);
                      responder->envelope(row);
                      // The event goes to the workspace named in the query, which need not be the
                      // new space's owner. An empty value sends nothing.
                      announce(request.queryValue(QStringLiteral("workspacePublicId")));
                  }));
    const QString space = QStringLiteral("/api/v1/storage/spaces/:space");
    // As with the other tabs, these replies are shared by the spaces. To give one space its own
    // data, store it in area.replies under the full path.
    for (const char* sub : {"shares", "access-keys", "policy"}) {
        const QString name = QString::fromLatin1(sub);
        service.route("GET", space + QLatin1Char('/') + name,
                      guarded([tabReply, name](ResourcesArea& area, const Request& request, auto responder) {
                          responder->envelope(tabReply(area, request.path, name));
                      }));
    }
    for (const char* method : {"PATCH", "DELETE"})
        service.route(method, space, guarded([accepted](ResourcesArea& area, const Request& request, auto responder) {
                          // The path names only the space, so the workspace to notify is looked up
                          // from its row. For sp_clients the owner 1002 becomes "1002" and that
                          // workspace's stream gets the event. An unknown space leaves owner
                          // empty: the write is still accepted, but nothing is announced.
                          QString owner;
                          for (const Json& row : area.spaces)
                              if (resourcesTextOf(row, "publicId") ==
                                  request.params.value(QStringLiteral("space")))
                                  owner = resourcesTextOf(row, "ownerWorkspacePublicId");
                          accepted(request, responder, owner);
                      }));
}

} // namespace devservice
