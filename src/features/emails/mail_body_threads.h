#pragma once

// The threads that prepare mail bodies and search them: never the interface thread, and two at
// once, so that a newer message does not wait for an older one's last step that cannot be stopped.

#include <functional>

class QThreadPool;

namespace cr::mail {

QThreadPool* mailBodyThreads();
void runOnMailBodyThread(std::function<void()> work);

} // namespace cr::mail
