/*
 * Turns a valid completion call into an exit code passed to the callback.
 */
#include "host_worker_channel.h"

namespace cr::host {

ChannelReply HostWorkerChannel::invokeMethod(const QString& method, const QVariant& argument) {
    if (method != QLatin1String("complete"))
        return ChannelReply::notImplemented();
    // The type is checked first, so the string "1" or a bool is refused.
    if (argument.typeId() != QMetaType::Int || (argument.toInt() != 0 && argument.toInt() != 1))
        return ChannelReply::error(QStringLiteral("invalid_exit_code"), QStringLiteral("Expected a worker result."));
    finish_(argument.toInt());
    return ChannelReply::success();
}

} // namespace cr::host
