#pragma once

// The channel over which the closed-app backup worker reports its result to the host, which ends
// the process with it. The host owns the one implementation; the module only calls it.

#include <QString>
#include <QVariant>

namespace cr {

struct ChannelReply {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::Success;
    QString code;
    QString message;

    static ChannelReply success() { return {}; }
    static ChannelReply error(QString code, QString message) {
        return {Kind::Error, std::move(code), std::move(message)};
    }
    static ChannelReply notImplemented() { return {Kind::NotImplemented, {}, {}}; }
};

class WorkerChannel {
public:
    static inline const QString name = QStringLiteral("corvanedeploy/backup_worker");
    virtual ~WorkerChannel() = default;
    virtual ChannelReply invokeMethod(const QString& method, const QVariant& argument) = 0;
};

} // namespace cr
