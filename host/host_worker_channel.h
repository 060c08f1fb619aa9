#pragma once

#include "core/worker_channel.h"

#include <functional>

namespace cr::host {

// "complete" with the integer 0 or 1 ends the process with that code once the reply is out;
// anything else is refused and the process goes on.
class HostWorkerChannel : public WorkerChannel {
public:
    explicit HostWorkerChannel(std::function<void(int)> finish) : finish_(std::move(finish)) {}
    ChannelReply invokeMethod(const QString& method, const QVariant& argument) override;

private:
    std::function<void(int)> finish_;
};

} // namespace cr::host
