#pragma once
// Imports from another hosting provider, as the local service runs them: connections (secrets are
// taken and never given back), plans, a discovery that fills the plan's review document, the review
// with its revision (a write made on an older revision is refused with 409), mailbox migration runs,
// and the routing cutover of a domain with its rollback. Every change is announced on the plan's
// event stream.
#include "dev_service.h"

#include <map>
#include <vector>

namespace devservice {

struct ImportPlan {
    Json record;  // id, name, status, connectionId, createdAt
    Json review;  // status, revision, quotaEvaluation, canEdit, canApprove, mailTargets, document
    Json runs = Json::array();
};

struct ImportsArea {
    static constexpr const char* key = "imports";
    struct Workspace {
        Json connections = Json::array();
        std::vector<ImportPlan> plans;
    };
    std::map<QString, Workspace> workspaces; // by workspace public id
    int nextId = 1;
    // The targets every review offers for mailbox migrations.
    Json mailTargets = Json::parse(R"([{"id":"mb-hello","address":"hello@halvex.example"},
                                       {"id":"mb-support","address":"support@halvex.example"}])");

    ImportPlan* plan(const QString& workspace, const QString& id);
    // The inventory a discovery finds; the domains carry the provider's DNS records when asked.
    static Json discoveredDocument(bool includeProviderDns);
    static QString eventPath(const QString& workspace, const QString& planId);
    // Raises the review's revision, as a change made elsewhere would.
    void touch(DevService& service, const QString& workspace, const QString& planId, const QString& event);
};

ImportsArea& importsArea(DevService& service);

} // namespace devservice
