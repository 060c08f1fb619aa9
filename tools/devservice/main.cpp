// The local service as a program, for running the client by hand.
#include "dev_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in of the Corvane Ridira service"));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Loopback port."), QStringLiteral("port"),
                                  QStringLiteral("48620"));
    QCommandLineOption dataOption(QStringLiteral("data"), QStringLiteral("Folder for stored objects."),
                                  QStringLiteral("dir"));
    parser.addOption(portOption);
    parser.addOption(dataOption);
    parser.process(app);

    devservice::DevService service(parser.value(dataOption));
    const quint16 port = parser.value(portOption).toUShort();
    if (!service.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "devservice: cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    std::printf("Local service listening on %s\n", qPrintable(service.origin()));
    std::printf("Development sign-in code: %s\n", qPrintable(service.property("signInCode").toString()));
    std::fflush(stdout);
    return app.exec();
}
