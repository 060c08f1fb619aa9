/*
 * Runs a two-step exchange in which the first submit asks for a challenge and the second trades
 * its id and the typed code for credentials. Whether challengeId_ holds a value decides which step
 * run() takes, and busy_ keeps a second request from starting meanwhile. start() has to come
 * first, because it records the client generation that run() compares before sending. The hide
 * timer and a change of application state both end in hide(), which drops the credentials and goes
 * back to the first step.
 */
#include "features/ridira/secret_reveal.h"

#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/json_read.h"
#include "navigation/app_context.h"

#include <QGuiApplication>
#include <QUrl>

namespace cr {

namespace ridira::reveal {

QString revealPath(const Target& target) {
    if (!target.revealPath.isEmpty())
        return target.revealPath;
    // Encoding keeps the workspace within one path segment: "a/b" becomes "a%2Fb" instead of
    // adding a level.
    return QStringLiteral("/api/v1/native/workspaces/") + QString::fromLatin1(QUrl::toPercentEncoding(target.workspace)) +
           QStringLiteral("/secret-reveals");
}

Json challengeBody(const Target& target) {
    if (!target.revealPath.isEmpty())
        return Json::object();
    return Json{{"kind", target.kind.toStdString()}, {"resourceId", target.resourceId.toStdString()}};
}

Json verifyBody(const QString& challengeId, const QString& code) {
    return Json{{"challengeId", challengeId.toStdString()}, {"otp", code.toStdString()}};
}

QStringList credentialLines(const Json& credentials) {
    QStringList out;
    if (!credentials.is_object())
        return out;
    for (auto it = credentials.begin(); it != credentials.end(); ++it)
        out << QString::fromStdString(it.key()) + QStringLiteral(": ") + json::text(it.value());
    return out;
}

void wipe(Json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        // Overwritten in place through a reference, before the assignment below releases the
        // memory; a copy would leave the original text untouched. Arrays and objects are walked
        // down to their strings.
        std::fill(text.begin(), text.end(), '\0');
    } else if (value.is_structured()) {
        for (auto& item : value)
            wipe(item);
    }
    value = nullptr;
}

} // namespace ridira::reveal

using namespace ridira::reveal;

SecretRevealState::SecretRevealState(QObject* parent) : QObject(parent) {}

SecretRevealState::SecretRevealState(ProviderScope* scope, Target target, QObject* parent)
    : QObject(parent), scope_(scope), target_(std::move(target)) {
    start();
}

SecretRevealState::~SecretRevealState() {
    hideTimer_.reset();
    drop();
    std::fill(code_.begin(), code_.end(), QChar());
}

void SecretRevealState::classBegin() {
    scope_ = AppContext::scopeOf(this);
}

void SecretRevealState::componentComplete() {
    start();
}

void SecretRevealState::start() {
    // Both the configuring constructor and componentComplete() lead here; the guard keeps the
    // generation from the first start and avoids a second connection.
    if (started_)
        return;
    started_ = true;
    if (scope_)
        originEpoch_ = scope_->read(apiClientProvider).generation();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &SecretRevealState::applicationStateChanged);
}

void SecretRevealState::setCode(const QString& code) {
    if (code == code_)
        return;
    // Keeps the first six characters: "12345678" is stored as "123456".
    code_ = code.left(6);
    Q_EMIT changed();
}

QStringList SecretRevealState::lines() const {
    return credentials_ ? credentialLines(*credentials_) : QStringList();
}

void SecretRevealState::drop() {
    clipboard_.clear();
    if (credentials_) {
        // Resetting alone would free the memory with the texts still in it.
        wipe(*credentials_);
        credentials_.reset();
    }
}

void SecretRevealState::hide() {
    drop();
    // Without a challenge id the next submit() asks for a new code instead of verifying an old
    // one.
    challengeId_.reset();
    code_.clear();
    Q_EMIT changed();
}

void SecretRevealState::applicationStateChanged(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive)
        return;
    // A pending challenge goes too; the hide timer is left to run out.
    hide();
}

void SecretRevealState::copy(int index) {
    // Indexes match lines(), since both walk the same object in order. Only the value is copied,
    // without the "key: " prefix.
    if (!credentials_ || !credentials_->is_object() || index < 0 || index >= int(credentials_->size()))
        return;
    auto it = credentials_->begin();
    std::advance(it, index);
    clipboard_.copy(json::text(it.value()));
}

void SecretRevealState::submit() {
    run();
}

QCoro::Task<void> SecretRevealState::run() {
    if (busy_ || !scope_)
        co_return;
    // The sheet may close while the request is waiting, so members are touched after the await
    // only once this pointer has been checked.
    QPointer<SecretRevealState> self(this);
    busy_ = true;
    error_.clear();
    Q_EMIT changed();
    const bool verifying = challengeId_.has_value();
    QString failure;
    std::optional<Json> data;
    try {
        std::shared_ptr<ApiClient> client = scope_->readShared(apiClientProvider);
        // A different generation means the client is no longer the one this sheet was opened with;
        // the error is shown and no request is sent.
        if (client->generation() != originEpoch_)
            throw ApiFailure(accountChanged, 0);
        RequestOptions options;
        options.body = verifying ? verifyBody(*challengeId_, code_) : challengeBody(target_);
        options.headers = {{channelHeader, channel}};
        auto sending = client->request(verifying ? target_.verifyMethod : QStringLiteral("POST"),
                                       ridira::reveal::revealPath(target_), std::move(options));
        ApiReply reply = co_await sending;
        data = std::move(reply.data);
    } catch (const ApiFailure& e) {
        failure = e.message();
    } catch (...) {
        failure = failure::genericAction;
    }
    // The sheet has closed: nothing of the reply is kept.
    if (!self) {
        if (data)
            wipe(*data);
        co_return;
    }
    if (data) {
        if (!verifying) {
            const Json* id = json::member(*data, target_.challengeKey.toStdString().c_str());
            challengeId_ = id ? json::text(*id) : QString();
        } else {
            code_.clear();
            // Earlier credentials are overwritten and their clipboard copy removed before the new
            // ones take their place.
            drop();
            credentials_ = data->is_object() ? std::move(*data) : Json::object();
            // A fresh minute for every reveal, whatever an earlier timer had left.
            std::shared_ptr<Clock> clock = scope_ ? scope_->readShared(clockProvider) : std::shared_ptr<Clock>();
            hideTimer_.reset();
            if (clock)
                hideTimer_ = clock->watchdog(hideAfter, [self] {
                    if (self)
                        self->hide();
                });
        }
    } else {
        // The failure itself leaves challengeId_ as it was, so after a rejected code the next
        // submit() repeats the verification rather than asking for a new challenge.
        error_ = failure;
    }
    // Reached after success and failure alike, because the handlers above catch everything;
    // otherwise busy_ would block later submits.
    busy_ = false;
    Q_EMIT changed();
}

} // namespace cr
