/*
 * Joins a fresh local service to real client objects through a ProviderScope whose overrides
 * replace the client, the notices and the native components. start() signs in without a login
 * request: it seeds a session in the service, hands the client the matching reply, then loads the
 * identity and activates the workspace. Tests act through the scope and check both ends, the
 * service's state and request log as well as the notices and opened addresses. start() must run
 * before the accessors, which dereference what it creates, and stop() clears everything for
 * another start().
 */
#pragma once

// A signed-in account on the local service for the commerce tests: the seed's workspace 1001 (the
// commerce body carries its id as a number), a recording system browser, and notices that stay up
// so that tests read them.

#include "area_auth.h"
#include "area_commerce.h"
#include "area_session.h"
#include "area_storage.h"
#include "core/api/api_client.h"
#include "core/native/native_components.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "kit/feedback.h"
#include "test_support.h"

class RecordingBrowser : public cr::UrlLauncher {
public:
    // Set to false to make launch() report failure; the address is recorded either way.
    bool opens = true;
    QList<QUrl> opened;
    bool launch(const QUrl& url) override {
        opened << url;
        return opens;
    }
};

struct AccountFixture {
    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<cr::ApiClient> client;
    std::shared_ptr<cr::FeedbackQueue> notices;
    std::unique_ptr<cr::NativeComponents> components;
    RecordingBrowser browser;
    std::unique_ptr<cr::ProviderScope> scope;

    devservice::CommerceArea& commerce() { return devservice::commerceArea(*service); }
    devservice::SessionArea& sessionArea() {
        return service->state<devservice::SessionArea>(devservice::SessionArea::key);
    }
    cr::SessionController& session() { return scope->read(cr::sessionProvider); }
    devservice::Json& spaceBilling(const QString& id) { return devservice::storageState(*service).space(id).billing; }
    // Puts the notice on display first, then those queued behind it; an empty current text means
    // none is up.
    QStringList shown() const {
        QStringList all = notices->waiting();
        if (!notices->current().isEmpty())
            all.prepend(notices->current());
        return all;
    }
    // Bodies sent to the commerce endpoint, in order.
    QList<devservice::Json> commerceBodies() const {
        QList<devservice::Json> out;
        for (const auto& r : service->requestsTo(QStringLiteral("/api/v1/native/commerce")))
            out << devservice::Json::parse(r.body.toStdString());
        return out;
    }

    void start() {
        using cr::Json;
        service = crtest::startService();
        // Created bare because the client's constructor needs it, then parented to the client so
        // that both go together.
        auto* storage = new cr::MemorySecureStorage();
        client = cr::makeShared<cr::ApiClient>(storage);
        storage->setParent(client.get());
        client->configure(service->origin());
        // This scheduler discards the callback it is given, so no timeout ever takes a notice
        // down.
        notices = cr::makeShared<cr::FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        components = std::make_unique<cr::NativeComponents>();
        components->registerComponent(cr::component::urlLauncher, &browser);
        scope = std::make_unique<cr::ProviderScope>(std::vector<cr::ProviderOverride>{
            cr::apiClientProvider.overrideWith(client), cr::feedbackProvider.overrideWith(notices),
            cr::liveModeProvider.overrideWithValue(true),
            cr::nativeComponentsProvider.overrideWithValue({components.get()})});
        auto& auth = devservice::authState(*service);
        const devservice::AuthSession seeded = auth.seedSession(QStringLiteral("u-1001"));
        cr::ApiReply reply{auth.signInData(seeded), auth.signInMisc(seeded)};
        crtest::wait(client->accept(reply));
        crtest::wait(session().loadIdentity());
        crtest::wait(session().activate(QStringLiteral("1001")));
        // Drops the requests made while signing in, so tests count only their own.
        service->clearLog();
    }
    void stop() {
        // The scope goes first, as it holds the client and notices and a plain pointer to the
        // components.
        scope.reset();
        client.reset();
        notices.reset();
        service.reset();
        components.reset();
        browser.opened.clear();
        browser.opens = true;
    }
};
