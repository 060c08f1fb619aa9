// Imports: connections, plans, discovery, the review document and its revisions, mailbox
// migrations and the routing cutover, each change announced on the plan's event stream.
#include "area_imports.h"

#include "area_session.h"

#include <QSet>

namespace devservice {

// Keeps import connections and plans per workspace in memory and moves each plan from draft
// through discovery and review to approval, mailbox runs and a routing cutover. Most writes to a
// plan follow one path: guarded checks the session, planOf finds the plan, current compares the
// revision, the chosen action validates and changes the data, and announce calls touch, which
// raises the revision and sends the event. The order matters, since a refused request returns
// before announce and so leaves the revision as it was. Record, review and runs belong to one
// ImportPlan, and handlers change them in place.
ImportsArea& importsArea(DevService& service) {
    return service.state<ImportsArea>(ImportsArea::key);
}

// Uses find rather than operator[], so looking up an unknown workspace does not create it. The
// pointer goes into the workspace's vector of plans, and adding a plan there can move the
// elements, so use it within one request and do not keep it. Null means that the workspace or the
// plan is unknown.
ImportPlan* ImportsArea::plan(const QString& workspace, const QString& id) {
    auto ws = workspaces.find(workspace);
    if (ws == workspaces.end())
        return nullptr;
    for (ImportPlan& p : ws->second.plans)
        if (p.record.value("id", std::string()) == id.toStdString())
            return &p;
    return nullptr;
}

// Has to keep the shape of the events route registered at the end of this area: workspace "w1" and
// plan "imp-2" give /api/v1/workspaces/w1/imports/plans/imp-2/events.
QString ImportsArea::eventPath(const QString& workspace, const QString& planId) {
    return QStringLiteral("/api/v1/workspaces/") + workspace + QStringLiteral("/imports/plans/") + planId +
           QStringLiteral("/events");
}

// Parses a fresh document on each call, so edits to one plan's review cannot reach another's.
// Other handlers depend on its contents: the mail ids are what a migration may name as its source,
// the hostnames are what a routing step may choose, and the null cutover domain leaves the first
// step free to take either of them.
Json ImportsArea::discoveredDocument(bool includeProviderDns) {
    Json doc = Json::parse(R"({
      "projects": [{"id":"prj-1","projectId":"src-site-1","name":"halvex.example","type":"php",
                    "enabled":true,"aliases":["www.halvex.example","halvex.test"],
                    "source":{"path":"/www/wwwroot/halvex"}},
                   {"id":"prj-2","projectId":"src-site-2","name":"shop.halvex.example","type":"node",
                    "enabled":false,"aliases":[],"source":{"path":"/www/wwwroot/shop"}}],
      "databases": [{"id":"db-1","projectId":"src-site-1","name":"halvex_wp","engine":"mysql","sizeBytes":52428800}],
      "storage": [{"id":"st-1","name":"uploads","sizeBytes":734003200,"status":"ready"}],
      "domains": [{"id":"dom-1","hostname":"halvex.example","status":"ready","records":[]},
                  {"id":"dom-2","hostname":"shop.halvex.example","status":"ready","records":[]}],
      "jobs": [{"id":"job-1","name":"nightly backup","schedule":"0 3 * * *","enabled":true}],
      "mail": [{"id":"mail-1","address":"hello@halvex.example","sizeBytes":104857600},
               {"id":"mail-2","address":"sales@halvex.example","sizeBytes":5242880}],
      "cutover": {"status":"not_started","domain":null,"rollbackWindowHours":48},
      "mailDiscovery": {"status":"complete","mailboxes":2}
    })");
    // Only the first domain receives records; the second keeps its empty list whatever the flag
    // says.
    if (includeProviderDns)
        doc["domains"][0]["records"] = Json::parse(R"([
            {"type":"A","name":"@","content":"203.0.113.10","ttl":3600},
            {"type":"CNAME","name":"www","content":"halvex.example","ttl":3600},
            {"type":"MX","name":"@","content":"mail.halvex.example","ttl":3600,"priority":10}])");
    return doc;
}

// Looks the plan up again by its ids and does nothing if it is gone. The revision is raised before
// the event is sent, so a client that reloads on the event reads the new number.
void ImportsArea::touch(DevService& service, const QString& workspace, const QString& planId,
                        const QString& event) {
    ImportPlan* p = plan(workspace, planId);
    if (!p)
        return;
    // A new plan starts at 1, so its first announced change makes it 2. A review without a
    // revision counts as 0.
    p->review["revision"] = p->review.value("revision", 0) + 1;
    service.state<EventStreams>(EventStreams::key).send(eventPath(workspace, planId), event);
}

} // namespace devservice

namespace {

using devservice::Json;

// Missing, not text and only blanks all come out as an empty string, so one isEmpty test covers
// the three. find also returns end() on a value that is not an object, so the body's type need not
// be known here.
QString importsTextOf(const Json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed() : QString();
}

// Compares the ids as JSON values, so type counts: the text "1" does not match the number 1.
// Anything other than an array holds no ids.
bool listHasId(const Json& list, const Json& id) {
    if (!list.is_array())
        return false;
    for (const Json& e : list)
        if (e.is_object() && e.contains("id") && e["id"] == id)
            return true;
    return false;
}

// Matched exactly after trimming, so " s3 " passes and "S3" is refused.
const QSet<QString> importSourceKinds = {QStringLiteral("aapanel"), QStringLiteral("hostinger"),
                                         QStringLiteral("s3"), QStringLiteral("b2")};
// Used both to build the empty document of a new plan and to check an edited one. A section added
// here must also be added to discoveredDocument, or a discovered document sent back unchanged
// would be refused as incomplete.
const char* const importListSections[] = {"projects", "databases", "storage", "domains", "jobs", "mail"};

} // namespace

DEVSERVICE_AREA(importsArea) {
    using devservice::Json;
    using devservice::Request;
    using devservice::Responder;
    devservice::DevService* svc = &service;
    auto& imports = devservice::importsArea(service);
    auto& session = service.state<devservice::SessionArea>(devservice::SessionArea::key);
    session.service = &service;
    auto& events = service.state<devservice::EventStreams>(devservice::EventStreams::key);

    // Wraps a handler so that it runs only for an authorized request. The handler is copied into
    // the lambda because the route outlives this call; the session is a reference and has to live
    // as long as the routes.
    auto guarded = [&session](auto body) {
        return [&session, body](const Request& request, std::shared_ptr<Responder> responder) {
            if (!session.authorized(request)) {
                responder->fail(401, QStringLiteral("Sign in to continue."));
                return;
            }
            body(request, responder);
        };
    };
    // The plan of the route, or a 404 already answered.
    auto planOf = [&imports](const Request& request, const std::shared_ptr<Responder>& responder) {
        devservice::ImportPlan* p =
            imports.plan(request.params.value(QStringLiteral("ws")), request.params.value(QStringLiteral("id")));
        // The reply has been sent at this point, so a caller that gets null must return without
        // answering again.
        if (!p)
            responder->fail(404, QStringLiteral("Import plan not found."));
        return p;
    };
    // A write on an older review is refused.
    auto current = [](const devservice::ImportPlan& p, const Json& body, const std::shared_ptr<Responder>& responder) {
        // A body that is no object or lacks expectedRevision gets the same 409 as a stale one.
        // With the review at 3, a write carrying 2 is refused; one carrying 3 goes on, and once
        // announced leaves the review at 4. Handlers also rely on this check to know that the body
        // is an object.
        if (!body.is_object() || !body.contains("expectedRevision") || body["expectedRevision"] != p.review["revision"]) {
            responder->fail(409, QStringLiteral("The review changed. Reload it and try again."));
            return false;
        }
        return true;
    };
    // Call it after the change is complete and only on success, since it raises the revision that
    // other clients compare against.
    auto announce = [svc, &imports](const Request& request, const QString& event) {
        imports.touch(*svc, request.params.value(QStringLiteral("ws")), request.params.value(QStringLiteral("id")), event);
    };

    const QString base = QStringLiteral("/api/v1/workspaces/:ws/imports");
    service.route("GET", base + QStringLiteral("/connections"),
                  guarded([&imports](const Request& request, std::shared_ptr<Responder> responder) {
                      // operator[] creates an empty entry for a workspace not seen before, so its
                      // list is empty rather than a 404.
                      const auto& ws = imports.workspaces[request.params.value(QStringLiteral("ws"))];
                      responder->envelope(Json{{"connections", ws.connections}});
                  }));
    service.route("POST", base + QStringLiteral("/connections"),
                  guarded([&imports](const Request& request, std::shared_ptr<Responder> responder) {
                      const Json body = request.json();
                      // Name, provider and base URL are required. Port and ssh may be left out,
                      // but if present they must be an integer and an object.
                      if (!body.is_object() || importsTextOf(body, "name").isEmpty() ||
                          !importSourceKinds.contains(importsTextOf(body, "provider")) ||
                          importsTextOf(body, "baseUrl").isEmpty() ||
                          (body.contains("port") && !body["port"].is_number_integer()) ||
                          (body.contains("ssh") && !body["ssh"].is_object())) {
                          responder->fail(422, QStringLiteral("Check the connection."));
                          return;
                      }
                      // Secrets stay with the service: the reply and the list only say which are saved.
                      Json c = Json::object();
                      // One counter serves connections, plans and runs in every workspace, so
                      // numbers are not consecutive within a kind: conn-1 may be followed by imp-2
                      // and run-3.
                      c["id"] = "conn-" + std::to_string(imports.nextId++);
                      // Copies only the listed keys, so a password or the contents of ssh never
                      // enter the stored connection. A new field that holds a secret must stay off
                      // this list, because the stored object is also the reply.
                      for (const char* key : {"name", "provider", "method", "baseUrl", "host", "port", "username",
                                              "region", "bucket", "deleteCredentialsAfterImport"})
                          if (body.contains(key))
                              c[key] = body[key];
                      c["hasSshSecret"] = body.contains("ssh");
                      imports.workspaces[request.params.value(QStringLiteral("ws"))].connections.push_back(c);
                      responder->envelope(c);
                  }));
    service.route("GET", base + QStringLiteral("/plans"),
                  guarded([&imports](const Request& request, std::shared_ptr<Responder> responder) {
                      Json plans = Json::array();
                      for (const auto& p : imports.workspaces[request.params.value(QStringLiteral("ws"))].plans)
                          plans.push_back(p.record);
                      responder->envelope(Json{{"plans", plans}});
                  }));
    service.route("POST", base + QStringLiteral("/plans"),
                  guarded([&imports](const Request& request, std::shared_ptr<Responder> responder) {
                      const Json body = request.json();
                      // The connection is looked up in this same workspace, so the id of a
                      // connection held by another workspace is refused with 422.
                      auto& ws = imports.workspaces[request.params.value(QStringLiteral("ws"))];
                      if (!body.is_object() || importsTextOf(body, "name").isEmpty() ||
                          !body.contains("connectionId") ||
                          !listHasId(ws.connections, body["connectionId"])) {
                          responder->fail(422, QStringLiteral("Choose a connection."));
                          return;
                      }
                      devservice::ImportPlan p;
                      p.record = Json{{"id", "imp-" + std::to_string(imports.nextId++)},
                                      {"name", body["name"]},
                                      {"status", "draft"},
                                      {"connectionId", body["connectionId"]},
                                      {"createdAt", "2026-12-16T09:00:00Z"}};
                      // Gives the review its full shape before discovery: each section is an empty
                      // array, so readers find the keys but no rows. With no mail rows and no
                      // domains, a migration or a routing step cannot be started yet.
                      Json doc = Json::object();
                      for (const char* s : importListSections)
                          doc[s] = Json::array();
                      doc["cutover"] = Json{{"status", "not_started"}};
                      doc["mailDiscovery"] = Json{{"status", "not_started"}};
                      // Both flags start false, so update, approve and delegate answer 403 until a
                      // discovery has run. The mail targets are copied into the review, and
                      // migrations are checked against that copy.
                      p.review = Json{{"status", "draft"},
                                      {"revision", 1},
                                      {"quotaEvaluation", Json{{"status", "pending"}}},
                                      {"canEdit", false},
                                      {"canApprove", false},
                                      {"mailTargets", imports.mailTargets},
                                      {"document", doc}};
                      ws.plans.push_back(p);
                      responder->envelope(p.record);
                  }));
    const QString plan = base + QStringLiteral("/plans/:id");
    service.route("GET", plan, guarded([planOf](const Request& request, std::shared_ptr<Responder> responder) {
                      if (auto* p = planOf(request, responder))
                          responder->envelope(p->record);
                  }));
    service.route("POST", plan + QStringLiteral("/discover"),
                  guarded([planOf, announce](const Request& request, std::shared_ptr<Responder> responder) {
                      auto* p = planOf(request, responder);
                      if (!p)
                          return;
                      const Json body = request.json();
                      // The flag has no default: leaving it out or sending the text "true" gives
                      // 422.
                      if (!body.is_object() || !body.contains("includeProviderDns") ||
                          !body["includeProviderDns"].is_boolean()) {
                          responder->fail(422, QStringLiteral("Say whether to include provider DNS."));
                          return;
                      }
                      // The status is kept in both the record, which the plan list shows, and the
                      // review, which the actions check, so the two are set together. Discovery
                      // asks for no expectedRevision and may run again; it then replaces the whole
                      // document, cutover included, and opens the review for editing and approval
                      // once more.
                      p->record["status"] = "in_review";
                      p->review["status"] = "in_review";
                      p->review["canEdit"] = true;
                      p->review["canApprove"] = true;
                      p->review["quotaEvaluation"] = Json{{"status", "within_quota"}};
                      p->review["document"] =
                          devservice::ImportsArea::discoveredDocument(body["includeProviderDns"].get<bool>());
                      const Json record = p->record;
                      announce(request, QStringLiteral("plan.discovered"));
                      responder->envelope(record);
                  }));
    service.route("GET", plan + QStringLiteral("/review"),
                  guarded([planOf](const Request& request, std::shared_ptr<Responder> responder) {
                      if (auto* p = planOf(request, responder))
                          responder->envelope(p->review);
                  }));
    service.route(
        "PATCH", plan + QStringLiteral("/review"),
        guarded([planOf, current, announce](const Request& request, std::shared_ptr<Responder> responder) {
            auto* p = planOf(request, responder);
            if (!p)
                return;
            const Json body = request.json();
            if (!current(*p, body, responder))
                return;
            const QString action = importsTextOf(body, "action");
            Json& review = p->review;
            if (action == QLatin1String("update")) {
                if (review["canEdit"] != true) {
                    responder->fail(403, QStringLiteral("The review cannot be edited."));
                    return;
                }
                // value throws on anything but an object; current has already made sure that the
                // body is one.
                const Json doc = body.value("document", Json());
                // Each test runs only if those before it held, so doc[s] is never read for a
                // missing key. The check covers the cutover object and the six arrays but not the
                // rows inside them.
                bool valid = doc.is_object() && doc.contains("cutover") && doc["cutover"].is_object();
                for (const char* s : importListSections)
                    valid = valid && doc.contains(s) && doc[s].is_array();
                if (!valid) {
                    responder->fail(422, QStringLiteral("The review document is incomplete."));
                    return;
                }
                // Replaces the document instead of merging, so whatever the client leaves out,
                // such as mailDiscovery, is gone afterwards.
                review["document"] = doc;
            } else if (action == QLatin1String("approve")) {
                // Approval clears both flags, so a second approve, or a later update or delegate,
                // gets 403 until another discovery sets them again.
                if (review["canApprove"] != true) {
                    responder->fail(403, QStringLiteral("You cannot approve this import."));
                    return;
                }
                review["status"] = "approved";
                review["canEdit"] = false;
                review["canApprove"] = false;
                p->record["status"] = "approved";
            } else if (action == QLatin1String("delegate")) {
                // Handing on changes only the review's status. Both flags stay as they are, so a
                // delegated review can still be updated or approved.
                if (review["canEdit"] != true) {
                    responder->fail(403, QStringLiteral("The review cannot be handed on."));
                    return;
                }
                review["status"] = "delegated";
            } else {
                responder->fail(422, QStringLiteral("Unknown review action."));
                return;
            }
            // Reached only by an action that succeeded, since the refusals above return. The
            // review is sent after the event is announced, so the reply holds the raised revision
            // that the client needs for its next write.
            announce(request, QStringLiteral("review.") + action);
            responder->envelope(p->review);
        }));
    service.route("GET", plan + QStringLiteral("/mail-migrations"),
                  guarded([planOf](const Request& request, std::shared_ptr<Responder> responder) {
                      if (auto* p = planOf(request, responder))
                          responder->envelope(Json{{"runs", p->runs}});
                  }));
    service.route(
        "POST", plan + QStringLiteral("/mail-migrations"),
        guarded([&imports, planOf, current, announce](const Request& request, std::shared_ptr<Responder> responder) {
            auto* p = planOf(request, responder);
            if (!p)
                return;
            const Json body = request.json();
            if (!current(*p, body, responder))
                return;
            const QString action = importsTextOf(body, "action");
            // A reference, so the cutover changes made further down go straight into the plan's
            // review.
            Json& doc = p->review["document"];
            if (action == QLatin1String("create")) {
                const Json source = body.value("source", Json());
                const Json folders = body.value("folderMap", Json());
                // Both ids must be on the review's own lists, such as "mail-1" as the source row
                // and "mb-hello" as the target. The object test on source has to stand before
                // source.value, which throws on any other type.
                bool valid = body.contains("sourceRowId") && listHasId(doc["mail"], body["sourceRowId"]) &&
                             body.contains("targetMailboxId") &&
                             listHasId(p->review["mailTargets"], body["targetMailboxId"]) &&
                             source.is_object() && !importsTextOf(source, "host").isEmpty() &&
                             !importsTextOf(source, "username").isEmpty() &&
                             !importsTextOf(source, "password").isEmpty() &&
                             source.value("port", Json()).is_number_integer() && folders.is_object() &&
                             !folders.empty();
                // Can only turn valid to false: one folder whose target is not text refuses the
                // whole request.
                for (const auto& entry : folders.items())
                    valid = valid && entry.value().is_string();
                if (!valid) {
                    responder->fail(422, QStringLiteral("Check the mailbox migration."));
                    return;
                }
                // The source password goes to the migration worker only; the run never shows it.
                p->runs.push_back(Json{{"id", "run-" + std::to_string(imports.nextId++)},
                                       {"status", "configured"},
                                       {"sourceRowId", body["sourceRowId"]},
                                       {"targetMailboxId", body["targetMailboxId"]},
                                       {"host", source["host"]},
                                       {"folders", folders}});
            } else if (action == QLatin1String("capture") || action == QLatin1String("restore") ||
                       action == QLatin1String("sync") || action == QLatin1String("cancel")) {
                Json* run = nullptr;
                // Run is left null when runId is missing or unknown, and both cases answer 404.
                for (Json& r : p->runs)
                    if (body.contains("runId") && r["id"] == body["runId"])
                        run = &r;
                if (!run) {
                    responder->fail(404, QStringLiteral("Run not found."));
                    return;
                }
                // Cancelled is final, so even a second cancel gets 409. The other states set no
                // order: a configured run can go straight to sync.
                if ((*run)["status"] == "cancelled") {
                    responder->fail(409, QStringLiteral("The run was cancelled."));
                    return;
                }
                // at() throws for a missing key, so these keys must stay the same four actions
                // that the branch condition lists.
                static const std::map<QString, std::string> next = {{QStringLiteral("capture"), "captured"},
                                                                     {QStringLiteral("restore"), "restored"},
                                                                     {QStringLiteral("sync"), "synced"},
                                                                     {QStringLiteral("cancel"), "cancelled"}};
                (*run)["status"] = next.at(action);
            } else {
                // Routing steps: prepare, apply, verify, and rollback of what was prepared or applied.
                static const std::map<QString, std::pair<QSet<QString>, QString>> steps = {
                    {QStringLiteral("prepare_routing"),
                     {{QStringLiteral("not_started"), QStringLiteral("rolled_back")}, QStringLiteral("prepared")}},
                    {QStringLiteral("apply_routing"), {{QStringLiteral("prepared")}, QStringLiteral("applied")}},
                    {QStringLiteral("verify_cutover"), {{QStringLiteral("applied")}, QStringLiteral("verified")}},
                    {QStringLiteral("rollback_routing"),
                     {{QStringLiteral("prepared"), QStringLiteral("applied"), QStringLiteral("verified")},
                      QStringLiteral("rolled_back")}}};
                // Each entry pairs the states a step may start from with the state it leads to.
                // apply_routing turns "prepared" into "applied" and is refused from "not_started",
                // while "rolled_back" allows prepare_routing again. Any action not named in the
                // branches above ends up here, so this is also where unknown ones get their 422.
                const auto step = steps.find(action);
                if (step == steps.end()) {
                    responder->fail(422, QStringLiteral("Unknown migration action."));
                    return;
                }
                const Json hostname = body.value("hostname", Json());
                bool known = false;
                // The is_string test matters when hostname is missing: it is then null and would
                // equal the null read from a domain row that has no hostname.
                for (const Json& d : doc["domains"])
                    known = known || (d.is_object() && d.value("hostname", Json()) == hostname && hostname.is_string());
                if (!known) {
                    responder->fail(422, QStringLiteral("Choose a domain of this import."));
                    return;
                }
                Json& cutover = doc["cutover"];
                // A cutover without a status counts as not started.
                const QString state = QString::fromStdString(cutover.value("status", std::string("not_started")));
                // One domain at a time holds the cutover. With halvex.example prepared, a step for
                // shop.halvex.example is refused until the first is rolled back; a null domain
                // means that none has been chosen.
                const bool otherDomain = !cutover.value("domain", Json()).is_null() &&
                                         cutover["domain"] != hostname && state != QLatin1String("rolled_back");
                // Approval, the same domain and a fitting state are all needed, and nothing has
                // been changed yet when one of them fails.
                if (p->review["status"] != "approved" || otherDomain || !step->second.first.contains(state)) {
                    responder->fail(409, QStringLiteral("This routing step is not possible now."));
                    return;
                }
                cutover["status"] = step->second.second.toStdString();
                // The domain stays recorded after a rollback as well; it is the "rolled_back"
                // status that lets another one take its place.
                cutover["domain"] = hostname;
            }
            // Shared by all actions of this route, giving names such as "migration.create" or
            // "migration.apply_routing". The revision goes up here too, but the reply holds only
            // runs and cutover, so a client has to read the review again before its next write.
            announce(request, QStringLiteral("migration.") + action);
            responder->envelope(Json{{"runs", p->runs}, {"cutover", doc["cutover"]}});
        }));
    service.route("GET", plan + QStringLiteral("/events"),
                  guarded([svc, &events](const Request& request, std::shared_ptr<Responder> responder) {
                      // The responder is handed to the event streams and no envelope is sent here.
                      // The events raised by touch go out under the path that eventPath builds for
                      // the same workspace and plan.
                      events.open(*svc, request, responder);
                  }));
}
