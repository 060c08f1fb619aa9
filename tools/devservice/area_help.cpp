// Help topics: POST /api/v1/help/bootstrap searches them, GET /api/v1/help/topics/<slug> reads one.
#include "area_help.h"

#include "area_session.h"

namespace devservice {

// Serves a small fixed set of help topics from memory to signed-in clients. The constructor parses
// the topics, and helpArea hands out the one instance kept in the service state, which both routes
// read and neither changes. The search route filters by title and summary and returns short rows;
// the topic route takes the slug from such a row and returns the whole topic. Both handlers are
// wrapped by guarded, so the session check comes before any other work.
HelpArea::HelpArea() {
    topics = Json::parse(R"([
        {"slug":"connect-a-domain","title":"Connect a domain","summary":"Point your domain at an application.",
         "description":"Add the DNS records shown on the domain's page, then wait for verification.","updatedAt":"2026-02-11"},
        {"slug":"restore-a-backup","title":"Restore a backup","summary":"Bring back files from a snapshot.",
         "description":"Open Backups, pick the plan and choose Restore.","updatedAt":"2026-01-30"},
        {"slug":"invite-your-team","title":"Invite your team","summary":"Share a workspace with colleagues.",
         "description":"Workspace members see every resource of the workspace.","updatedAt":"2025-12-04"},
        {"slug":"mail setup","title":"Set up mail on a phone","summary":"IMAP and SMTP settings for mail apps.",
         "description":"Use the server names shown on the mailbox's page.","updatedAt":"2025-11-20"}])");
}

HelpArea& helpArea(DevService& service) {
    return service.state<HelpArea>(HelpArea::key);
}

namespace {
// Gives an empty string for a missing key, a value that is not text, or a row that is not an
// object, so callers can compare the result without checking the field first.
QString helpText(const Json& row, const char* key) {
    if (!row.is_object() || !row.contains(key) || !row[key].is_string())
        return {};
    return QString::fromStdString(row[key].get<std::string>());
}
} // namespace

} // namespace devservice

DEVSERVICE_AREA(helpArea) {
    using devservice::Json;
    using devservice::Request;
    auto& session = service.state<devservice::SessionArea>(devservice::SessionArea::key);
    auto& help = devservice::helpArea(service);

    // Wraps a handler in the session check. The handler is copied into the returned lambda, so it
    // outlives this call, while the session is held by reference and must live as long as the
    // routes.
    auto guarded = [&session](auto body) {
        return [&session, body](const Request& request, std::shared_ptr<devservice::Responder> responder) {
            if (!session.authorized(request)) {
                responder->fail(401, QStringLiteral("Sign in to continue."));
                return;
            }
            body(request, responder);
        };
    };

    service.route("POST", QStringLiteral("/api/v1/help/bootstrap"),
                  guarded([&help](const Request& request, auto responder) {
                      const Json body = request.json();
                      // The query has to be present as text but may be empty; an empty one is a
                      // request for all topics up to the limit.
                      if (!body.is_object() || !body.contains("query") || !body["query"].is_string()) {
                          responder->fail(422, QStringLiteral("Enter a search."));
                          return;
                      }
                      // Trimming makes a query of blanks count as empty, and "  mail " searches
                      // for "mail".
                      const QString query = devservice::helpText(body, "query").trimmed();
                      // A limit of 0 becomes 1 and 500 becomes 50; a missing limit or one sent as
                      // text gives 12.
                      const int limit = body.contains("limit") && body["limit"].is_number_integer()
                                            ? std::clamp(body["limit"].get<int>(), 1, 50)
                                            : 12;
                      Json topics = Json::array();
                      for (const Json& topic : help.topics) {
                          // Tested before the match, so the scan stops as soon as enough rows are
                          // collected.
                          if (int(topics.size()) >= limit)
                              break;
                          // The description is not searched: "snapshot" finds the backup topic
                          // through its summary, but "DNS", which stands only in a description,
                          // finds nothing.
                          const bool matches =
                              query.isEmpty() ||
                              devservice::helpText(topic, "title").contains(query, Qt::CaseInsensitive) ||
                              devservice::helpText(topic, "summary").contains(query, Qt::CaseInsensitive);
                          if (!matches)
                              continue;
                          // A field the topic lacks is sent as null, so each row has the same
                          // three keys.
                          Json row = Json::object();
                          row["title"] = topic.value("title", Json());
                          row["summary"] = topic.value("summary", Json());
                          row["slug"] = topic.value("slug", Json());
                          topics.push_back(row);
                      }
                      Json data = Json::object();
                      data["topics"] = topics;
                      data["query"] = query.toStdString();
                      responder->envelope(data);
                  }));
    service.route("GET", QStringLiteral("/api/v1/help/topics/:slug"),
                  guarded([&help](const Request& request, auto responder) {
                      // Compared exactly, letter case included, unlike the search.
                      const QString slug = request.params.value(QStringLiteral("slug"));
                      for (const Json& topic : help.topics)
                          if (devservice::helpText(topic, "slug") == slug) {
                              responder->envelope(topic);
                              return;
                          }
                      responder->fail(404, QStringLiteral("No such topic."));
                  }));
}
