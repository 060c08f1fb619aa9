#pragma once

// A claim on one outbox record, shared by every process of the user (the interface and each mail
// window): only its holder asks the service about the record's key and posts it, so two processes
// never post one record at once and nobody posts a stale copy of a record that another has settled.
// A composer holds the same kind of claim on its device draft for as long as it lives, so a second
// composer of that draft knows it is not the draft's.
// A claim is a one-byte lock on the record's own place in one lock file of the support folder (an
// open-file-description lock: two claims of one process exclude each other too, and the kernel drops
// the lock with the process, so a crash never leaves a record claimed).

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace cr {

class OutboxClaim {
public:
    OutboxClaim() = default;
    OutboxClaim(OutboxClaim&& other) noexcept;
    OutboxClaim& operator=(OutboxClaim&& other) noexcept;
    OutboxClaim(const OutboxClaim&) = delete;
    OutboxClaim& operator=(const OutboxClaim&) = delete;
    ~OutboxClaim();

    // The claim on the record stored under storageKey, or none while someone else holds it. Throws
    // when the lock file cannot be opened or locked.
    static std::optional<OutboxClaim> tryTake(const QString& storageKey);
    // Waits for the claim as long as it takes, calling stillWanted after each wait (it throws to give
    // up).
    static QCoro::Task<OutboxClaim> take(QString storageKey, std::function<void()> stillWanted);

    bool held() const { return fd_ >= 0; }
    void release();

    // The lock file (in the application-support folder).
    static QString lockPath();

private:
    explicit OutboxClaim(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace cr
