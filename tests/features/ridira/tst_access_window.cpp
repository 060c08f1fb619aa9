// The access tabs in a real window against the local service: a database's grants and the reveal
// of its credentials (typed code, wrong code, the minute on the test clock), a space's access keys
// with the once-shown secret, its shares, policy and billing, with screenshots in both themes. The
// reveal runs with this process's output and messages captured; afterwards neither they nor any file
// the program wrote (its home, config, data and cache folders) nor its secure store hold the secret.
#include "app/root_view.h"
#include "area_access.h"
#include "area_auth.h"
#include "area_session.h"
#include "area_storage.h"
#include "core/api/api_client.h"
#include "core/clock.h"
#include "core/session/secure_storage_factory.h"
#include "core/session/session_controller.h"
#include "core/startup_providers.h"
#include "features/ridira/secret_reveal.h"
#include "kit/api_form.h"
#include "kit/theme/theme_state.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "navigation/router.h"
#include "test_clock.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace cr;
using Json = nlohmann::ordered_json;

namespace tst_access_window_ns {
QStringList* capturedMessages = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (capturedMessages)
        capturedMessages->append(text);
    std::fprintf(stderr, "%s\n", qPrintable(text));
}
// This process's stdout and stderr into a file while it lives.
class OutputCapture {
public:
    explicit OutputCapture(const QString& file) {
        std::fflush(stdout);
        std::fflush(stderr);
        fd_ = ::open(file.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        out_ = ::dup(1);
        err_ = ::dup(2);
        ::dup2(fd_, 1);
        ::dup2(fd_, 2);
    }
    ~OutputCapture() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        ::close(out_);
        ::close(err_);
        ::close(fd_);
    }

private:
    int fd_ = -1, out_ = -1, err_ = -1;
};
// The message handler for as long as it lives.
class MessageCapture {
public:
    explicit MessageCapture(QStringList* into) {
        capturedMessages = into;
        previous_ = qInstallMessageHandler(captureMessage);
    }
    ~MessageCapture() {
        qInstallMessageHandler(previous_);
        capturedMessages = nullptr;
    }

private:
    QtMessageHandler previous_ = nullptr;
};
bool holds(const QByteArray& bytes, const QString& secret) {
    const QByteArray utf8 = secret.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
    return bytes.contains(utf8) || bytes.contains(utf16);
}

class TestAccessWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<devservice::DevService> service;
    std::shared_ptr<ApiClient> client;
    MemorySecureStorage* storage = nullptr;
    std::shared_ptr<TestClock> clock;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<RootView> root;
    std::unique_ptr<QQuickView> view;

    static void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
        if (!item || !item->isVisible())
            return;
        if (item->objectName() == name)
            out << item;
        for (QQuickItem* child : item->childItems())
            collect(child, name, out);
    }
    QList<QQuickItem*> all(const QString& name) const {
        QList<QQuickItem*> out;
        collect(view->contentItem(), name, out);
        return out;
    }
    QQuickItem* find(const QString& name) const {
        const auto found = all(name);
        return found.isEmpty() ? nullptr : found.last();
    }
    // Any item (shown or not) whose text holds the value.
    static bool anyText(QQuickItem* item, const QString& value, bool visibleOnly) {
        if (!item || (visibleOnly && !item->isVisible()))
            return false;
        if (item->property("text").toString().contains(value))
            return true;
        for (QQuickItem* child : item->childItems())
            if (anyText(child, value, visibleOnly))
                return true;
        return false;
    }
    bool shows(const QString& text) const { return anyText(view->contentItem(), text, true); }
    QQuickItem* button(const QString& text) const {
        QList<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item || !item->isVisible())
                return;
            if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == text)
                out << item;
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(view->contentItem());
        return out.isEmpty() ? nullptr : out.last();
    }
    void press(QQuickItem* item) {
        QVERIFY(item);
        QTRY_VERIFY(item->isEnabled());
        QVERIFY(QMetaObject::invokeMethod(item, "clicked"));
    }
    Router& router() { return scope->read(routerProvider); }
    QAbstractItemModel* rows() const {
        QQuickItem* list = find(QStringLiteral("collectionList"));
        return list ? list->property("rows").value<QAbstractItemModel*>() : nullptr;
    }
    void openResource(const QString& kind, const QString& search) {
        router().go(QStringLiteral("/ridira/") + kind + QStringLiteral("?workspace=1001&search=") + search);
        QTRY_VERIFY(find(QStringLiteral("liveResourcesPage")));
        QTRY_VERIFY(rows() && rows()->rowCount() == 1);
        QVERIFY(QMetaObject::invokeMethod(rows(), "open", Q_ARG(int, 0)));
        QTRY_VERIFY(find(QStringLiteral("liveResourceDetail")));
    }
    void openTab(const QString& tab) {
        press(find(QStringLiteral("tab-") + tab));
        QTRY_VERIFY(find(QStringLiteral("tab-") + tab)->property("selected").toBool());
    }
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("CR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(200);
        QDir().mkpath(dir);
        view->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    void bothThemes(const QString& name) {
        shot(name + QStringLiteral("-light"));
        root->theme()->setChoice(QStringLiteral("dark"));
        QTRY_VERIFY(root->theme()->dark());
        shot(name + QStringLiteral("-dark"));
        root->theme()->setChoice(QStringLiteral("light"));
        QTRY_VERIFY(!root->theme()->dark());
    }
    ApiFormState* openForm() {
        QQuickItem* form = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT_HELPER((form = find(QStringLiteral("apiForm"))) != nullptr, 30000);
        return form->property("form").value<ApiFormState*>();
    }
    void typeCode(const QString& code) {
        QQuickItem* field = find(QStringLiteral("secretRevealCode"));
        QVERIFY(field);
        auto* input = field->property("inputItem").value<QQuickItem*>();
        QVERIFY(input);
        input->forceActiveFocus();
        QTRY_VERIFY(input->hasActiveFocus());
        input->setProperty("text", QString());
        for (const QChar c : code)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    void popTop(const QString& content) {
        QQuickItem* item = find(content);
        QVERIFY(item);
        QObject* route = item->property("overlayRoute").value<QObject*>();
        QVERIFY(route);
        QVERIFY(QMetaObject::invokeMethod(route, "pop"));
        QTRY_VERIFY(!find(content));
    }

private Q_SLOTS:
    void initTestCase() { AppBottomSheetApi().setAnimationsDisabled(true); }

    void init() {
        service = crtest::startService();
        service->state<devservice::SessionArea>(devservice::SessionArea::key).preferences =
            Json::parse(R"({"preferences":{"theme":"light"}})");
        storage = new MemorySecureStorage();
        client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        clock = std::make_shared<TestClock>();
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            liveModeProvider.overrideWithValue(true), apiClientProvider.overrideWith(client),
            clockProvider.overrideWith(std::static_pointer_cast<Clock>(clock))});
        qputenv("CORVANE_RIDIRA_SERVICE_ORIGIN", service->origin().toUtf8());
        SessionController& session = scope->read(sessionProvider);
        crtest::wait(session.initialize());
        auto& auth = devservice::authState(*service);
        const devservice::AuthSession seed = auth.seedSession(QStringLiteral("u-1001"));
        crtest::wait(session.accept(ApiReply{auth.signInData(seed), auth.signInMisc(seed)}));
        crtest::wait(session.activate(QStringLiteral("1001")));
        root = std::make_unique<RootView>(*scope, nullptr);
        view = std::make_unique<QQuickView>();
        view->resize(1280, 860);
        QVERIFY(root->load(view.get()));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }
    void cleanup() {
        view.reset();
        root.reset();
        scope.reset();
        client.reset();
        QTest::qWait(20);
        service.reset();
        qunsetenv("CORVANE_RIDIRA_SERVICE_ORIGIN");
    }

    void databaseGrantsAndReveal() {
        const QString password = QStringLiteral("Pw-database-db_orders-q7Zr");
        QTemporaryDir captureDir; // outside the program's own folders
        QVERIFY(captureDir.isValid());
        const QString captureFile = captureDir.filePath(QStringLiteral("output.txt"));
        QStringList messages;
        {
            MessageCapture handler(&messages);
            OutputCapture capture(captureFile);
            openResource(QStringLiteral("dbs"), QStringLiteral("orders"));
            openTab(QStringLiteral("Access"));
            QTRY_COMPARE(all(QStringLiteral("grantCard")).size(), 2);
            QVERIFY(shows(QStringLiteral("Grant existing user access")));
            QVERIFY(shows(QStringLiteral("Revoke access gr_2")));
            QVERIFY(shows(QStringLiteral("rotate database user 502")));
            bothThemes(QStringLiteral("access-database-grants"));

            // The database's own credentials from its Overview.
            openTab(QStringLiteral("Overview"));
            QTRY_VERIFY(find(QStringLiteral("secretRevealButton")));
            bothThemes(QStringLiteral("access-database-overview"));
            press(find(QStringLiteral("secretRevealButton")));
            QTRY_VERIFY(find(QStringLiteral("secretReveal")));
            QVERIFY(find(QStringLiteral("liveResourceDetail"))); // still beneath
            QVERIFY(button(QStringLiteral("Send verification code")));
            bothThemes(QStringLiteral("access-reveal-send"));
            press(find(QStringLiteral("secretRevealSubmit")));
            QTRY_VERIFY(find(QStringLiteral("secretRevealCode")));
            QTRY_VERIFY(button(QStringLiteral("Verify and reveal")));

            typeCode(QStringLiteral("1111119"));
            auto* state = find(QStringLiteral("secretReveal"))->property("revealState").value<SecretRevealState*>();
            QVERIFY(state);
            QTRY_COMPARE(state->code(), QStringLiteral("111111"));
            press(find(QStringLiteral("secretRevealSubmit")));
            QTRY_VERIFY(shows(QStringLiteral("Check the entered details and try again.")));
            bothThemes(QStringLiteral("access-reveal-wrong-code"));

            typeCode(devservice::accessArea(*service).otpCode);
            QTRY_COMPARE(state->code(), devservice::accessArea(*service).otpCode);
            press(find(QStringLiteral("secretRevealSubmit")));
            QTRY_VERIFY(shows(QStringLiteral("password: ") + password));
            QVERIFY(!find(QStringLiteral("secretRevealCode")));
            bothThemes(QStringLiteral("access-reveal-shown"));

            // After the minute nothing of it is on screen or in any item, shown or not.
            clock->advance(60000);
            QTRY_VERIFY(!state->revealed());
            QTRY_VERIFY(!anyText(view->contentItem(), password, false));
            QVERIFY(button(QStringLiteral("Send verification code")));
            popTop(QStringLiteral("secretReveal"));
            QTest::qWait(50);
        }

        QFile out(captureFile);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QVERIFY2(!holds(out.readAll(), password), "the secret reached the program's output");
        QVERIFY(!holds(messages.join(QLatin1Char('\n')).toUtf8(), password));
        int files = 0;
        QDirIterator it(crtest::isolatedRoot(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            ++files;
            QVERIFY2(!holds(f.readAll(), password), qPrintable(f.fileName()));
        }
        qInfo("scanned %d files of the program", files);
        for (auto e = storage->entries.cbegin(); e != storage->entries.cend(); ++e)
            QVERIFY2(!e.value().contains(password), qPrintable(e.key()));
    }

    void spaceKeysSharesPolicyAndBilling() {
        devservice::storageState(*service).space(QStringLiteral("sp_assets")).billing = Json::parse(R"({
            "usage": {"storedBytes": 5368709120, "remainingBytes": 102005473280, "downloadedBytesThisMonth": 1536},
            "allocations": [{"storageClass": "general", "allocatedBytes": 107374182400, "currency": "INR",
                             "monthlyAmountMinor": 49900, "termEndsAt": "2027-03-31"},
                            {"storageClass": "media", "allocatedBytes": 53687091200, "currency": "JPY",
                             "monthlyAmountMinor": 1500, "termEndsAt": "2027-01-31", "cancelAtPeriodEnd": true}],
            "canManage": false})");
        openResource(QStringLiteral("spaces"), QStringLiteral("assets"));
        const QString space = QStringLiteral("/api/v1/storage/spaces/sp_assets");

        openTab(QStringLiteral("Access keys"));
        QTRY_COMPARE(all(QStringLiteral("accessKeyCard")).size(), 1);
        QVERIFY(shows(QStringLiteral("Revoke key ak_1")));
        QVERIFY(find(QStringLiteral("secretRevealButton")));
        bothThemes(QStringLiteral("access-space-keys"));

        // Cancelling the creation form sends nothing and opens no secret sheet.
        press(find(QStringLiteral("createAccessKey")));
        QVERIFY(openForm());
        const auto created = service->requestsTo(space + QStringLiteral("/access-keys")).size();
        press(find(QStringLiteral("apiFormCancel")));
        QTRY_VERIFY(!find(QStringLiteral("apiForm")));
        // The close reloads the list; by then a result would have opened its sheet.
        QTRY_VERIFY(service->requestsTo(space + QStringLiteral("/access-keys")).size() > created);
        QVERIFY(!find(QStringLiteral("newAccessKey")));
        for (const auto& r : service->requestsTo(space + QStringLiteral("/access-keys")))
            QCOMPARE(r.method, QByteArray("GET"));

        // A new key's secret shows once, in its own sheet, and goes with it.
        press(find(QStringLiteral("createAccessKey")));
        ApiFormState* form = openForm();
        QVERIFY(form);
        QCOMPARE(form->text(QStringLiteral("permissions")), QStringLiteral("read"));
        QCOMPARE(form->text(QStringLiteral("expiresInDays")), QStringLiteral("30"));
        form->setText(QStringLiteral("name"), QStringLiteral("CI runner"));
        press(find(QStringLiteral("apiFormConfirm")));
        QTRY_VERIFY(find(QStringLiteral("newAccessKey")));
        const QString secretLine = all(QStringLiteral("newAccessKeyLine")).last()->property("text").toString();
        QVERIFY2(secretLine.startsWith(QStringLiteral("Secret: sk-live-ak_")), qPrintable(secretLine));
        QVERIFY(shows(QStringLiteral("Key: CVKAK_")));
        bothThemes(QStringLiteral("access-space-new-key"));
        popTop(QStringLiteral("newAccessKey"));
        QTRY_VERIFY(!anyText(view->contentItem(), secretLine.mid(8), false));
        QTRY_COMPARE(all(QStringLiteral("accessKeyCard")).size(), 2);

        openTab(QStringLiteral("Shares"));
        QTRY_COMPARE(all(QStringLiteral("shareCard")).size(), 1);
        QVERIFY(!find(QStringLiteral("createAccessKey")));
        QVERIFY(!find(QStringLiteral("secretRevealButton")));
        QVERIFY(shows(QStringLiteral("Revoke share sh_1")));
        bothThemes(QStringLiteral("access-space-shares"));

        openTab(QStringLiteral("Policy"));
        QTRY_VERIFY(find(QStringLiteral("editStoragePolicy")));
        bothThemes(QStringLiteral("access-space-policy"));
        press(find(QStringLiteral("editStoragePolicy")));
        form = openForm();
        QVERIFY(form);
        QCOMPARE(form->text(QStringLiteral("notificationChannels")), QStringLiteral("in_app,email"));
        form->setText(QStringLiteral("maximumGib"), QStringLiteral("75"));
        bothThemes(QStringLiteral("access-space-policy-form"));
        press(find(QStringLiteral("apiFormConfirm")));
        QTRY_VERIFY(!find(QStringLiteral("apiForm")));
        QVERIFY(devservice::accessArea(*service).policyOf(QStringLiteral("sp_assets"))["effective"]["maximumGib"] == 75);

        openTab(QStringLiteral("Billing"));
        QTRY_VERIFY(shows(QStringLiteral("₹499.00 / month")));
        QVERIFY(shows(QStringLiteral("JPY 1500 / month")));
        QVERIFY(shows(QStringLiteral("Ends 31 Jan 2027")));
        QVERIFY(shows(QStringLiteral("5.0 GB")));
        QCOMPARE(all(QStringLiteral("allocationCard")).size(), 2);
        bothThemes(QStringLiteral("access-space-billing"));
        QVERIFY(!service->requestsTo(space + QStringLiteral("/billing")).isEmpty());
    }
};

} // namespace tst_access_window_ns

CR_TEST_MAIN(tst_access_window_ns::TestAccessWindow)
#include "tst_access_window.moc"
