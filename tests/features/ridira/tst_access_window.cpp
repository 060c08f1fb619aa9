// The access tabs in a real window against the local service: a database's grants and the reveal
// of its credentials (typed code, wrong code, the minute on the test clock), a space's access keys
// with the once-shown secret, its shares, policy and billing, with screenshots in both themes.
// Secrets cannot be selected and reach the clipboard only through their Copy buttons, and leave it
// again when they are hidden. The reveal runs with this process's output and messages copied as
// they are written; afterwards neither they nor any file the program wrote (its home, config, data
// and cache folders) nor its secure store hold the secret.
#include "area_access.h"
#include "area_storage.h"
#include "core/clock.h"
#include "core/session/secure_storage_factory.h"
#include "features/ridira/secret_reveal.h"
#include "live_window.h"
#include "test_clock.h"
#include "test_support.h"

#include <QClipboard>
#include <QDirIterator>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace cr;

namespace tst_access_window_ns {

using Json = nlohmann::ordered_json;

// This process's stdout and stderr while it lives, through a pipe: every byte goes on at once to
// where stdout went before, so a failure, a time-out or a process that dies still shows why, and is
// kept for the check afterwards. Messages are written to the former stderr directly, so even the
// last one before an abort is seen.
class OutputTee {
public:
    OutputTee() {
        std::fflush(stdout);
        std::fflush(stderr);
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        read_ = ends[0];
        write_ = ends[1];
        out_ = ::dup(1);
        err_ = ::dup(2);
        active = this;
        ::dup2(write_, 1);
        ::dup2(write_, 2);
        const char note[] = "(this test's output is copied through a pipe while credentials are shown)\n";
        writeAll(err_, note, sizeof note - 1);
        reader_ = std::thread([this] {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(read_, buffer, sizeof buffer)) > 0) {
                writeAll(out_, buffer, size_t(n));
                const std::lock_guard<std::mutex> hold(mutex_);
                bytes_.append(buffer, qsizetype(n));
            }
        });
        previous_ = qInstallMessageHandler(&OutputTee::message);
    }
    ~OutputTee() { stop(); }
    // Ends the copy; everything written until now.
    QByteArray stop() {
        if (reader_.joinable()) {
            qInstallMessageHandler(previous_);
            std::fflush(stdout);
            std::fflush(stderr);
            ::dup2(out_, 1);
            ::dup2(err_, 2);
            ::close(write_);
            reader_.join();
            ::close(read_);
            ::close(out_);
            ::close(err_);
            active = nullptr;
        }
        const std::lock_guard<std::mutex> hold(mutex_);
        return bytes_;
    }
    QStringList messages() const {
        const std::lock_guard<std::mutex> hold(mutex_);
        return messages_;
    }

private:
    static void writeAll(int fd, const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n <= 0)
                return;
            data += n;
            size -= size_t(n);
        }
    }
    static void message(QtMsgType, const QMessageLogContext&, const QString& text) {
        OutputTee* self = active;
        if (!self)
            return;
        const QByteArray line = text.toLocal8Bit() + '\n';
        writeAll(self->err_, line.constData(), size_t(line.size()));
        const std::lock_guard<std::mutex> hold(self->mutex_);
        self->messages_ << text;
    }

    static inline OutputTee* active = nullptr;
    int read_ = -1, write_ = -1, out_ = -1, err_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    QByteArray bytes_;
    QStringList messages_;
    QtMessageHandler previous_ = nullptr;
};

bool holds(const QByteArray& bytes, const QString& secret) {
    const QByteArray utf8 = secret.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
    return bytes.contains(utf8) || bytes.contains(utf16);
}

class TestAccessWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<crtest::LiveWindow> w;
    std::shared_ptr<TestClock> clock;

    devservice::DevService& service() const { return w->service(); }
    QQuickItem* find(const QString& name) const { return w->find(name); }
    QList<QQuickItem*> all(const QString& name) const { return w->findAll(name); }
    // Any item (shown or not) whose text holds the value.
    static bool anyText(QQuickItem* item, const QString& value, bool shownOnly) {
        if (!item || (shownOnly && !item->isVisible()))
            return false;
        if (item->property("text").toString().contains(value))
            return true;
        for (QQuickItem* child : item->childItems())
            if (anyText(child, value, shownOnly))
                return true;
        return false;
    }
    bool shows(const QString& text) const { return anyText(w->content(), text, true); }
    QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
    QAbstractItemModel* rows() const {
        QQuickItem* list = find(QStringLiteral("collectionList"));
        return list ? list->property("rows").value<QAbstractItemModel*>() : nullptr;
    }
    // A kind's first list builds its page and list views, which takes seconds in a sanitized build
    // and many more on a loaded machine: its row is waited for longer than a step.
    bool openResource(const QString& kind, const QString& search) {
        if (!w->open(QStringLiteral("/ridira/") + kind + QStringLiteral("?workspace=1001&search=") +
                     search) ||
            !crtest::waitUntil([&] { return rows() && rows()->rowCount() == 1; }, QStringLiteral("one row"), 90000))
            return false;
        return w->press(rows()->index(0, 0).data().toString()) &&
               w->waitFor(QStringLiteral("liveResourceDetail"));
    }
    bool openTab(const QString& tab) {
        return w->press(QStringLiteral("tab-") + tab) &&
               crtest::waitUntil(
                   [&] { return find(QStringLiteral("tab-") + tab)->property("selected").toBool(); },
                   QStringLiteral("the tab %1").arg(tab));
    }
    // The close button of the sheet that holds content.
    bool closeSheetOf(const QString& content) {
        QQuickItem* close = nullptr;
        for (QQuickItem* up = find(content); up && !close; up = up->parentItem())
            close = w->find(QStringLiteral("closePanelButton"), up);
        return w->press(close) && w->waitGone(content);
    }
    // A sheet opened again by its button: the press that opened it last ends a few turns after the
    // sheet closed, and until then a press is ignored, as it is for a user.
    bool reopen(const QString& button, const QString& content) {
        return crtest::waitUntil(
            [&] {
                if (find(content))
                    return true;
                QQuickItem* item = find(button);
                if (!item || !w->whyNotPressable(item).isEmpty() || !w->press(item))
                    return false;
                return crtest::waitQuietly([&] { return find(content) != nullptr; }, 1000);
            },
            QStringLiteral("'%1' to open again").arg(content));
    }
    // The text a field of the open form shows.
    QString fieldText(const QString& label) const {
        QQuickItem* field = find(label);
        QQuickItem* editor = field ? crtest::editorIn(field) : nullptr;
        return editor ? editor->property("text").toString() : QStringLiteral("<no field %1>").arg(label);
    }
    // A drag across a line, then select-all and copy from the keyboard, as a user who wants the
    // text would try; the line takes none of it, so nothing reaches the clipboard.
    bool nothingSelectable(QQuickItem* line) {
        if (!line)
            return false;
        if (line->property("selectByMouse").toBool() || line->inherits("QQuickTextEdit") ||
            line->inherits("QQuickTextInput")) {
            QTest::qFail(qPrintable(crtest::describe(line) + QStringLiteral(" can be selected")), __FILE__,
                         __LINE__);
            return false;
        }
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QQuickView* view = &w->view();
        const QPoint start = line->mapToScene(QPointF(2, line->height() / 2)).toPoint();
        const QPoint end = line->mapToScene(QPointF(line->width() - 2, line->height() / 2)).toPoint();
        QTest::mousePress(view, Qt::LeftButton, {}, start);
        QTest::mouseMove(view, end);
        QTest::mouseRelease(view, Qt::LeftButton, {}, end);
        QTest::mouseDClick(view, Qt::LeftButton, {}, start);
        w->keys(QKeySequence::SelectAll);
        w->keys(QKeySequence::Copy);
        QCoreApplication::processEvents();
        return crtest::waitUntil([&] { return clipboardText() == QLatin1String("before"); },
                                 QStringLiteral("the clipboard to be left alone"), 2000);
    }

private Q_SLOTS:
    void init() {
        clock = std::make_shared<TestClock>();
        crtest::WindowOptions options;
        options.workspace = QStringLiteral("1001");
        options.size = QSize(1280, 860);
        options.overrides.push_back(clockProvider.overrideWith(std::static_pointer_cast<Clock>(clock)));
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        QGuiApplication::clipboard()->clear();
    }
    void cleanup() {
        w.reset();
        clock.reset();
    }

    void databaseGrantsAndReveal() {
        const QString password = QStringLiteral("Pw-database-db_orders-q7Zr");
        QByteArray output;
        QStringList messages;
        {
            OutputTee tee;
            QVERIFY(openResource(QStringLiteral("dbs"), QStringLiteral("orders")));
            QVERIFY(openTab(QStringLiteral("Access")));
            QTRY_COMPARE(all(QStringLiteral("grantCard")).size(), 2);
            QVERIFY(shows(QStringLiteral("Grant existing user access")));
            QVERIFY(shows(QStringLiteral("Revoke access gr_2")));
            QVERIFY(shows(QStringLiteral("rotate database user 502")));
            w->bothThemes(QStringLiteral("access-database-grants"));

            // The database's own credentials from its Overview.
            QVERIFY(openTab(QStringLiteral("Overview")));
            QVERIFY(w->waitFor(QStringLiteral("secretRevealButton")));
            w->bothThemes(QStringLiteral("access-database-overview"));
            QVERIFY(w->press(QStringLiteral("secretRevealButton")));
            QVERIFY(w->waitFor(QStringLiteral("secretReveal")));
            QVERIFY(find(QStringLiteral("liveResourceDetail"))); // still beneath
            QVERIFY(w->waitFor(QStringLiteral("Send verification code")));
            w->bothThemes(QStringLiteral("access-reveal-send"));
            QVERIFY(w->press(QStringLiteral("secretRevealSubmit")));
            QVERIFY(w->waitFor(QStringLiteral("secretRevealCode")));
            QVERIFY(w->waitFor(QStringLiteral("Verify and reveal")));

            // Typing stops after six digits.
            QVERIFY(w->type(QStringLiteral("secretRevealCode"), QStringLiteral("1111119")));
            auto* state = find(QStringLiteral("secretReveal"))->property("revealState").value<SecretRevealState*>();
            QVERIFY(state);
            QTRY_COMPARE(state->code(), QStringLiteral("111111"));
            QVERIFY(w->press(QStringLiteral("secretRevealSubmit")));
            QVERIFY(crtest::waitUntil(
                [&] { return shows(QStringLiteral("Check the entered details and try again.")); },
                QStringLiteral("the wrong code's message")));
            w->bothThemes(QStringLiteral("access-reveal-wrong-code"));

            QVERIFY(w->type(QStringLiteral("secretRevealCode"), devservice::accessArea(service()).otpCode));
            QTRY_COMPARE(state->code(), devservice::accessArea(service()).otpCode);
            QVERIFY(w->press(QStringLiteral("secretRevealSubmit")));
            QVERIFY(crtest::waitUntil([&] { return shows(QStringLiteral("password: ") + password); },
                                      QStringLiteral("the revealed password")));
            QVERIFY(!find(QStringLiteral("secretRevealCode")));
            w->bothThemes(QStringLiteral("access-reveal-shown"));

            // No line can be selected: the secret never reaches the selection without a press.
            for (QQuickItem* line : all(QStringLiteral("secretRevealLine")))
                QVERIFY(nothingSelectable(line));
            // Copy puts the value alone on the clipboard; the minute takes it off again.
            QVERIFY(w->press(QStringLiteral("Copy password")));
            QTRY_COMPARE(clipboardText(), password);

            // After the minute nothing of it is on screen, in any item (shown or not) or on the
            // clipboard.
            clock->advance(60000);
            QTRY_VERIFY(!state->revealed());
            QTRY_VERIFY(!anyText(w->content(), password, false));
            QTRY_COMPARE(clipboardText(), QString());
            QVERIFY(w->waitFor(QStringLiteral("Send verification code")));

            // Revealed again and copied, then something else copied: that stays when the
            // credentials go with their sheet.
            QVERIFY(w->press(QStringLiteral("secretRevealSubmit")));
            QVERIFY(w->type(QStringLiteral("secretRevealCode"), devservice::accessArea(service()).otpCode));
            QVERIFY(w->press(QStringLiteral("secretRevealSubmit")));
            QVERIFY(w->press(QStringLiteral("Copy password")));
            QTRY_COMPARE(clipboardText(), password);
            QVERIFY(closeSheetOf(QStringLiteral("secretReveal")));
            QTRY_COMPARE(clipboardText(), QString());
            QVERIFY(reopen(QStringLiteral("secretRevealButton"), QStringLiteral("secretReveal")));
            QVERIFY(w->press(QStringLiteral("secretRevealSubmit")));
            QVERIFY(w->type(QStringLiteral("secretRevealCode"), devservice::accessArea(service()).otpCode));
            QVERIFY(w->press(QStringLiteral("secretRevealSubmit")));
            QVERIFY(w->press(QStringLiteral("Copy password")));
            QTRY_COMPARE(clipboardText(), password);
            QGuiApplication::clipboard()->setText(QStringLiteral("the user's own text"));
            QVERIFY(closeSheetOf(QStringLiteral("secretReveal")));
            QCOMPARE(clipboardText(), QStringLiteral("the user's own text"));
            QVERIFY(!anyText(w->content(), password, false));
            messages = tee.messages();
            output = tee.stop();
        }

        QVERIFY2(!holds(output, password), "the secret reached the program's output");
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
        for (auto e = w->storage().entries.cbegin(); e != w->storage().entries.cend(); ++e)
            QVERIFY2(!e.value().contains(password), qPrintable(e.key()));
    }

    void spaceKeysSharesPolicyAndBilling() {
        devservice::storageState(service()).space(QStringLiteral("sp_assets")).billing = Json::parse(R"({
            "usage": {"storedBytes": 5368709120, "remainingBytes": 102005473280, "downloadedBytesThisMonth": 1536},
            "allocations": [{"storageClass": "general", "allocatedBytes": 107374182400, "currency": "INR",
                             "monthlyAmountMinor": 49900, "termEndsAt": "2027-03-31"},
                            {"storageClass": "media", "allocatedBytes": 53687091200, "currency": "JPY",
                             "monthlyAmountMinor": 1500, "termEndsAt": "2027-01-31", "cancelAtPeriodEnd": true}],
            "canManage": false})");
        QVERIFY(openResource(QStringLiteral("spaces"), QStringLiteral("assets")));
        const QString space = QStringLiteral("/api/v1/storage/spaces/sp_assets");

        QVERIFY(openTab(QStringLiteral("Access keys")));
        QTRY_COMPARE(all(QStringLiteral("accessKeyCard")).size(), 1);
        QVERIFY(shows(QStringLiteral("Revoke key ak_1")));
        QVERIFY(find(QStringLiteral("secretRevealButton")));
        w->bothThemes(QStringLiteral("access-space-keys"));

        // Cancelling the creation form sends nothing and opens no secret sheet.
        QVERIFY(w->press(QStringLiteral("createAccessKey")));
        QVERIFY(w->waitFor(QStringLiteral("apiForm")));
        const auto created = service().requestsTo(space + QStringLiteral("/access-keys")).size();
        QVERIFY(w->press(QStringLiteral("apiFormCancel")));
        QVERIFY(w->waitGone(QStringLiteral("apiForm")));
        // The close reloads the list; by then a result would have opened its sheet.
        QTRY_VERIFY(service().requestsTo(space + QStringLiteral("/access-keys")).size() > created);
        QVERIFY(!find(QStringLiteral("newAccessKey")));
        for (const auto& r : service().requestsTo(space + QStringLiteral("/access-keys")))
            QCOMPARE(r.method, QByteArray("GET"));

        // A new key's secret shows once, in its own sheet, and goes with it.
        QVERIFY(w->press(QStringLiteral("createAccessKey")));
        QVERIFY(w->waitFor(QStringLiteral("apiForm")));
        QCOMPARE(fieldText(QStringLiteral("Permissions (read, write, delete)")), QStringLiteral("read"));
        QCOMPARE(fieldText(QStringLiteral("Expiry in days")), QStringLiteral("30"));
        QVERIFY(w->type(QStringLiteral("Key name"), QStringLiteral("CI runner")));
        QVERIFY(w->press(QStringLiteral("apiFormConfirm")));
        QVERIFY(w->waitFor(QStringLiteral("newAccessKey")));
        const QString secretLine = all(QStringLiteral("newAccessKeyLine")).last()->property("text").toString();
        QVERIFY2(secretLine.startsWith(QStringLiteral("Secret: sk-live-ak_")), qPrintable(secretLine));
        const QString secret = secretLine.mid(8);
        QVERIFY(shows(QStringLiteral("Key: CVKAK_")));
        QByteArray posted;
        for (const auto& r : service().requestsTo(space + QStringLiteral("/access-keys")))
            if (r.method == "POST")
                posted = r.body;
        QCOMPARE(Json::parse(posted.toStdString(), nullptr, false).value("name", std::string()),
                 std::string("CI runner"));
        w->bothThemes(QStringLiteral("access-space-new-key"));
        // Neither line can be selected; Copy puts the secret alone on the clipboard, and closing the
        // sheet takes it off again.
        for (QQuickItem* line : all(QStringLiteral("newAccessKeyLine")))
            QVERIFY(nothingSelectable(line));
        QVERIFY(w->press(QStringLiteral("Copy secret")));
        QTRY_COMPARE(clipboardText(), secret);
        QVERIFY(closeSheetOf(QStringLiteral("newAccessKey")));
        QTRY_VERIFY(!anyText(w->content(), secret, false));
        QTRY_COMPARE(clipboardText(), QString());
        QTRY_COMPARE(all(QStringLiteral("accessKeyCard")).size(), 2);

        QVERIFY(openTab(QStringLiteral("Shares")));
        QTRY_COMPARE(all(QStringLiteral("shareCard")).size(), 1);
        QVERIFY(!find(QStringLiteral("createAccessKey")));
        QVERIFY(!find(QStringLiteral("secretRevealButton")));
        QVERIFY(shows(QStringLiteral("Revoke share sh_1")));
        w->bothThemes(QStringLiteral("access-space-shares"));

        QVERIFY(openTab(QStringLiteral("Policy")));
        QVERIFY(w->waitFor(QStringLiteral("editStoragePolicy")));
        w->bothThemes(QStringLiteral("access-space-policy"));
        QVERIFY(w->press(QStringLiteral("editStoragePolicy")));
        QVERIFY(w->waitFor(QStringLiteral("apiForm")));
        QCOMPARE(fieldText(QStringLiteral("Notification channels (in_app, email)")),
                 QStringLiteral("in_app,email"));
        QVERIFY(w->type(QStringLiteral("maximum Gib"), QStringLiteral("75")));
        w->bothThemes(QStringLiteral("access-space-policy-form"));
        QVERIFY(w->press(QStringLiteral("apiFormConfirm")));
        QVERIFY(w->waitGone(QStringLiteral("apiForm")));
        QVERIFY(devservice::accessArea(service()).policyOf(
                    QStringLiteral("sp_assets"))["effective"]["maximumGib"] == 75);

        QVERIFY(openTab(QStringLiteral("Billing")));
        QVERIFY(crtest::waitUntil([&] { return shows(QStringLiteral("₹499.00 / month")); },
                                  QStringLiteral("the billing")));
        QVERIFY(shows(QStringLiteral("JPY 1500 / month")));
        QVERIFY(shows(QStringLiteral("Ends 31 Jan 2027")));
        QVERIFY(shows(QStringLiteral("5.0 GB")));
        QCOMPARE(all(QStringLiteral("allocationCard")).size(), 2);
        w->bothThemes(QStringLiteral("access-space-billing"));
        QVERIFY(!service().requestsTo(space + QStringLiteral("/billing")).isEmpty());
    }
};

// Before the application object: output goes out line by line, so a run that is killed still shows
// how far it came, and QtTest's own watchdog names a function that hangs before the suite's limit
// of 300 s ends the process without a word.
void beforeApplication() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "240000");
}

} // namespace tst_access_window_ns

CR_TEST_MAIN_WITH(tst_access_window_ns::TestAccessWindow, tst_access_window_ns::beforeApplication)
#include "tst_access_window.moc"
