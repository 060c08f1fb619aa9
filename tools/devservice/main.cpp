// The local service as a program, for running the client by hand.
#include "area_signin.h"
#include "dev_service.h"
#include "service_journal.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in of the Corvane Ridira service"));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Loopback port."), QStringLiteral("port"),
                                  QStringLiteral("48620"));
    QCommandLineOption dataOption(
        QStringLiteral("data"),
        QStringLiteral("Folder that keeps the service's state across starts (without it, "
                       "everything stays in memory)."),
        QStringLiteral("dir"));
    parser.addOption(portOption);
    parser.addOption(dataOption);
    parser.process(app);

    // With a data folder the service resumes what earlier runs did: sessions, mail, files, backups.
    std::unique_ptr<devservice::ServiceJournal> journal;
    // The journal has to exist before the service, because its constructor empties the state
    // folder and seeds the random source used while the service is built. Declared first, it is
    // also destroyed last, after the service whose observer points to it.
    if (parser.isSet(dataOption))
        journal = std::make_unique<devservice::ServiceJournal>(parser.value(dataOption));
    devservice::DevService service(journal ? journal->stateDir() : QString());
    if (journal) {
        // Replay comes before listening, so no client request can slip in between the recorded
        // ones.
        const int resumed = journal->attach(service);
        std::printf("Resumed %d recorded changes from %s\n", resumed, qPrintable(parser.value(dataOption)));
    }
    // Text that is not a number from 0 to 65535 gives 0, which lets the system choose a free port;
    // the origin printed below shows the actual one.
    const quint16 port = parser.value(portOption).toUShort();
    if (!service.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "devservice: cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    std::printf("Local service listening on %s\n", qPrintable(service.origin()));
    // The account a user signs in to: its phone number (country code +91) and the one code.
    const devservice::SignInState& signIn = devservice::signInState(service);
    // The keys carry the country code, so mid(3) cuts "+91": a key of +9112345 prints as +91
    // 12345.
    for (auto it = signIn.usersByPhone.cbegin(); it != signIn.usersByPhone.cend(); ++it)
        if (!signIn.instantPhones.contains(it.key()) && it.key().startsWith(QLatin1String("+91")))
            std::printf("Development phone number: +91 %s\n", qPrintable(it.key().mid(3)));
    std::printf("Development sign-in code: %s\n", qPrintable(service.property("signInCode").toString()));
    // Output to a pipe is buffered and exec() blocks, so without the flush a script waiting for
    // these lines would not see them.
    std::fflush(stdout);
    return app.exec();
}
