// GET /api/v1/storage/file-managers: one file manager per workspace of the account (and one of a
// workspace the account does not hold, which a client must not show).
// POST /api/v1/storage/file-managers: opens the file manager of a workspace (named by its public id
// as a whole number) as a storage space, the same space on every call, which backup devices may then
// enroll for.
#include "area_auth.h"
#include "area_backup_devices.h"
#include "area_session.h"

namespace {

// Gives each workspace owner one storage space and keeps that pairing in the service state, so
// opening the same owner again yields the same space. The GET route builds its list from the
// workspaces held in the shared SessionArea and leaves the pairing alone. The POST route reads the
// owner from the body, looks it up in spaceOfOwner, takes the next number on a miss, and then
// writes the space into the backup devices' state. Both routes check the bearer token first and
// answer 401 before reading anything else.
struct FileManagersState {
    // Keyed by the parsed number, not by the text sent, so 42, "42" and "042" all lead to one
    // entry.
    QHash<qint64, QString> spaceOfOwner;
    // Only ever goes up: the first new owner gets 501, the second 502, so two owners cannot share
    // a space.
    int nextSpace = 501;
};

} // namespace

DEVSERVICE_AREA(fileManagersArea) {
    using namespace devservice;
    DevService* svc = &service;
    service.route("GET", QStringLiteral("/api/v1/storage/file-managers"), [svc](const Request& request, auto responder) {
        if (!authState(*svc).sessionOfAccess(request.bearer())) {
            responder->fail(401, QStringLiteral("Access token expired."));
            return;
        }
        Json list = Json::array();
        for (const Json& w : svc->state<SessionArea>(SessionArea::key).workspaces) {
            // The key is tested before the read because operator[] on a const Json must not be
            // given a missing key.
            if (!w.is_object() || !w.contains("publicId"))
                continue;
            const Json& id = w["publicId"];
            // A numeric id such as 42 is dumped to "42", so the list carries ids as text in either
            // case.
            const std::string publicId = id.is_string() ? id.get<std::string>() : id.dump();
            const std::string name = w.contains("name") && w["name"].is_string() ? w["name"].get<std::string>()
                                                                                 : std::string("Workspace");
            list.push_back({{"publicId", publicId}, {"label", name + " files"}});
        }
        // Appended after the loop, so it comes last, and the list has this entry even when the
        // session holds no workspaces.
        list.push_back({{"publicId", "999999"}, {"label", "Someone else's files"}});
        responder->envelope(list);
    });
    service.route("POST", QStringLiteral("/api/v1/storage/file-managers"),
                  [svc](const Request& request, auto responder) {
                      if (!authState(*svc).sessionOfAccess(request.bearer())) {
                          responder->fail(401, QStringLiteral("Access token expired."));
                          return;
                      }
                      const Json body = request.json();
                      // The public id as a whole number, or as its decimal text.
                      qint64 owner = 0;
                      // First says that the key is present; for text, toLongLong then overwrites
                      // it with whether the parse succeeded, so "abc" or "" ends in the 422 below.
                      bool known = body.is_object() && body.contains("ownerPublicId");
                      if (known && body["ownerPublicId"].is_number_integer())
                          owner = body["ownerPublicId"].get<qint64>();
                      else if (known && body["ownerPublicId"].is_string())
                          owner = QString::fromStdString(body["ownerPublicId"].get<std::string>()).toLongLong(&known);
                      else
                          known = false;
                      if (!known) {
                          responder->fail(422, QStringLiteral("A workspace is required."));
                          return;
                      }
                      auto& state = svc->state<FileManagersState>("fileManagers");
                      // An owner without a space yields an empty string, which cannot be mistaken
                      // for an id because ids are made from numbers.
                      QString spaceId = state.spaceOfOwner.value(owner);
                      if (spaceId.isEmpty()) {
                          spaceId = QString::number(state.nextSpace++);
                          state.spaceOfOwner.insert(owner, spaceId);
                      }
                      const QString ownerText = QString::number(owner);
                      // Stays in use when no session workspace matches: owner 42 is then named
                      // "Workspace 42".
                      QString name = QStringLiteral("Workspace ") + ownerText;
                      for (const Json& w : svc->state<SessionArea>(SessionArea::key).workspaces)
                          if (w.contains("publicId") && w.contains("name") && w["name"].is_string() &&
                              ((w["publicId"].is_string() &&
                                w["publicId"].get<std::string>() == ownerText.toStdString()) ||
                               (w["publicId"].is_number_integer() && w["publicId"].get<qint64>() == owner)))
                              name = QString::fromStdString(w["name"].get<std::string>());
                      // Runs on every call, not just the first, so the entry is written with the
                      // name the workspace has now.
                      backupDevicesState(*svc).spaces.insert(spaceId, {ownerText, name});
                      Json data = Json::object();
                      data["id"] = spaceId.toLongLong();
                      data["ownerPublicId"] = owner;
                      data["name"] = (name + QStringLiteral(" files")).toStdString();
                      responder->envelope(data);
                  });
}
