#pragma once

// What lets the local service program resume where it stopped: every request that changes state is
// appended to a journal in its data folder and replayed into a fresh service at the next start.
// Ids and tokens come from serviceRandom(), which follows the journal there, so a replay makes the
// same sessions, tokens and ids the client holds. Services started in-process (the tests) keep
// everything in memory and use the system's random source.

#include "dev_service.h"

#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QUuid>

#include <memory>

namespace devservice {

// The source of every id and token the service makes.
QRandomGenerator& serviceRandom();
QUuid serviceUuid();

class ServiceJournal {
public:
    // Prepares folder: the journal (kept) and the service's working folder (rebuilt by the replay).
    explicit ServiceJournal(const QString& folder);
    ~ServiceJournal();
    ServiceJournal(const ServiceJournal&) = delete;
    ServiceJournal& operator=(const ServiceJournal&) = delete;

    // The folder to give the service for its objects and bodies.
    QString stateDir() const;
    // Replays what earlier runs recorded into service, then records what changes it from now on.
    // Returns the number of requests replayed.
    int attach(DevService& service);

private:
    void record(const Request& request);
    void reseed(quint64 index, quint32 kind);

    QString folder_;
    quint64 base_ = 0;
    quint64 recorded_ = 0;
    quint64 reads_ = 0;
    QFile file_;
};

} // namespace devservice
