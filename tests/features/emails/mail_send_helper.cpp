// The sending process of the killed-sends test: the program's mail code on the platform's secure
// store, signed in with the session its parent stored, killed by itself (SIGKILL, so no destructor
// and no last write) right after a given one of its writes to the store.
//   mail_send_helper send <message id> <body text>   a reply to the message, sent
//   mail_send_helper retry                           one pass of the outbox retrier
// CR_KILL_AFTER=<k>: killed after the k-th write or removal of a mail entry ("mail-draft.",
// "mail-outbox."); CR_KILL_ON=pending-draft: after the first draft written with its pending send.
// Prints "sent", "failed: <text>" or "retried" when it ends by itself.

#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/emails/live_composer.h"
#include "features/emails/mail_outbox_scheduler.h"
#include "kit/feedback.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

using cr::Json;

// The platform's store, counting the mail writes and ending the process after the chosen one.
class KillingStore : public cr::SecureStorage {
public:
    explicit KillingStore(std::unique_ptr<cr::SecureStorage> inner) : inner_(std::move(inner)) {
        killAfter_ = qEnvironmentVariableIntValue("CR_KILL_AFTER");
        onPendingDraft_ = qEnvironmentVariable("CR_KILL_ON") == QLatin1String("pending-draft");
    }
    int writes() const { return writes_; }
    QCoro::Task<std::optional<QString>> read(QString key) override { co_return co_await inner_->read(key); }
    QCoro::Task<void> write(QString key, QString value) override {
        co_await inner_->write(key, value);
        counted(key, key.startsWith(QLatin1String("mail-draft.")) &&
                         value.contains(QLatin1String("\"pendingSend\":{")));
    }
    QCoro::Task<void> remove(QString key) override {
        co_await inner_->remove(key);
        counted(key, false);
    }
    QCoro::Task<QList<QPair<QString, QString>>> readAll(QString prefix) override {
        co_return co_await inner_->readAll(prefix);
    }

private:
    void counted(const QString& key, bool pendingDraft) {
        if (!key.startsWith(QLatin1String("mail-")))
            return;
        ++writes_;
        if ((killAfter_ > 0 && writes_ == killAfter_) || (onPendingDraft_ && pendingDraft)) {
            std::fflush(stdout);
            ::kill(::getpid(), SIGKILL);
        }
    }
    std::unique_ptr<cr::SecureStorage> inner_;
    int writes_ = 0;
    int killAfter_ = 0;
    bool onPendingDraft_ = false;
};

void say(const QString& line) {
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

// Waits on the event loop until done() holds or ms passed.
QCoro::Task<bool> until(std::function<bool()> done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            co_return false;
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(20);
        co_await pause;
    }
    co_return true;
}

QCoro::Task<int> run(QStringList args) {
    auto store = std::make_unique<KillingStore>(cr::createSecureStorage());
    KillingStore* counting = store.get();
    auto client = cr::makeShared<cr::ApiClient>(store.get());
    auto notices = cr::makeShared<cr::FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
    cr::ProviderScope scope(std::vector<cr::ProviderOverride>{
        cr::apiClientProvider.overrideWith(client), cr::liveModeProvider.overrideWithValue(true),
        cr::feedbackProvider.overrideWith(notices),
        cr::secureStorageProvider.overrideWithValue(cr::SecureStorageHandle{store.get()})});
    cr::SessionController& session = scope.read(cr::sessionProvider);
    co_await session.initialize();
    std::function<bool()> hasMailbox = [&] { return !session.state().mailbox.isEmpty(); };
    const bool ready = co_await until(hasMailbox, 60000);
    if (!ready) {
        say(QStringLiteral("failed: no session (") + session.state().error.value_or(QStringLiteral("none")) +
            u')');
        co_return 1;
    }
    if (args.value(1) == QLatin1String("retry")) {
        cr::MailOutboxScheduler scheduler(scope);
        co_await scheduler.runPass();
        say(QStringLiteral("retried"));
        co_return 0;
    }
    const QString base = QStringLiteral("/api/v1/native/mail/workspaces/") + session.state().workspace +
                         QStringLiteral("/mailboxes/") + session.state().mailbox;
    const cr::ApiReply reply =
        co_await client->request(QStringLiteral("GET"), base + QStringLiteral("?messageId=") + args.value(2));
    auto composer = std::make_unique<cr::LiveComposerState>();
    composer->setScope(&scope);
    composer->setSource(reply.data["message"]);
    composer->setMode(QStringLiteral("Reply"));
    composer->componentComplete();
    std::function<bool()> restored = [&] { return !composer->restoring(); };
    co_await until(restored, 30000);
    if (qEnvironmentVariableIsSet("CR_SECOND_COMPOSER"))
        say(composer->ownsDraft() ? QStringLiteral("owns the draft") : QStringLiteral("second copy"));
    composer->document()->loadText(args.value(3));
    // The typing's own autosave first, so every run writes in the same order.
    std::function<bool()> autosaved = [&] { return counting->writes() >= 1; };
    if (composer->ownsDraft())
        co_await until(autosaved, 30000);
    co_await composer->submit(true);
    co_await composer->writesIdle();
    say(composer->error().isEmpty() ? QStringLiteral("sent")
                                    : QStringLiteral("failed: ") + composer->error());
    composer.reset();
    std::function<bool()> never = [] { return false; };
    co_await until(never, 50);
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-ridira"));
    const QStringList args = app.arguments();
    int code = 1;
    QTimer::singleShot(0, [&code, args] {
        [](int* code, QStringList args) -> QCoro::Task<void> {
            try {
                *code = co_await run(args);
            } catch (const std::exception& e) {
                say(QStringLiteral("failed: ") + QString::fromUtf8(e.what()));
            }
            QCoreApplication::exit(0);
        }(&code, args);
    });
    app.exec();
    return code;
}
