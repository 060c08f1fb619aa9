// The preview sign-in, mail page, composer and file manager in a real window with live mode off.
// The local service runs beside the window and logs every request it gets: driving every page must
// leave the log empty. A link naming the live cart opens nothing here. Screenshots of each page in
// both themes when CR_SCREENSHOT_DIR is set.
#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/url_form.h"
#include "core/view_state/view_state_store.h"
#include "live_window.h"
#include "navigation/router.h"

#include <QQuickItem>

#include <algorithm>

using namespace cr;

namespace tst_preview_core_window_ns {

// Drives a preview window through its pages by control name and checks the outcome in two places,
// the router's address and the view state store. A test slot starts with open(), because the
// window pointer is null until then and the helpers use it unchecked. open() first proves that the
// client reaches the local service and then empties the service's log. QtTest calls cleanup()
// after a slot, which fails it if the log has gained an entry and then drops the window, so no
// state passes from one test to the next.
class TestPreviewCoreWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<crtest::LiveWindow> w;

    // The window in preview mode; signed in to the sample account unless told otherwise.
    bool open(bool signedIn = true, QSize size = QSize(1280, 800)) {
        crtest::WindowOptions options;
        options.live = false;
        options.signIn = signedIn;
        options.size = size;
        // The options are moved into the window, so every setting has to be made above this line.
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        if (!w->ok())
            return false;
        // The client points at the local service: one plain request reaches its log.
        try {
            // Marked as not authenticated because the window may be signed out at this point, as
            // it is after open(false).
            RequestOptions plain;
            plain.authenticated = false;
            crtest::wait(w->client().request(QStringLiteral("GET"), QStringLiteral("/api/v1/health"), plain));
        } catch (const std::exception&) {
            // Whatever the answer: the request was sent.
        }
        // Without this check the empty log that cleanup() looks for would prove nothing: a client
        // pointing at some other address would leave it empty too.
        if (w->service().requestLog().isEmpty()) {
            // QFAIL contains a plain return and does not compile in a function returning bool.
            // qFail() records the failure, and the false result then ends the calling slot through
            // its QVERIFY.
            QTest::qFail("the client does not reach the local service", __FILE__, __LINE__);
            return false;
        }
        // The probe itself is in the log now; left there, cleanup() would report GET
        // /api/v1/health as traffic from a page.
        w->service().clearLog();
        return true;
    }
    Router& router() { return w->router(); }
    ViewStateStore& store() { return w->scope().read(viewStateProvider); }
    // Reads the store afresh on every call, so an expression inside QTRY_VERIFY or QTRY_COMPARE
    // sees changes made while it polls.
    const WorkspaceData& data() { return store().state().current(); }
    // Searches by id whatever the folder, so an archived or deleted mail is still found. Gives
    // null for an unknown id, and the tests dereference the result directly, so they must pass ids
    // the sample data holds. The pointer leads into the store's list; look it up again after a
    // change instead of keeping it.
    const MailItem* mail(const QString& id) {
        for (const MailItem& m : data().mails)
            if (m.id == id)
                return &m;
        return nullptr;
    }
    // A missing control gives the same empty string as a control without a message. Compare with a
    // non-empty text, as the tests here do, or the result does not show that the control exists.
    QString message(const QString& field) {
        QQuickItem* item = w->find(field);
        return item ? item->property("message").toString() : QString();
    }
    bool go(const QString& location) { return w->open(location); }
    // A control below the visible part of its sheet: the sheet is scrolled with the wheel until it
    // shows, then the control is pressed.
    bool pressBelow(const QString& name, crtest::Where where = crtest::Where::current()) {
        QQuickItem* item = w->await(name, where);
        if (!item)
            return false;
        // Climbs to the nearest ancestor that scrolls. inherits() matches by class name and
        // accepts derived types too. If there is no such ancestor, sheet ends up null, the loop
        // below is skipped and the control is pressed where it is.
        QQuickItem* sheet = item->parentItem();
        while (sheet && !sheet->inherits("QQuickFlickable"))
            sheet = sheet->parentItem();
        // An empty reason means the control can be pressed. The limit of 100 wheel steps ends the
        // loop for a control that stays blocked; the press below then decides the result.
        for (int step = 0; sheet && step < 100 && !w->whyNotPressable(item).isEmpty(); ++step)
            w->scroll(sheet, -1);
        return w->press(item, where);
    }

private Q_SLOTS:
    // Pending events are processed before the log is read, so a request still waiting in the event
    // queue has a chance to show up in it.
    void cleanup() {
        // Nothing left the process on any page.
        QCoreApplication::processEvents();
        if (w) {
            QStringList sent;
            // Method and path are collected so that a failure names the requests, in the form GET
            // /api/v1/health, and not just their number.
            for (const auto& r : w->service().requestLog())
                sent << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.rawPath;
            QVERIFY2(sent.isEmpty(), qPrintable(sent.join(QStringLiteral(", "))));
        }
        w.reset();
    }

    void signInWithThePreviewCode() {
        QVERIFY(open(false));
        // A signed-out visitor asking for /files lands on /login. The manager query is here to be
        // checked again after sign-in, when it must read back decoded as "Team files".
        router().go(QStringLiteral("/files?manager=Team%20files"));
        QTRY_COMPARE(router().path(), QStringLiteral("/login"));
        QVERIFY(w->waitFor(QStringLiteral("authPage")));
        QVERIFY(w->waitFor(QStringLiteral("phoneField")));
        w->bothThemes(QStringLiteral("login-phone"));
        // A short number is refused on the field and changes nothing.
        QVERIFY(w->type(QStringLiteral("phoneField"), QStringLiteral("98765")));
        QVERIFY(w->press(QStringLiteral("smsButton")));
        QTRY_COMPARE(message(QStringLiteral("phoneField")), QStringLiteral("Enter a 10 digit phone number"));
        // The address gains its step when the phone number is accepted, so its absence shows that
        // the refused number left the page on the phone step.
        QVERIFY(!router().location().contains(QStringLiteral("step=")));
        // Typing replaces what the field held: the next page must show 9876543210, not the ten
        // digits appended to 98765.
        QVERIFY(w->type(QStringLiteral("phoneField"), QStringLiteral("9876543210")));
        QVERIFY(w->press(QStringLiteral("smsButton")));
        QTRY_COMPARE(w->query(QStringLiteral("step")), QStringLiteral("verify"));
        QVERIFY(w->waitForText(QStringLiteral("SMS verification for +91 9876543210")));
        w->bothThemes(QStringLiteral("login-code"));
        QVERIFY(w->type(QStringLiteral("codeField"), QStringLiteral("123456")));
        QVERIFY(w->press(QStringLiteral("verifyButton")));
        // A wrong code is answered on the field with the code that works, and the store must still
        // be signed out afterwards.
        QTRY_COMPARE(message(QStringLiteral("codeField")), QStringLiteral("Use preview code 570829"));
        QVERIFY(!store().state().signedIn);
        QVERIFY(w->type(QStringLiteral("codeField"), QStringLiteral("570829")));
        QVERIFY(w->press(QStringLiteral("verifyButton")));
        // The safe next location, its query kept.
        QTRY_COMPARE(router().path(), QStringLiteral("/files"));
        QVERIFY2(w->query(QStringLiteral("manager")) == QStringLiteral("Team files"),
                 qPrintable(router().location()));
        QVERIFY(store().state().signedIn);
        // The number is stored without the space that the verification page shows after +91.
        QCOMPARE(store().state().phone, QStringLiteral("+919876543210"));
    }

    void registrationNeedsThePolicy() {
        QVERIFY(open(false));
        router().go(QStringLiteral("/login?flow=register&step=register"));
        QVERIFY(w->waitFor(QStringLiteral("createAccountButton")));
        // Two gates follow one another: the account button waits for the policy to be accepted,
        // and the policy's accept button waits for policyReviewed to be pressed.
        QVERIFY(!w->find(QStringLiteral("createAccountButton"))->isEnabled());
        QVERIFY(w->press(QStringLiteral("policyButton")));
        QVERIFY(w->waitFor(QStringLiteral("policySheet")));
        w->bothThemes(QStringLiteral("login-policy"));
        QVERIFY(!w->find(QStringLiteral("policyAccept"))->isEnabled());
        QVERIFY(w->press(QStringLiteral("policyReviewed")));
        QTRY_VERIFY(w->find(QStringLiteral("policyAccept"))->isEnabled());
        QVERIFY(pressBelow(QStringLiteral("policyAccept")));
        // The lookup is tested for null before use because the expression is polled while the
        // policy sheet goes away. The button must be enabled before a name or email is typed, so
        // the policy is what opens it.
        QTRY_VERIFY(w->find(QStringLiteral("createAccountButton")) &&
                    w->find(QStringLiteral("createAccountButton"))->isEnabled());
        QVERIFY(w->type(QStringLiteral("nameField"), QStringLiteral("Meera Das")));
        QVERIFY(w->type(QStringLiteral("emailField"), QStringLiteral("meera@halvex.example")));
        w->bothThemes(QStringLiteral("login-details"));
        QVERIFY(w->press(QStringLiteral("createAccountButton")));
        QTRY_COMPARE(router().path(), QStringLiteral("/emails"));
        // Opened by a link to the details step: the sample phone number.
        QCOMPARE(store().state().phone, QStringLiteral("+919876543210"));
        QCOMPARE(store().state().name, QStringLiteral("Meera Das"));
        QCOMPARE(store().state().email, QStringLiteral("meera@halvex.example"));
    }

    void readStarArchiveAndSend() {
        QVERIFY(open());
        QVERIFY(go(QStringLiteral("/emails")));
        QVERIFY(w->waitFor(QStringLiteral("mailRow:m1")));
        w->bothThemes(QStringLiteral("emails-list"));
        QVERIFY(w->press(QStringLiteral("mailRow:m1")));
        QTRY_COMPARE(w->query(QStringLiteral("message")), QStringLiteral("m1"));
        // Opening the message marks it read in the store. The change may arrive after the address
        // has changed, hence the polling.
        QTRY_VERIFY(!mail(QStringLiteral("m1"))->unread);
        QVERIFY(w->waitFor(QStringLiteral("previewMailReader")));
        w->bothThemes(QStringLiteral("emails-reader"));
        QVERIFY(w->press(QStringLiteral("readerStar")));
        QTRY_VERIFY(mail(QStringLiteral("m1"))->starred);
        QVERIFY(w->press(QStringLiteral("readerArchive")));
        // Archiving changes the mail's folder and keeps the item, which is why it is still found
        // by its id. The reader then closes by dropping message from the address.
        QTRY_COMPARE(mail(QStringLiteral("m1"))->folder, QStringLiteral("Archive"));
        QTRY_VERIFY(!router().location().contains(QStringLiteral("message=")));
        // Starred lists it from the archive.
        QVERIFY(w->press(QStringLiteral("folder:Starred")));
        QVERIFY(w->waitFor(QStringLiteral("mailRow:m1")));
        QVERIFY(w->find(QStringLiteral("mailRow:m2")));

        // Compose and send.
        QVERIFY(w->press(QStringLiteral("composeButton")));
        QVERIFY(w->waitFor(QStringLiteral("previewComposer")));
        QVERIFY(w->waitFor(QStringLiteral("composerSend")));
        QVERIFY(w->type(QStringLiteral("composerTo"), QStringLiteral("team@halvex.example")));
        w->bothThemes(QStringLiteral("emails-composer"));
        QVERIFY(w->press(QStringLiteral("composerSend")));
        QTRY_COMPARE(message(QStringLiteral("composerSubject")), QStringLiteral("Subject is required"));
        // The sample holds 8 mails, and a send refused for its missing subject must add none. The
        // message awaited above shows that the refusal has already happened, so no polling is
        // needed.
        QCOMPARE(data().mails.size(), 8);
        QVERIFY(w->type(QStringLiteral("composerSubject"), QStringLiteral("Launch notes")));
        QVERIFY(w->press(QStringLiteral("composerSend")));
        QTRY_COMPARE(data().mails.size(), 9);
        // A new mail is appended, so it is the last one. The reference points into the store's
        // list and is finished with before waitGone() lets the window run on.
        const MailItem& sent = data().mails.last();
        QCOMPARE(sent.id, QStringLiteral("local-20"));
        QCOMPARE(sent.folder, QStringLiteral("Sent"));
        QCOMPARE(sent.subject, QStringLiteral("Launch notes"));
        QCOMPARE(sent.to, QStringLiteral("team@halvex.example"));
        QVERIFY(w->waitGone(QStringLiteral("previewComposer")));
    }

    void narrowReaderOpensAsASheet() {
        QVERIFY(open(true, QSize(599, 800)));
        QVERIFY(go(QStringLiteral("/emails?message=m2")));
        // At a width of 599 the message link also puts an entry containing mail-preview-m2 into
        // the address, which stands for the sheet holding the reader.
        QTRY_VERIFY(router().location().contains(QStringLiteral("mail-preview-m2")));
        QVERIFY(w->waitFor(QStringLiteral("readerDelete")));
        w->bothThemes(QStringLiteral("emails-narrow-reader"));
        QVERIFY(w->press(QStringLiteral("readerDelete")));
        QVERIFY(w->waitFor(QStringLiteral("confirmAccept")));
        QVERIFY(w->press(QStringLiteral("confirmAccept")));
        // Deleting takes effect after the confirmation and moves the mail to Trash; the item stays
        // in the list, so mail() can still return it.
        QTRY_COMPARE(mail(QStringLiteral("m2"))->folder, QStringLiteral("Trash"));
        QTRY_VERIFY(!router().location().contains(QStringLiteral("message=")));
        QVERIFY(w->waitFor(QStringLiteral("folderPickerButton")));
        w->bothThemes(QStringLiteral("emails-narrow-list"));
    }

    void draftOpensTheComposerAndKeepsItsId() {
        QVERIFY(open());
        QVERIFY(go(QStringLiteral("/emails?folder=Drafts")));
        QVERIFY(w->waitFor(QStringLiteral("mailRow:m8")));
        QVERIFY(w->press(QStringLiteral("mailRow:m8")));
        QVERIFY(w->waitFor(QStringLiteral("previewComposer")));
        // Pressing a row in Drafts opens the composer in place of the reader. The subject is
        // polled because it may be filled in after the composer appears.
        QTRY_COMPARE(w->find(QStringLiteral("composerSubject"))->property("text").toString(),
                     QStringLiteral("Draft: quarterly update"));
        QVERIFY(w->press(QStringLiteral("composerSaveDraft")));
        QVERIFY(w->waitGone(QStringLiteral("previewComposer")));
        // Still 8 mails, with m8 last and in Drafts: saving updated the draft under its own id and
        // did not add a copy. Waiting for the composer to go comes first, so the save is over by
        // now.
        QCOMPARE(data().mails.size(), 8);
        QCOMPARE(data().mails.last().id, QStringLiteral("m8"));
        QCOMPARE(data().mails.last().folder, QStringLiteral("Drafts"));
    }

    void browseAndEditTheSampleFiles() {
        QVERIFY(open());
        QVERIFY(go(QStringLiteral("/files")));
        QVERIFY(w->waitFor(QStringLiteral("manager:Team files")));
        w->bothThemes(QStringLiteral("files-overview"));
        QVERIFY(w->press(QStringLiteral("manager:Team files")));
        QTRY_COMPARE(w->query(QStringLiteral("manager")), QStringLiteral("Team files"));
        QVERIFY(w->waitFor(QStringLiteral("file:Brand assets")));
        w->bothThemes(QStringLiteral("files-list"));
        QVERIFY(w->press(QStringLiteral("viewSwitch")));
        QTRY_COMPARE(w->query(QStringLiteral("view")), QStringLiteral("grid"));
        w->bothThemes(QStringLiteral("files-grid"));
        // The grid uses the same object names as the list, so the folder is pressed by the name
        // awaited before the switch.
        QVERIFY(w->press(QStringLiteral("file:Brand assets")));
        QTRY_COMPARE(w->query(QStringLiteral("folder")), QStringLiteral("Team files-f1"));
        QVERIFY(w->waitFor(QStringLiteral("file:Homepage.png")));
        QVERIFY(w->press(QStringLiteral("newFolder")));
        QVERIFY(w->waitFor(QStringLiteral("recordForm")));
        QVERIFY(w->type(QStringLiteral("recordField"), QStringLiteral("Logos")));
        w->bothThemes(QStringLiteral("files-new-folder"));
        QVERIFY(w->press(QStringLiteral("recordFormSubmit")));
        // Name, parent and kind are checked together: the new folder must lie inside the open
        // folder, Team files-f1, and not at the top of the manager. The store is checked before
        // the row, so a failure tells whether the data or the page is behind.
        QTRY_VERIFY(std::any_of(data().files.begin(), data().files.end(), [](const FileItem& f) {
            return f.name == QLatin1String("Logos") && f.parent == QLatin1String("Team files-f1") &&
                   f.isFolder;
        }));
        QVERIFY(w->waitFor(QStringLiteral("file:Logos")));
        // Once the form's panel has gone, the page takes the press again.
        QTRY_VERIFY(!w->find(QStringLiteral("recordForm")) &&
                    !router().location().contains(QStringLiteral("panels=")));
        QVERIFY(w->press(QStringLiteral("filesBack")));
        QTRY_VERIFY(!router().location().contains(QStringLiteral("folder=")));
        // An unknown manager.
        QVERIFY(go(QStringLiteral("/files?manager=Elsewhere")));
        QVERIFY(w->waitFor(QStringLiteral("folderUnavailable")));
        w->bothThemes(QStringLiteral("files-unavailable"));
        // The page for an unknown manager offers a way back, which must lead to the overview with
        // the known managers.
        QVERIFY(w->press(QStringLiteral("openFileManagers")));
        QVERIFY(w->waitFor(QStringLiteral("manager:Team files")));
    }

    // The cart is a live view: a link naming its sheet opens nothing in preview mode; the sheet
    // layer drops it from the address with its usual message.
    void cartLinkOpensNothing() {
        QVERIFY(open());
        // The panel list is JSON, whose brackets and quotes have to be encoded before they can
        // stand in a query value.
        const QString cart = urlform::encodeComponent(QStringLiteral(R"([{"id":"native-cart"}])"));
        QVERIFY(go(QStringLiteral("/account/profile?panels=") + cart));
        // Waiting for the notice comes first because it shows that the link has been handled. The
        // checks for absence below would otherwise pass simply by running too early.
        QVERIFY(w->waitForNotice(QStringLiteral("This linked panel is unavailable for the current record.")));
        QTRY_VERIFY(!router().location().contains(QStringLiteral("panels=")));
        QVERIFY(!w->find(QStringLiteral("nativeCart")));
        // The sign-in text must appear neither on the page nor among the notices: the link is
        // turned down as an unavailable panel, not as something that needs a sign-in.
        QVERIFY(!w->textShown(failure::signInToContinue));
        QVERIFY(!w->notices().contains(failure::signInToContinue));
        // No cart button offers it either.
        QVERIFY(!w->find(QStringLiteral("global-cart-button")));
    }
};

} // namespace tst_preview_core_window_ns

// The class is named with its namespace because the macro stands outside it. The .moc include
// after it is needed since a Q_OBJECT class defined in a .cpp file has its meta-object code
// generated from that same file; without it the program does not link.
CR_TEST_MAIN(tst_preview_core_window_ns::TestPreviewCoreWindow)
#include "tst_preview_core_window.moc"
