#pragma once
// Ridira resources of the local service: applications, databases and domains of each workspace,
// storage spaces (listed across workspaces, as the service does), the data of every detail tab, and
// the writes of their forms, which are accepted, applied where it is simple, and announced on the
// workspace's event stream.
#include "dev_service.h"

#include <map>

namespace devservice {

struct ResourcesArea {
    static constexpr const char* key = "resources";
    // By workspace public id, then collection word (applications, databases, domains).
    std::map<QString, std::map<QString, Json>> collections;
    Json spaces = Json::array();
    // Tab replies by sub-path (deployments, logs, dns, ...), shared by every resource of a kind.
    std::map<QString, Json> tabs;
    // A reply for one exact path, over the shared ones.
    std::map<QString, Json> replies;
    qint64 nextId = 1000;
    bool seeded = false;

    // Seeds a workspace's lists on first use.
    Json& collection(const QString& workspace, const QString& word);
    // n generated applications (for lists that must be long).
    void fillApplications(const QString& workspace, int n);
};

ResourcesArea& resourcesArea(DevService& service);

} // namespace devservice
