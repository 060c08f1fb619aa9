#pragma once

#include "host_worker.h"

namespace cr::host {

// Development and test builds: CORVANE_RIDIRA_TEST_WORKER="2,text:0,none,1" makes the worker call
// "complete" with each value in turn and print each reply; "hold" keeps it running. Lets a test see
// that exactly the reported result becomes the exit code. Empty when the variable is unset.
std::function<QCoro::Task<void>(bool check, NativeComponents&, WorkerChannel&)> testWorker();

} // namespace cr::host
