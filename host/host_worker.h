#pragma once

// The closed-app backup worker's process: no display, no interface libraries, only the secure store
// and the worker channel, over which the run reports the process's exit code.

#include "core/native/native_components.h"
#include "core/worker_channel.h"

#include <QCoroTask>

#include <functional>

namespace cr::host {

using WorkerStart = std::function<QCoro::Task<void>(NativeComponents&, WorkerChannel&)>;

// Sets the application's names; shared by every mode of the host.
void setApplicationNames();

// Runs start on a core event loop until it reports over the channel; returns the reported code.
int runWorkerProcess(int& argc, char** argv, const WorkerStart& start);
// The same on the core application that already runs in this process.
int runWorkerLoop(const WorkerStart& start);

} // namespace cr::host
