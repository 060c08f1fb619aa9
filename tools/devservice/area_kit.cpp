// Generic records for the interface kit's forms, actions and record views: what is posted is kept in
// order and listed back, so a form's body and the view of the reply can be checked end to end.
#include "dev_service.h"

namespace {

struct KitRecords {
    devservice::Json items = devservice::Json::array();
    int nextId = 1;
};

} // namespace

DEVSERVICE_AREA(kitArea) {
    auto* svc = &service;
    service.route("GET", QStringLiteral("/api/v1/kit/records"),
                  [svc](const devservice::Request&, auto responder) {
                      devservice::Json data = devservice::Json::object();
                      data["items"] = svc->state<KitRecords>("kit").items;
                      responder->envelope(data);
                  });
    service.route("POST", QStringLiteral("/api/v1/kit/records"),
                  [svc](const devservice::Request& request, auto responder) {
                      devservice::Json body = request.json();
                      if (!body.is_object()) {
                          responder->fail(422, QStringLiteral("body must be an object"));
                          return;
                      }
                      auto& state = svc->state<KitRecords>("kit");
                      devservice::Json record = devservice::Json::object();
                      record["id"] = "rec-" + std::to_string(state.nextId++);
                      for (auto it = body.begin(); it != body.end(); ++it)
                          record[it.key()] = it.value();
                      state.items.push_back(record);
                      responder->envelope(record);
                  });
    service.route("GET", QStringLiteral("/api/v1/kit/records/:id"),
                  [svc](const devservice::Request& request, auto responder) {
                      for (const auto& r : svc->state<KitRecords>("kit").items)
                          if (r.value("id", std::string()) ==
                              request.params.value(QStringLiteral("id")).toStdString()) {
                              responder->envelope(r);
                              return;
                          }
                      responder->fail(404, QStringLiteral("no such record"));
                  });
    // Accepted without a reply value.
    service.route("POST", QStringLiteral("/api/v1/kit/actions/:name"),
                  [](const devservice::Request&, auto responder) { responder->envelope(nullptr); });
}
