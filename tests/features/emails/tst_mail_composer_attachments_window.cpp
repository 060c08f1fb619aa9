// The composer's attachment section in the real window against the local service: "Attach files"
// through the picker, the cards in their strip, sharing a card as a private link from its preview
// (the body then ends with the link), and the limit message of a forward with too many attachments,
// read out to assistive tools.
#include "area_mail_files.h"
#include "area_mail_reader.h"
#include "area_session.h"
#include "core/native/native_components.h"
#include "features/emails/live_composer.h"
#include "features/emails/mail_composer_attachments.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QtTest>

using namespace cr;

namespace tst_mail_composer_attachments_window_ns {

// Answers the window's file picking without any dialog: openFiles gives back whatever next holds
// at that moment, and the other two calls answer nullopt, as if nothing was chosen.
class Picker : public FileSelector {
    Q_OBJECT
public:
    // Must be filled before the press that asks for files. cleanup empties it, so no paths carry
    // over into the next test.
    QStringList next;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return std::nullopt; }
    QCoro::Task<QStringList> openFiles(QString, QList<FileFilter>, bool) override { co_return next; }
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString) override { co_return std::nullopt; }
};

class TestMailComposerAttachmentsWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<crtest::LiveWindow> w;
    // init registers this member by its address, so it has to live as long as each window that
    // uses it. cleanup destroys the window after each test.
    Picker picker;
    QTemporaryDir files;

    // Looked up anew on each call, since the composer's item comes and goes with the page. Null
    // while no composer is shown, which openComposer checks before it asks for restoring().
    LiveComposerState* composer() const {
        QQuickItem* c = w->find(QStringLiteral("liveComposer"));
        return c ? c->property("composerState").value<LiveComposerState*>() : nullptr;
    }
    int cards() const { return w->count(QStringLiteral("mailAttachmentCard")); }
    // Writes into the temporary folder and returns the full path. The local QFile closes on
    // return, so the bytes are written out before a caller passes the path on.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(files.path()).filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Drags the composer's fields (from the named handle) until the named control stands inside the
    // window.
    bool reveal(const QString& name, const QString& handle) {
        // The condition also acts: each poll that finds the control out of view drags once more,
        // and the wait ends when the control is inside or the time is up.
        return crtest::waitUntil(
            [&] {
                QQuickItem* item = w->find(name);
                if (!item)
                    return false;
                const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
                // The control's centre counts, with 60 pixels kept free at the bottom: in a view
                // 900 high it must lie between 0 and 840.
                if (c.y() > 0 && c.y() < w->view().height() - 60)
                    return true;
                // A centre at 1000 is below the view, so the drag goes 200 up; one at -50 is
                // above, so it goes 200 down. Without the handle nothing moves and the next poll
                // tries again.
                if (QQuickItem* from = w->find(handle))
                    w->dragBy(from, 0, c.y() > 0 ? -200 : 200);
                return false;
            },
            QStringLiteral("%1 in view").arg(name));
    }
    bool openComposer(const QString& address, const QString& button) {
        // The order matters: the button exists only once the page is open, and typing must wait
        // until the composer has ended restoring.
        return w->open(address) && w->press(button) &&
               crtest::waitUntil([&] { return composer() && !composer()->restoring(); },
                                 QStringLiteral("the composer"));
    }

private Q_SLOTS:
    void init() {
        crtest::WindowOptions options;
        options.size = QSize(1280, 900);
        // Seeds the service with what the two tests need: private links allowed in workspace 1002,
        // and one message with too many attachments.
        options.prepare = [](devservice::DevService& service) {
            for (auto& m :
                 service.state<devservice::SessionArea>(devservice::SessionArea::key).mailboxes["1002"])
                m["privateFileLinksEnabled"] = true;
            devservice::Json many = devservice::Json::array();
            // One more than the limit of 100. Blob ids and references differ, f0 to f100 and r0 to
            // r100, but each file is named "f", so all the cards carry the same accessible names.
            for (int i = 0; i < 101; ++i)
                many.push_back({{"blobId", "f" + std::to_string(i)},
                                {"name", "f"},
                                {"size", 1},
                                {"reference", "r" + std::to_string(i)}});
            devservice::mailReaderArea(service).messages["many-1"] =
                devservice::Json{{"id", "many-1"},
                                 {"subject", "Many files"},
                                 {"keywords", {{"$seen", true}}},
                                 {"from", devservice::Json::array({{{"email", "ann@halvex.example"}}})},
                                 {"textBody", devservice::Json::array({{{"partId", "t"}}})},
                                 {"bodyValues", {{"t", {{"value", "All of them."}}}}},
                                 {"attachments", many}};
        };
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        w->components().registerComponent(component::fileSelector, &picker);
        // The tests start only after the session has settled on its mailbox.
        QTRY_COMPARE(w->session().state().mailbox, QStringLiteral("mb-projects"));
    }

    // The window goes first, while the picker registered with it is still untouched.
    void cleanup() {
        w.reset();
        picker.next.clear();
    }

    void attachAndShare() {
        QVERIFY(openComposer(QStringLiteral("/emails?workspace=1002"), QStringLiteral("Compose email")));
        QVERIFY(w->type(QStringLiteral("mailRichTextArea"), QStringLiteral("Hi")));
        // Waits until the typed text has reached the document, because the comparison after
        // sharing expects exactly this text before the link.
        QTRY_COMPARE(composer()->document()->plainText(), QStringLiteral("Hi"));
        picker.next = {file(QStringLiteral("a.txt"), "alpha"), file(QStringLiteral("b.txt"), "bravo!")};
        QVERIFY(w->press(QStringLiteral("composerAttach")));
        QTRY_COMPARE(cards(), 2);
        QCOMPARE(w->find(QStringLiteral("mailComposerAttachmentStrip"))->height(), 158.0);
        // Two files are far below the limit, so no message may show.
        QVERIFY(!w->find(QStringLiteral("attachmentLimit")));

        // Share the first card: its preview's share action opens the dialog; upload and insert.
        QVERIFY(w->press(QStringLiteral("Preview a.txt")));
        QVERIFY(w->press(QStringLiteral("Share as a private link")));
        // If the dialog does not open, the composer's own attachment error is printed as the
        // reason.
        QVERIFY2(w->waitFor(QStringLiteral("fileLinkName")),
                 qPrintable(composer()->attachmentFiles()->error()));
        QVERIFY(w->waitFor(QStringLiteral("fileLinkUpload")));
        w->bothThemes(QStringLiteral("composer-file-link"));
        QVERIFY(w->press(QStringLiteral("fileLinkUpload")));
        QVERIFY(w->waitGone(QStringLiteral("fileLinkName")));
        // Sharing turns the file into a link, so the attachment count falls from 2 to 1 and only
        // b.txt is left.
        QTRY_COMPARE(composer()->attachmentFiles()->count(), 1);
        QCOMPARE(composer()->document()->plainText(), QStringLiteral("Hi\nDownload a.txt"));
        // "Hi" takes positions 0 and 1 and the line feed position 2, so 3 is the first letter of
        // "Download a.txt".
        QCOMPARE(composer()->document()->linkAt(3), devservice::mailFileLinkUrl(QStringLiteral("file-up-1")));
        QCOMPARE(composer()->attachmentFiles()->error(), QString());
        QTRY_COMPARE(cards(), 1);
    }

    // A forward of 101 attachments is over the count limit: the message is an alert with its text
    // as name, "Attach files" is off, and removing one card ends it.
    void limitMessageOfAForward() {
        QVERIFY(openComposer(QStringLiteral("/emails?workspace=1002&mailbox=mb-projects&message=many-1"),
                             QStringLiteral("Forward")));
        QVERIFY(w->waitFor(QStringLiteral("attachmentLimit")));
        QAccessibleInterface* alert =
            QAccessible::queryAccessibleInterface(w->find(QStringLiteral("attachmentLimit")));
        QVERIFY(alert);
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        // 101 attachments less the 100 allowed gives the "at least 1" in the text.
        QCOMPARE(alert->text(QAccessible::Name),
                 QStringLiteral(
                     "This message has 101 attachments. Remove at least 1 to meet the 100-file limit."));
        QTRY_VERIFY(!w->find(QStringLiteral("composerAttach"))->isEnabled());
        // Drags by the Bold tool until the strip is in view, so the picture and the press below
        // have the cards in the window.
        QVERIFY(reveal(QStringLiteral("mailComposerAttachmentStrip"), QStringLiteral("tool-Bold")));
        w->shot(QStringLiteral("composer-attachment-limit"));
        // It does not matter which of the equally named cards is pressed: removing one takes 101
        // to 100.
        QVERIFY(w->press(QStringLiteral("Remove f")));
        QVERIFY(w->waitGone(QStringLiteral("attachmentLimit")));
        QTRY_VERIFY(w->find(QStringLiteral("composerAttach"))->isEnabled());
        // Exactly 100 is still allowed, so the message ends here and attaching is on again.
        QCOMPARE(composer()->attachmentFiles()->count(), 100);
    }
};

} // namespace tst_mail_composer_attachments_window_ns

// The moc include below is needed because the Q_OBJECT classes are defined in this .cpp file, and
// it must come after them.
CR_TEST_MAIN(tst_mail_composer_attachments_window_ns::TestMailComposerAttachmentsWindow)

#include "tst_mail_composer_attachments_window.moc"
