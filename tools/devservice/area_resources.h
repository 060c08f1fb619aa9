#pragma once
// Ridira resources of the local service: applications, databases and domains of each workspace,
// storage spaces (listed across workspaces, as the service does), the data of every detail tab, and
// the writes of their forms, which are accepted, applied where it is simple, and announced on the
// workspace's event stream.
#include "dev_service.h"

#include <functional>
#include <map>
#include <vector>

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
    // The application wizard's replies (area_app_wizard).
    static Json defaultWizardOptions();
    Json wizardOptions = defaultWizardOptions();
    Json githubConnections = Json::parse(R"([{"id":"gh_1","accountLogin":"halvex-bot","name":"Halvex"},
                                              {"id":"gh_2","name":"Old org"}])");
    int slowAnalysisMs = 1500;
    // While set, application creations wait in heldCreations until releaseHeld runs them.
    bool holdCreations = false;
    // A status other than 0 refuses application creations with it.
    int createFailStatus = 0;
    std::vector<std::function<void()>> heldCreations;
    void releaseHeld() {
        auto held = std::move(heldCreations);
        heldCreations.clear();
        for (auto& run : held)
            run();
    }

    // Seeds a workspace's lists on first use.
    Json& collection(const QString& workspace, const QString& word);
    // n generated applications (for lists that must be long).
    void fillApplications(const QString& workspace, int n);
};

ResourcesArea& resourcesArea(DevService& service);
// The wizard's options, connections and analysis; added before the resources' catch-all routes.
void addAppWizardRoutes(DevService& service);

} // namespace devservice
