// POST /api/v1/native/backup-devices: the device proves itself with its installation id and proof;
// "inspect" answers its workspace binding (null when unknown), "enroll" binds it to the workspace of
// a storage space and answers the device record.
#include "area_backup_devices.h"
#include "area_auth.h"

#include <QRegularExpression>

namespace devservice {

// Answers one POST route whose checks run in a fixed order: access token, preset reply, form of
// the identity, match of the proof, then the operation. Inspect only reads the stored devices,
// while enroll writes them, so a device has to enroll before inspect gives more than null. Both
// work on the one BackupDevicesState kept by the service, which also holds the spaces and the
// counter for new device ids. Each refusal ends the handler before anything is stored.
BackupDevicesState& backupDevicesState(DevService& service) {
    return service.state<BackupDevicesState>("backupDevices");
}

namespace {
// A body that is no object, a missing key and a value that is not a string all come back as empty
// text, so the checks in the handler need to deal only with empty.
QString field(const Json& body, const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string()
               ? QString::fromStdString(body[key].get<std::string>())
               : QString();
}
std::string deviceText(const QString& s) {
    return s.toStdString();
}
} // namespace

} // namespace devservice

DEVSERVICE_AREA(backupDevicesArea) {
    using namespace devservice;
    DevService* svc = &service;
    service.route("POST", QStringLiteral("/api/v1/native/backup-devices"),
                  [svc](const Request& request, auto responder) {
                      // The token check comes before the preset reply, so a test that sets
                      // replyData still gets 401 for an expired token.
                      if (!authState(*svc).sessionOfAccess(request.bearer())) {
                          responder->fail(401, QStringLiteral("Access token expired."));
                          return;
                      }
                      BackupDevicesState& state = backupDevicesState(*svc);
                      // A preset reply skips the identity checks and leaves the stored devices as
                      // they are.
                      if (state.replyData) {
                          responder->envelope(*state.replyData);
                          return;
                      }
                      const Json body = request.json();
                      const QString installationId = field(body, "installationId");
                      const QString proof = field(body, "proof");
                      const QString operation = field(body, "operation");
                      // The \z matches only at the very end, where $ would also accept a line
                      // break after the 64 digits. Upper-case hex digits do not match.
                      static const QRegularExpression proofForm(QStringLiteral("^[0-9a-f]{64}\\z"));
                      if (installationId.size() != 36 || !proofForm.match(proof).hasMatch()) {
                          responder->fail(422, QStringLiteral("A device identity is required."));
                          return;
                      }
                      const auto known = state.devices.constFind(installationId);
                      // An unknown installation id passes here with whatever proof it brings;
                      // enroll then stores that proof, and later calls with the id must repeat it.
                      if (known != state.devices.constEnd() && known->proof != proof) {
                          responder->fail(403, QStringLiteral("The device proof does not match."));
                          return;
                      }
                      if (operation == QLatin1String("inspect")) {
                          // An unknown device is a successful reply with null data, not an error.
                          if (known == state.devices.constEnd()) {
                              responder->envelope(nullptr);
                              return;
                          }
                          Json data = Json::object();
                          data["workspacePublicId"] = deviceText(known->workspacePublicId);
                          data["workspaceName"] = deviceText(known->workspaceName);
                          responder->envelope(data);
                          return;
                      }
                      if (operation != QLatin1String("enroll")) {
                          responder->fail(422, QStringLiteral("Unknown operation."));
                          return;
                      }
                      const auto space = state.spaces.constFind(field(body, "spaceId"));
                      if (space == state.spaces.constEnd()) {
                          responder->fail(404, QStringLiteral("Unknown storage space."));
                          return;
                      }
                      BackupDeviceRecord record;
                      if (known != state.devices.constEnd()) {
                          // The workspaces are compared, not the spaces, so a device may enroll
                          // again through another space of the same workspace.
                          if (known->workspacePublicId != space->workspacePublicId) {
                              responder->fail(409,
                                              QStringLiteral("The device belongs to another workspace."));
                              return;
                          }
                          // Copying the stored record keeps its device id, proof and workspace, so
                          // enrolling again uses up no number from nextDevice.
                          record = *known;
                      } else {
                          record.proof = proof;
                          // From the initial counter of 1, the first new device becomes "device-1"
                          // and the next "device-2".
                          record.deviceId = QStringLiteral("device-%1").arg(state.nextDevice++);
                          record.workspacePublicId = space->workspacePublicId;
                          record.workspaceName = space->workspaceName;
                      }
                      // Name and platform are taken from each enroll; one that leaves them out
                      // sets them to empty.
                      record.name = field(body, "name");
                      record.platform = field(body, "platform");
                      state.devices.insert(installationId, record);
                      Json data = Json::object();
                      data["id"] = deviceText(record.deviceId);
                      data["spaceId"] = deviceText(space.key());
                      data["workspacePublicId"] = deviceText(record.workspacePublicId);
                      data["name"] = deviceText(record.name);
                      data["platform"] = deviceText(record.platform);
                      responder->envelope(data);
                  });
}
