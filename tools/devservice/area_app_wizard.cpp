// The application wizard's endpoints: the options of a workspace's applications, its GitHub
// connections and the repository analysis. The repository's path picks the reply, so tests can
// ask for a slow analysis, a failing one, one with nothing found or one the service does not
// support. The create request itself is the applications collection's POST (area_resources).
#include "area_resources.h"
#include "area_session.h"

#include <QTimer>

namespace devservice {

namespace {

// The two candidates differ on purpose in what they leave out: the second has no framework, port,
// install or start command, environment keys or sourceCandidateKey, and carries publishDirectory
// on itself instead of in deploymentContract. The first pairs with its scan entry by key, "web"
// with "web"; the second can only pair by directory, where "docs" must be matched with "./docs/".
Json storefrontAnalysis() {
    return Json::parse(R"({
        "candidates":[
          {"framework":"Next.js","stack":"node","projectDirectory":"apps/web",
           "commands":{"install":"npm ci","build":"npm run build","start":"npm start"},
           "deploymentContract":{"port":3000,"publishDirectory":".next","checks":[{"name":"lockfile","status":"ok"}]},
           "runtimeCompatibility":{"compatibleRuntimeVazaz":["node-20","node-18"],"status":"compatible"},
           "environmentKeys":[
             {"key":"DATABASE_URL","required":true,"isSecret":true,"scope":"runtime"},
             {"key":"NEXT_PUBLIC_API","required":false,"isSecret":false,"scope":"build"}],
           "sourceCandidateKey":"web"},
          {"stack":"static","projectDirectory":"docs","publishDirectory":"dist",
           "commands":{"build":"make html"},
           "deploymentContract":{"checks":[]},
           "runtimeCompatibility":{"status":"compatible"}}],
        "classification":{"purpose":"application","supportStatus":"supported"},
        "evidence":{"files":["apps/web/package.json","docs/Makefile"]},
        "detectionScan":{"id":"scan_77","candidates":[
          {"id":"sc_web","candidateKey":"web","paths":{"appRoot":"apps/web"}},
          {"id":"sc_docs","candidateKey":"docs-site","paths":{"appRoot":"./docs/"}}]},
        "environmentKeys":[{"key":"LOG_LEVEL","required":false,"isSecret":false,"scope":"runtime"}]})");
}

// Without an override the reply has no candidates and supportStatus "unknown". With one, a single
// candidate is built from it: {"stack":"node","runtimeCode":"node-20"} gives stack "node", an
// empty framework, compatible runtimes ["node-20"] and port 8080. Only the purpose then changes to
// "manual"; supportStatus stays "unknown".
Json unprovenAnalysis(const Json& body) {
    Json reply = Json::parse(R"({"candidates":[],
        "classification":{"purpose":"application","supportStatus":"unknown"},
        "evidence":{"files":["run.sh"]}})");
    const auto manual = body.find("manualOverride");
    // An absent override and one that is null, a string or a list are treated alike, so the
    // value() calls below work on an object.
    if (manual == body.end() || !manual->is_object())
        return reply;
    // A reviewed override proves a source of the chosen runtime at the root.
    Json candidate = Json::object();
    // The empty default stands in for an absent key, so a partial override still yields a
    // candidate with every field present.
    candidate["framework"] = manual->value("framework", "");
    candidate["stack"] = manual->value("stack", "");
    candidate["projectDirectory"] = "/";
    candidate["commands"] = Json::object({{"start", "./run.sh"}});
    candidate["deploymentContract"] = Json::object({{"port", 8080}, {"checks", Json::array()}});
    candidate["runtimeCompatibility"] =
        Json::object({{"compatibleRuntimeVazaz", Json::array({manual->value("runtimeCode", "")})},
                      {"status", "manual"}});
    // An empty list is written out here, whereas the static candidate of the storefront analysis
    // has no such key at all; readers meet both forms.
    candidate["environmentKeys"] = Json::array();
    reply["candidates"].push_back(candidate);
    reply["classification"]["purpose"] = "manual";
    return reply;
}

} // namespace

// The entries are uneven so that a reader's fallbacks are used: "static-web" has no name, and
// "node-18" is inactive although the storefront analysis lists it as compatible, which leaves
// "node-20" as the one active match for that candidate.
Json ResourcesArea::defaultWizardOptions() {
    return Json::parse(R"({
        "deploymentStages":[
          {"id":"stg_prod","name":"Production","isProduction":true},
          {"id":"stg_staging","name":"Staging","isProduction":false},
          {"id":"stg_preview","name":"Preview","isProduction":false},
          {"id":"stg_dev","name":"Development","isProduction":false},
          {"id":"stg_qa","name":"QA","isProduction":false}],
        "runtimes":[
          {"code":"node-20","name":"Node.js 20","language":"node","status":"active"},
          {"code":"node-18","name":"Node.js 18","language":"node","status":"inactive"},
          {"code":"python-3.12","name":"Python 3.12","language":"python","status":"active"},
          {"code":"static-web","language":"static","status":"active"}],
        "limits":{"deployments":{"autoEnabled":true}},
        "spaces":[{"id":"sp_assets","name":"Assets"},{"id":"sp_media","name":"Media library"}],
        "databases":[{"id":"db_orders","name":"orders"},{"id":"db_cache","name":"cache"},
          {"id":"db_events","name":"events"},{"id":"db_users","name":"users"},
          {"id":"db_audit","name":"audit"},{"id":"db_search","name":"search"}]})");
}

// The handlers keep a raw pointer to the service, so the service must outlive its routes.
void addAppWizardRoutes(DevService& service) {
    DevService* svc = &service;
    // Wraps a handler so that the session check comes first: a request without a valid session
    // gets the 401 and the body never runs.
    const auto guarded = [svc](auto body) {
        return [svc, body](const Request& request, std::shared_ptr<Responder> responder) {
            if (!svc->state<SessionArea>(SessionArea::key).authorized(request)) {
                responder->fail(401, QStringLiteral("Sign in to continue."));
                return;
            }
            // The area is looked up for each request, not when the routes are added, so a handler
            // works on the state as it is at that moment.
            body(resourcesArea(*svc), request, responder);
        };
    };
    const QString apps = QStringLiteral("/api/v1/workspaces/:ws/applications");
    service.route("GET", apps + QStringLiteral("/options"),
                  guarded([](ResourcesArea& area, const Request&, auto responder) {
                      responder->envelope(area.wizardOptions);
                  }));
    service.route("GET", apps + QStringLiteral("/github-connections"),
                  guarded([](ResourcesArea& area, const Request&, auto responder) {
                      responder->envelope(area.githubConnections);
                  }));
    service.route("POST", apps + QStringLiteral("/analyze-source"),
                  guarded([](ResourcesArea& area, const Request& request, auto responder) {
                      const Json body = request.json();
                      // Only the presence of the two keys is tested here; the branch's value has
                      // no influence on the reply.
                      if (!body.is_object() || !body.contains("repository") || !body.contains("branch")) {
                          responder->fail(422, QStringLiteral("Enter a repository and a branch."));
                          return;
                      }
                      const QString repository = QString::fromStdString(body.value("repository", ""));
                      const QString repo = repository.section(QLatin1Char('/'), 4, 4);
                      if (repo == QLatin1String("broken")) {
                          responder->fail(502, QStringLiteral("detector crashed at stage 3"));
                          return;
                      }
                      Json reply;
                      if (repo == QLatin1String("unproven"))
                          reply = unprovenAnalysis(body);
                      else if (repo == QLatin1String("empty"))
                          reply = Json::parse(R"({"candidates":[],"classification":{"purpose":"empty",
                                                  "supportStatus":"supported"},"evidence":null})");
                      else {
                          // Every name not handled above lands here, "slow" and "unsupported"
                          // included; the latter keeps its candidates and differs in supportStatus
                          // alone.
                          reply = storefrontAnalysis();
                          if (repo == QLatin1String("unsupported"))
                              reply["classification"]["supportStatus"] = "unsupported";
                      }
                      // The timer's handler holds its own copies of the responder and the reply,
                      // because this function has returned long before it fires. The event loop
                      // stays free for other requests meanwhile.
                      if (repo == QLatin1String("slow")) {
                          // Answers after a while, so the wizard is seen busy.
                          QTimer::singleShot(area.slowAnalysisMs, [responder, reply] {
                              // The client may have gone away during the wait, in which case the
                              // reply is dropped.
                              if (responder->connected())
                                  responder->envelope(reply);
                          });
                          // Without this return the reply would go out at once and a second time
                          // when the timer fires.
                          return;
                      }
                      responder->envelope(reply);
                  }));
}

} // namespace devservice
