#pragma once

// The preview pages in a real window: the app's root view in preview mode, signed in to the
// sample data, with the service origin pointed at a loopback server that fails every request and
// counts it, so a test can check that nothing left the process.

#include "app/root_view.h"
#include "core/api/api_client.h"
#include "core/clock.h"
#include "core/startup_providers.h"
#include "core/url_form.h"
#include "core/view_state/view_state_store.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"
#include "test_clock.h"
#include "test_support.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QTcpServer>
#include <QTcpSocket>

namespace preview_resources_window_fixture {

// Answers every connection with a failure and counts it.
class RefusingServer : public QObject {
public:
    RefusingServer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    QTcpServer server;
    int connections = 0;
};

struct PreviewWindow {
    RefusingServer refusing;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::unique_ptr<cr::ProviderScope> scope;
    std::unique_ptr<cr::RootView> root;
    std::unique_ptr<QQuickView> view;

    bool open(int width = 1280, int height = 800) {
        cr::AppBottomSheetApi().setAnimationsDisabled(true);
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", refusing.origin().toUtf8());
        scope = std::make_unique<cr::ProviderScope>(std::vector<cr::ProviderOverride>{
            cr::liveModeProvider.overrideWithValue(false),
            cr::clockProvider.overrideWith(std::static_pointer_cast<cr::Clock>(clock))});
        try {
            scope->read(cr::apiClientProvider).configure(refusing.origin());
        } catch (...) {
            // An origin the client refuses: the environment still points it here.
        }
        scope->read(cr::viewStateProvider).login(QStringLiteral("9876543210"));
        root = std::make_unique<cr::RootView>(*scope, nullptr);
        view = std::make_unique<QQuickView>();
        view->resize(width, height);
        if (!root->load(view.get()))
            return false;
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }
    void close() {
        view.reset();
        root.reset();
        scope.reset();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
    }

    cr::Router& router() { return scope->read(cr::routerProvider); }
    cr::ViewStateStore& store() { return scope->read(cr::viewStateProvider); }
    QString query(const QString& key) {
        return cr::urlform::queryValue(urlform().query, key).value_or(QString());
    }
    cr::urlform::Location urlform() { return cr::urlform::parseLocation(router().location()); }

    static QQuickItem* findIn(QQuickItem* item, const QString& name) {
        if (!item || !item->isVisible())
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = findIn(child, name))
                return found;
        return nullptr;
    }
    static bool textShownIn(QQuickItem* item, const QString& text) {
        if (!item || !item->isVisible())
            return false;
        if (item->property("text").toString() == text)
            return true;
        for (QQuickItem* child : item->childItems())
            if (textShownIn(child, text))
                return true;
        return false;
    }
    QQuickItem* find(const QString& name) const { return findIn(view->contentItem(), name); }
    bool shown(const QString& text) const { return textShownIn(view->contentItem(), text); }
    // The button (or row) whose accessible name is name.
    static QQuickItem* namedIn(QQuickItem* item, const QString& name) {
        if (!item || !item->isVisible())
            return nullptr;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = namedIn(child, name))
                return found;
        if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == name)
            return item;
        return nullptr;
    }
    QQuickItem* button(const QString& text) const { return namedIn(view->contentItem(), text); }
    static bool press(QQuickItem* item) { return item && QMetaObject::invokeMethod(item, "clicked"); }

    // The record form on top: its state, once its panel is up.
    QObject* form() const {
        QQuickItem* panel = find(QStringLiteral("recordForm"));
        return panel ? panel->property("form").value<QObject*>() : nullptr;
    }
    bool fill(const QString& label, const QString& text) {
        QObject* f = form();
        return f && QMetaObject::invokeMethod(f, "setText", Q_ARG(QString, label), Q_ARG(QString, text));
    }
    bool submit() {
        QQuickItem* panel = find(QStringLiteral("recordForm"));
        return panel && QMetaObject::invokeMethod(panel, "submit");
    }
    QString formText(const QString& label) const {
        QString out;
        if (QObject* f = form())
            QMetaObject::invokeMethod(f, "text", Q_RETURN_ARG(QString, out), Q_ARG(QString, label));
        return out;
    }
    // The action button of the open confirmation.
    QQuickItem* confirmButton(const QString& action) const {
        QQuickItem* panel = find(QStringLiteral("confirmAction"));
        return panel ? namedIn(panel, action) : nullptr;
    }

    // Screenshots only when asked for (CR_SCREENSHOT_DIR): they cost time on every page.
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        view->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
};

} // namespace preview_resources_window_fixture
