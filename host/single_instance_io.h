#pragma once

// The app-links component: the one running interface listens on a user-only local socket; a plain
// second start connects, hands over its link and ends. The primary holds an exclusive lock on
// "<socket>.lock" for its whole life, so a socket left by a crash is known to be stale.

#include "core/native/native_components.h"

#include <QString>

#include <string>

class QLocalServer;
class QLocalSocket;

namespace cr::host {

class SingleInstance : public AppLinksComponent {
    Q_OBJECT
public:
    // socketPath empty: the per-user default in the runtime folder.
    explicit SingleInstance(std::string startLink, QString socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultSocketPath();

    // Works before the application object exists: plain sockets and a file lock only.
    bool handOver() override;
    LinkStream* incomingLinks() override { return &links_; }

    // The primary starts listening once the event loop exists.
    void startListening();
    bool isPrimary() const { return lockFd_ >= 0; }

Q_SIGNALS:
    void activationRequested();

private:
    bool tryHandOver(int timeoutMs);
    void readConnection(QLocalSocket* socket);

    std::string startLink_;
    QString socketPath_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
    LinkStream links_;
};

} // namespace cr::host
