// The second program of the cart payment restart test: a client of its own, signed in with the
// session it is given, opens the cart of workspace 1001 on the preference store of this user (the
// application-support folder of the environment it inherits) and prints what it sees.
//   cart_payment_helper <service origin> <sign-in data> <sign-in misc> pay|resume
// pay: reviews the cart and pays; prints "paying <request id>" before the pay is sent and then
// waits (the test ends it there). resume: prints "restored <state> <request id> <order ids>
// <batch id>", reviews and pays again, prints "paid <batch id>" and ends with 0.

#include "core/api/api_client.h"
#include "core/native/native_components.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/account/cart_state.h"
#include "kit/feedback.h"
#include "test_support.h"

#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

namespace {

// The system browser: every checkout link it is asked to open is printed and taken.
class PrintingBrowser : public cr::UrlLauncher {
public:
    bool launch(const QUrl& url) override {
        std::printf("opened %s\n", qPrintable(url.toString()));
        std::fflush(stdout);
        return true;
    }
};

void say(const QString& line) {
    std::puts(qPrintable(line));
    std::fflush(stdout);
}

bool settled(const std::function<bool()>& done) {
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

int run(const QStringList& args) {
    using cr::Json;
    auto* storage = new cr::MemorySecureStorage();
    auto client = cr::makeShared<cr::ApiClient>(storage);
    storage->setParent(client.get());
    client->configure(args.at(1));
    PrintingBrowser browser;
    cr::NativeComponents components;
    components.registerComponent(cr::component::urlLauncher, &browser);
    auto notices = cr::makeShared<cr::FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
    QObject::connect(notices.get(), &cr::FeedbackQueue::currentChanged, notices.get(),
                     [queue = notices.get()] { say(QStringLiteral("notice ") + queue->current()); });
    cr::ProviderScope scope(std::vector<cr::ProviderOverride>{
        cr::apiClientProvider.overrideWith(client), cr::feedbackProvider.overrideWith(notices),
        cr::liveModeProvider.overrideWithValue(true),
        cr::nativeComponentsProvider.overrideWithValue({&components})});
    cr::SessionController& session = scope.read(cr::sessionProvider);
    crtest::wait(client->accept(
        cr::ApiReply{Json::parse(args.at(2).toStdString()), Json::parse(args.at(3).toStdString())}));
    crtest::wait(session.loadIdentity());
    crtest::wait(session.activate(QStringLiteral("1001")));

    cr::NativeCartState cart(&scope);
    if (!settled([&] { return !cart.loading(); }))
        return 3;
    if (args.at(4) == QLatin1String("resume"))
        say(QStringLiteral("restored %1 %2 %3 %4")
                .arg(cart.paymentState(), cart.requestId(), cart.orderIds().join(QLatin1Char(',')),
                     cart.batchId().isEmpty() ? QStringLiteral("-") : cart.batchId()));
    // Review: every document accepted and the price agreed, as the cart's controls do.
    for (const QVariant& d : cart.documentRows())
        cart.setDocumentAccepted(d.toMap().value(QStringLiteral("id")).toString(), true);
    cart.setTermsAgreed(true);
    if (!cart.runMain() || !settled([&] { return !cart.busy(); }) || cart.mainLabel() != QLatin1String("Pay"))
        return 4;
    say(QStringLiteral("paying ") + cart.requestId());
    if (!cart.runMain())
        return 5;
    if (!settled([&] { return !cart.busy(); }))
        return 6;
    say(QStringLiteral("paid ") + cart.batchId());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // The same application-support folder as every other program of this user.
    QCoreApplication::setApplicationName(QStringLiteral("corvane-ridira"));
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 2;
    int code = 1;
    QTimer::singleShot(0, [&] {
        try {
            code = run(args);
        } catch (const std::exception& e) {
            say(QStringLiteral("failed ") + QString::fromUtf8(e.what()));
            code = 1;
        }
        QCoreApplication::exit(code);
    });
    app.exec();
    return code;
}
