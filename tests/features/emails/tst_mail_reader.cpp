// The reader in the real window against the local service: the automatic mark as read (once per
// first display), read state, star, archive and the folder picker, the mail window link, the
// attachment tiles (picture, preview, the size limit, saving over a file and an interrupted
// download), and a hostile body shown without a request leaving the process.
#include "area_mail.h"
#include "area_mail_reader.h"
#include "core/native/native_components.h"
#include "features/emails/live_emails_page_state.h"
#include "features/emails/live_mail_reader.h"
#include "features/emails/mail_attachments.h"
#include "features/emails/mail_body_threads.h"
#include "features/emails/mail_body_view.h"
#include "features/emails/mail_notice.h"
#include "kit/feedback.h"
#include "live_window.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QtTest>

using namespace cr;

namespace tst_mail_reader_ns {
// Drives the mail reader through a live window and judges it from three sides: the reader's own
// state object, the commands the local service recorded, and the texts caught from two notice
// channels. init() seeds the messages, starts the window, registers the fake save dialog and
// browser, and connects the notice collectors. The tests then press controls by name and poll with
// QTRY checks, since requests are answered later than the press. cleanup() drops the window and
// empties the fakes, so each test starts from the same data.
const QString base = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");
// Ends in "message=" so that a test only appends the id; open() reads that id back out of the
// finished address.
const QString window = QStringLiteral("/emails?workspace=1002&mailbox=mb-projects&mailWindow=1&message=");

// Answers the save question from a queue and notes each suggested name, so a test can tell both
// what was proposed and whether the question was asked at all.
class SaveDialog : public FileSelector {
    Q_OBJECT
public:
    // Taken from the front, one for each saveLocation() call. With nothing queued the call yields
    // no location, and an answer that was not used stays for the next call.
    QList<std::optional<QString>> answers;
    QStringList suggested;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return std::nullopt; }
    QCoro::Task<QStringList> openFiles(QString, QList<FileFilter>, bool) override { co_return {}; }
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString name) override {
        suggested << name;
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
};

// Only records the addresses and reports success, so no real browser starts and the tests can
// compare exactly what would have been opened.
class Browser : public UrlLauncher {
    Q_OBJECT
public:
    QList<QUrl> opened;
    bool launch(const QUrl& url) override {
        opened << url;
        return true;
    }
};

// Encodes a plain 120 by 80 picture in memory. seed() calls this once for the blob and once for
// its declared size, so it must give the same bytes each time.
QByteArray pngBytes() {
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(QColor(0x2563eb));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds only the description of an attachment. The size is declared here and not measured, which
// lets a test announce a huge file without holding its bytes.
devservice::Json attachment(const char* blob, const char* name, const char* type, qint64 size) {
    return {{"blobId", blob}, {"reference", std::string("ref-") + blob}, {"name", name}, {"type", type}, {"size", size}};
}

// A file that cannot be opened gives "<missing>" instead of empty bytes, so a comparison tells an
// absent file from an empty one and can be polled until the file appears.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class TestMailReader : public QObject {
    Q_OBJECT

    std::unique_ptr<crtest::LiveWindow> w;
    // Both fakes are registered with the window by address. They are declared after it and would
    // be destroyed before it, so cleanup() must reset the window while they still exist.
    SaveDialog dialog;
    Browser browser;
    QStringList mailNotices;
    QStringList feedbackShown;
    // 18 bytes repeated 40 times, 720 in all. It serves as the blob, as its declared size and as
    // the text expected in the preview and in the saved file.
    QByteArray text = QByteArray("Line one\nLine two\n").repeated(40);
    // Small enough to be accepted for download, yet long enough to be broken off part way through
    // the body.
    QByteArray cut = QByteArray(300000, 'x');

    devservice::DevService& service() { return w->service(); }
    devservice::MailReaderArea& reader() { return devservice::mailReaderArea(service()); }
    QQuickItem* find(const QString& name) const { return w->find(name); }
    // Looked up anew on each call, because the reader item can be replaced when another message is
    // opened. It is null while no reader is shown, so polling code checks it first.
    LiveMailReaderState* state() const {
        QQuickItem* r = find(QStringLiteral("mailReader"));
        return r ? r->property("readerState").value<LiveMailReaderState*>() : nullptr;
    }
    // Collects the cards in child order, which attachmentTiles() relies on when it indexes them in
    // the seeded order. Children with another object name are skipped, and without the attachment
    // area the list is empty.
    QList<MailAttachmentCardState*> tiles() const {
        QList<MailAttachmentCardState*> out;
        QQuickItem* flow = find(QStringLiteral("mailAttachments"));
        for (QQuickItem* c : flow ? flow->childItems() : QList<QQuickItem*>())
            if (c->objectName() == QLatin1String("mailAttachmentCard"))
                out << c->property("cardState").value<MailAttachmentCardState*>();
        return out;
    }
    // The short-message queue (the attachment cards' failures, the folder picker's): what it has
    // shown and what still waits in it.
    QStringList shownNotices() const { return feedbackShown + w->scope().read(feedbackProvider).waiting(); }
    // Counts the recorded commands for one message that carry this key with exactly this value, so
    // "seen" true and "seen" false are counted apart. A command without a messageId falls back to
    // null and matches no id. contains() comes before c[key] because a missing key must not be
    // indexed on a const object.
    int commands(const QString& id, const char* key, const devservice::Json& value) {
        int n = 0;
        for (const auto& c : reader().commands)
            n += c.value("messageId", devservice::Json()) == devservice::Json(id.toStdString()) && c.contains(key) &&
                         c[key] == value
                     ? 1
                     : 0;
        return n;
    }
    bool open(const QString& address) {
        // Takes what stands between "message=" and the next "&": "...&message=news-1&mailWindow=1"
        // gives "news-1". The wait below needs it, since the previous message may still be shown
        // right after the address changes.
        const QString id = address.section(QStringLiteral("message="), 1).section(QLatin1Char('&'), 0, 0);
        return w->open(address) && crtest::waitUntil(
                                       [&] {
                                           return state() && state()->shownId() == id &&
                                                  state()->status() == QLatin1String("data");
                                       },
                                       QStringLiteral("the message %1").arg(id));
    }
    // Scrolls the reader, as a wheel does, until the named control shows in the window.
    bool reveal(const QString& name) {
        QQuickItem* item = w->await(name);
        return item && w->reveal(item);
    }
    // A click on the body where it shows the link href, as a user clicks it.
    bool clickLink(MailBodyView* body, const QString& href) {
        // Probes the body on a grid, 4 pixels down and 6 across, and clicks the first point whose
        // link equals href exactly. If no point matches, nothing is clicked and the result is
        // false, which hostileBodyAndHighlights() uses to show that a link does not exist.
        for (qreal y = 2; y < body->height(); y += 4)
            for (qreal x = 2; x < body->width(); x += 6)
                if (body->linkAt(x, y) == href) {
                    // linkAt() works in the body's own coordinates but the click goes to the
                    // window, so the point has to be mapped. This also takes the current scroll
                    // position into account.
                    const QPoint at = body->mapToScene(QPointF(x, y)).toPoint();
                    QTest::mouseClick(&w->view(), Qt::LeftButton, {}, at);
                    return true;
                }
        return false;
    }

    // Runs through options.prepare in init(). The keywords decide how the reader treats each
    // message: rich-1 has none and counts as unread, rich-2 and news-1 carry "$seen", and draft-1
    // carries "$draft".
    void seed(devservice::DevService& service) {
        using devservice::Json;
        // The pictures in the bodies point at the local service on purpose: a reader that fetched
        // one would leave a path such as /track.gif in the request log, where
        // hostileBodyAndHighlights() would find it.
        const QString o = service.origin();
        auto& r = devservice::mailReaderArea(service);
        // There is no blob for "rb-big", which is described below with 10000001 bytes. The tests
        // expect it to be refused by its declared size, before its content is requested.
        r.blobs["rb-img"] = pngBytes();
        r.blobs["rb-txt"] = text;
        r.blobs["rb-cut"] = cut;
        // Each part feeds a check in hostileBodyAndHighlights(): the hidden preheader must not
        // appear in the text, the code and the https link become quick actions, the script link
        // must not be clickable, and the picture is the one blocked medium.
        const std::string html =
            "<div class='preheader' style='display:none'>hidden preview</div>"
            "<table width='600' style='background:#ffffff'><tr><td><h2 style='color:#000'>Confirm your "
            "sign-in</h2>"
            "<p>Your verification code is <b>482913</b>. It expires in 10 minutes.</p>"
            "<p><a href='https://login.example.com/confirm?t=1&amp;u=2'>Confirm sign-in</a></p>"
            "<p><a href='javascript:alert(1)'>Run the check</a></p>"
            "<p><img src='" +
            o.toStdString() + "/track.gif'></p></td></tr></table>";
        r.messages["rich-1"] = Json{
            {"id", "rich-1"}, {"subject", "Confirm your sign-in"},
            {"from", Json::array({{{"name", "Halvex ID"}, {"email", "id@halvex.example"}}})},
            {"to", Json::array({{{"email", "asha.verma@halvex.example"}}})},
            {"receivedAt", "2026-03-05T09:30:00Z"}, {"keywords", Json::object()},
            {"htmlBody", Json::array({{{"partId", "h"}}})}, {"textBody", Json::array()},
            {"bodyValues", {{"h", {{"value", html}}}}}, {"mailboxIds", {{"inbox", true}}},
            {"attachments", Json::array({attachment("rb-img", "photos/launch.png", "image/png", pngBytes().size()),
                                         attachment("rb-txt", "notes.txt", "text/plain", text.size()),
                                         attachment("rb-big", "huge.zip", "application/zip", 10000001),
                                         attachment("rb-cut", "folder\\report.pdf", "application/pdf", cut.size())})},
            {"attachmentsUnavailable", true}};
        // Stored under rich-1 only. For rich-2 the service has no conversation of its own, which
        // is why the test accepts either two entries or none after moving there.
        r.conversations["rich-1"] = Json::array({{{"id", "rich-1"}, {"subject", "Confirm your sign-in"}, {"preview", "Code"}},
                                                 {{"id", "rich-2"}, {"subject", "Welcome"}, {"preview", "Hello"}}});
        r.messages["rich-2"] = Json{{"id", "rich-2"},
                                    {"subject", "Welcome"},
                                    {"keywords", {{"$seen", true}}},
                                    {"textBody", Json::array({{{"partId", "t"}}})},
                                    {"bodyValues", {{"t", {{"value", "Welcome aboard."}}}}}};
        r.messages["draft-1"] = Json{{"id", "draft-1"}, {"subject", "Unfinished"}, {"keywords", {{"$draft", true}}}};
        // A newsletter with nested styling, fixed widths and remote pictures, used for the
        // screenshots and for the link to a new window. It is already seen, so opening it should
        // change nothing.
        r.messages["news-1"] = Json{
            {"id", "news-1"}, {"subject", "Spring collection"},
            {"from", Json::array({{{"name", "Shop"}, {"email", "news@shop.example"}}})},
            {"to", Json::array({{{"email", "asha.verma@halvex.example"}}})},
            {"receivedAt", "2026-03-04T08:00:00Z"}, {"keywords", {{"$seen", true}}},
            {"htmlBody", Json::array({{{"partId", "h"}}})},
            {"bodyValues",
             {{"h",
               {{"value",
                 "<body bgcolor='#ffffff' style='background:#fff'><table width='640' cellpadding='12' style='background:#f3efe6'>"
                 "<tr><td colspan='2'><h1 style='color:#c2410c;font-size:30px'>Spring collection</h1>"
                 "<p style='color:#444'>Fresh arrivals for the new season, picked for you.</p></td></tr>"
                 "<tr><td width='50%'><img src='" + o.toStdString() + "/a.jpg'><h3>Linen shirts</h3>"
                 "<p><font color='#999'>From 29 EUR</font> &middot; <b>new colours</b></p></td>"
                 "<td width='50%' style='background-image:url(" + o.toStdString() + "/b.jpg)'><h3>Canvas bags</h3>"
                 "<p><i>Hand-made</i>, <b>three sizes</b></p></td></tr>"
                 "<tr><td colspan='2' align='center'><a href='https://shop.example/spring' style='color:#fff;"
                 "background:#c2410c;padding:10px'>Shop the collection</a><p style='font-size:11px'>"
                 "You get this mail because you subscribed. <a href='https://shop.example/u'>Unsubscribe</a></p>"
                 "</td></tr></table></body>"}}}}},
            {"mailboxIds", {{"inbox", true}}}};
    }

private Q_SLOTS:
    void init() {
        crtest::WindowOptions options;
        options.prepare = [this](devservice::DevService& service) { seed(service); };
        w = std::make_unique<crtest::LiveWindow>(std::move(options));
        QVERIFY(w->ok());
        w->components().registerComponent(component::fileSelector, &dialog);
        w->components().registerComponent(component::urlLauncher, &browser);
        // The session settles on its mailbox after the window is up. The tests' addresses name
        // mb-projects, so they wait until it is the current one.
        QTRY_COMPARE(w->session().state().mailbox, QStringLiteral("mb-projects"));
        // cleanup() does not empty these two lists, so they are cleared here, before the
        // collectors are connected; otherwise texts from the previous test would satisfy a check.
        mailNotices.clear();
        feedbackShown.clear();
        FeedbackQueue* queue = &w->scope().read(feedbackProvider);
        // The signal can also arrive when the current text is empty, and such a change is not a
        // message. Texts still queued are not seen here, which is why shownNotices() adds the
        // waiting ones.
        connect(queue, &FeedbackQueue::currentChanged, this, [this, queue] {
            if (!queue->current().isEmpty())
                feedbackShown << queue->current();
        });
        // Kept in a list of its own so that a test can check not just that a text was shown but
        // through which of the two channels.
        MailNotice* notice = &w->scope().read(mailNoticeProvider);
        connect(notice, &MailNotice::changed, this, [this, notice] {
            if (!notice->text().isEmpty())
                mailNotices << notice->text();
        });
    }

    void cleanup() {
        w.reset();
        dialog.answers.clear();
        dialog.suggested.clear();
        browser.opened.clear();
        // Set by wideReaderAndMailWindowLink(). Removing it here also covers a run in which that
        // test stops early, so later tests do not inherit the log path.
        qunsetenv("CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG");
    }

    void markedReadOnceAndQuickActions() {
        QVERIFY(open(window + "rich-1"));
        QVERIFY(!find("openWindowButton")); // a mail window opens no further window
        // rich-1 was seeded without "$seen", so showing it must send exactly one mark.
        QTRY_COMPARE(commands("rich-1", "seen", true), 1);
        QTRY_VERIFY(!state()->busy());
        QVERIFY(!state()->unread());
        QVERIFY(!mailNotices.contains(LiveMailReaderState::markedReadText)); // automatic: no notice

        // The reader's notices are mail notices, not the short-message queue.
        QVERIFY(w->press("Mark unread"));
        QTRY_COMPARE(commands("rich-1", "seen", false), 1);
        QTRY_VERIFY(mailNotices.contains(LiveMailReaderState::markedUnreadText));
        QVERIFY(!shownNotices().contains(LiveMailReaderState::markedUnreadText));
        // The message has to be unread again before the reader leaves it. Otherwise the count of
        // one further down would prove nothing, since a message already read needs no mark on
        // return.
        QTRY_VERIFY(state()->unread());

        // Another message of the conversation and back: the same reader marks nothing again.
        QCOMPARE(state()->conversation().size(), 2);
        QVERIFY(w->press("2 messages in this conversation"));
        QVERIFY(w->press("Welcome"));
        QTRY_COMPARE(state()->shownId(), QStringLiteral("rich-2"));
        QVERIFY(state()->conversation().size() == 2 || state()->conversation().isEmpty());
        QVERIFY(open(window + "rich-1"));
        QVERIFY(open(window + "draft-1"));
        QVERIFY(w->waitFor("Edit draft"));
        // Lets pending events run before commands that must not exist are counted; a mark that was
        // merely queued would otherwise go unnoticed.
        QCoreApplication::processEvents();
        QCOMPARE(commands("rich-1", "seen", true), 1);
        QCOMPARE(commands("rich-2", "seen", true), 0);
        QCOMPARE(commands("draft-1", "seen", true), 0);
        QVERIFY(open(window + "rich-1"));

        QVERIFY(w->press("Star"));
        QTRY_COMPARE(commands("rich-1", "flagged", true), 1);
        QTRY_VERIFY(mailNotices.contains(LiveMailReaderState::updatedText));
        QTRY_VERIFY(!state()->busy());
        QVERIFY(w->press("Archive"));
        QTRY_COMPARE(commands("rich-1", "folderId", "archive"), 1);
        // Archiving replaces the folders: the message was seeded in "inbox" and afterwards is in
        // "archive" alone.
        QTRY_COMPARE(state()->messageFolderIds(), QStringList{"archive"});

        // The folder picker starts with the folders that hold the message.
        QTRY_VERIFY(!state()->busy());
        QVERIFY(w->press("Message folders"));
        QVERIFY(w->waitFor("pickerApply"));
        QVERIFY(w->waitFor("option:lbl-acme"));
        // The open picker is part of the address, as a "panels=" parameter.
        QVERIFY(w->router().location().contains("panels="));
        QVERIFY(w->press("option:lbl-acme"));
        // Two, because "archive" was already ticked when the picker opened and "lbl-acme" has just
        // been added.
        QTRY_COMPARE(find("pickerApply")->property("text").toString(), QStringLiteral("Apply (2)"));
        QVERIFY(w->press("pickerApply"));
        // Apply sends the whole resulting set under "folderIds", not just the folder that was
        // added; Archive above sends a single "folderId".
        QTRY_COMPARE(commands("rich-1", "folderIds", devservice::Json::array({"archive", "lbl-acme"})), 1);
        QTRY_COMPARE(state()->messageFolderIds(), (QStringList{"archive", "lbl-acme"}));
    }

    // Archive in a mailbox without an archive folder sends nothing and says so as a mail notice.
    void archiveWithoutTheFolder() {
        devservice::mailArea(service()).hiddenRoles = {QStringLiteral("archive")};
        QVERIFY(open(window + "rich-2"));
        const int before = int(reader().commands.size());
        QVERIFY(w->press("Archive"));
        // The notice is awaited before the commands are counted, so the comparison below is made
        // after the press has had its effect.
        QTRY_VERIFY(mailNotices.contains(LiveMailReaderState::folderUnavailableText));
        QVERIFY(!shownNotices().contains(LiveMailReaderState::folderUnavailableText));
        QCOMPARE(int(reader().commands.size()), before);
    }

    // In the wide pane each message gets its own reader: with the service answering updates after
    // two seconds, opening one unread message and then another marks both read.
    void widePaneMarksEveryMessageWithASlowService() {
        devservice::MailArea& mail = devservice::mailArea(service());
        // The delay makes the first mark still unanswered when the second message is opened, which
        // is the overlap this test needs.
        mail.updateDelayMs = 2000;
        QVERIFY(w->open("/emails?workspace=1002&mailbox=mb-projects"));
        QQuickItem* item = w->await("liveEmailsPage");
        QVERIFY(item);
        auto* page = item->property("pageState").value<LiveEmailsPageState*>();
        QTRY_COMPARE(page->listStatus(), QStringLiteral("data"));
        QTRY_VERIFY(page->messages()->count() >= 10);
        QStringList unread;
        // Looks only at the first ten rows, which the count check above has made sure are there,
        // and stops at two unread messages.
        for (int i = 0; i < 10 && unread.size() < 2; ++i)
            if (page->messages()->data(page->messages()->index(i), MailMessageListModel::UnreadRole).toBool())
                unread << page->messages()
                              ->data(page->messages()->index(i), MailMessageListModel::IdRole)
                              .toString();
        QCOMPARE(unread.size(), 2);
        // Asks the service's own data and not the page, so it turns true only once the update was
        // really applied. A message without stored keywords gives no object and counts as not
        // seen.
        const auto seen = [&mail](const QString& id) {
            const devservice::Json keywords = mail.keywords.value(id);
            return keywords.is_object() && keywords.value("$seen", false) == true;
        };
        QVERIFY(w->press("mailRow-" + unread[0]));
        // Must hold before the second row is pressed; if the first mark were already answered,
        // replacing its reader would no longer be put to the test.
        QTRY_COMPARE(mail.updatesInFlight, 1); // the first message's mark, still unanswered
        QVERIFY(w->press("mailRow-" + unread[1]));
        QTRY_COMPARE(w->query("message"), unread[1]);
        // With two seconds for each answer, the two marks get a longer limit than the usual
        // polling time.
        QTRY_VERIFY_WITH_TIMEOUT(seen(unread[0]), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(seen(unread[1]), 20000);
        QTRY_VERIFY(state() && state()->shownId() == unread[1] && !state()->unread());
        // The row is looked up by id at the moment of the check, since its position need not be
        // the one it had when the ids were gathered.
        QTRY_VERIFY(!page->messages()
                         ->data(page->messages()->index(page->buffer().indexOf(unread[1])),
                                MailMessageListModel::UnreadRole)
                         .toBool());
    }

    void wideReaderAndMailWindowLink() {
        QTemporaryDir dir;
        const QString log = dir.filePath("windows.txt");
        // Has to be set before the button is pressed. The launch is then checked through the text
        // written to this file.
        qputenv("CORVANE_RIDIRA_TEST_MAIL_WINDOW_LOG", log.toUtf8());
        QVERIFY(open("/emails?workspace=1002&mailbox=mb-projects&message=news-1"));
        QVERIFY(find("mailList"));
        QVERIFY(w->press("Open message in new window"));
        // The log holds the argument and the address on lines of their own. The address is the one
        // shown now with "&mailWindow=1" added, so the new window opens the same message. Until
        // the file exists readAll() gives "<missing>" and the check keeps polling.
        QTRY_COMPARE(readAll(log), QByteArray("--mail-window\n/emails?workspace=1002&mailbox=mb-projects&message=news-1&mailWindow=1\n"));
    }

    void attachmentTiles() {
        QVERIFY(open(window + "rich-1"));
        QTRY_COMPARE(tiles().size(), 4);
        QVERIFY(find("mailAttachments"));
        QVERIFY(state()->attachmentsUnavailable());
        auto* image = tiles()[0];
        auto* notes = tiles()[1];
        auto* huge = tiles()[2];
        QTRY_VERIFY(image->hasThumbnail());
        QVERIFY(image->thumbnail().width() <= 300 && image->thumbnail().height() <= 200);
        QCOMPARE(notes->loads(), 0); // only pictures load by themselves
        // Counted in thousands and rounded up: 10000001 / 1000 is 10000.001, shown as 10001.
        QCOMPARE(huge->sizeText(), QStringLiteral("10001 KB"));

        // Over the limit: refused with its text before any request, from the card and from the
        // preview's "Download" alike.
        service().clearLog();
        // The body laid out first: a body that finishes after the cards were in view pushes them down.
        auto* body = qobject_cast<MailBodyView*>(find("mailBody"));
        QTRY_VERIFY(body && !body->loading());
        QVERIFY(reveal("mailAttachments"));
        QVERIFY(w->press("Download huge.zip"));
        QTRY_VERIFY(shownNotices().contains(mail::attachmentTooLargeText));
        QVERIFY(w->press("Preview huge.zip"));
        QVERIFY(w->waitForText("Unable to load the preview."));
        QVERIFY(w->press("Download"));
        // The card's refusal gave the first notice, so only a second one proves that the preview's
        // button was refused as well.
        QTRY_COMPARE(shownNotices().count(mail::attachmentTooLargeText), 2);
        QVERIFY(w->press("Close"));
        QVERIFY(w->waitGone("mailAttachmentPreview"));
        QCOMPARE(service().requestsTo(base + "/messages/rich-1/attachments/rb-big").size(), 0);
        // The refusal also comes before the save dialog: no name was ever suggested.
        QVERIFY(dialog.suggested.isEmpty());

        // The preview shows a text file's text; saving from it over a chosen file replaces it whole.
        QTemporaryDir out;
        // The file exists beforehand with other content, so the comparison after saving shows that
        // nothing of the old text is left.
        const QString target = out.filePath("notes.txt");
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the user's own file");
        old.close();
        QVERIFY(w->press("Preview notes.txt"));
        QTRY_COMPARE(notes->previewStatus(), QStringLiteral("text"));
        QCOMPARE(notes->previewText(), QString::fromUtf8(text));
        // Queued before the press, because the fake dialog answers at once and would otherwise
        // return no location.
        dialog.answers << target;
        QVERIFY(w->press("Download"));
        QTRY_COMPARE(readAll(target), text);
        QCOMPARE(dialog.suggested, QStringList{"notes.txt"});
        // Hidden files are listed too, so a temporary file left beside the target would fail this
        // check.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"notes.txt"});
        QVERIFY(w->press("Close"));
        QVERIFY(w->waitGone("mailAttachmentPreview"));

        // A download cut half way leaves the chosen file as it was and no other file.
        auto* report = tiles()[3];
        const QString kept = out.filePath("report.pdf");
        QFile mine(kept);
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("keep me");
        mine.close();
        devservice::Fault fault;
        fault.kind = devservice::Fault::Kind::DropMidBody;
        // Limits the fault to this one attachment; other requests of the window go through as
        // before.
        fault.pathPrefix = base + "/messages/rich-1/attachments/rb-cut";
        fault.remaining = 3;
        service().addFault(fault);
        // The interrupted download never asks for a location, so this answer stays in the queue
        // and serves the complete download at the end of the test.
        dialog.answers << kept;
        // The failure is recognised by a new notice of any text, so the earlier ones have to be
        // counted first.
        const int before = int(shownNotices().size());
        QVERIFY(w->press("Download folder\\report.pdf"));
        QTRY_VERIFY(int(shownNotices().size()) > before);
        QTRY_VERIFY(!report->busy());
        QCOMPARE(dialog.suggested.size(), 1); // never asked where to save
        QCOMPARE(readAll(kept), QByteArray("keep me"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"notes.txt", "report.pdf"}));

        // Once the bytes come whole, the suggested name drops the folder part.
        service().clearFaults();
        QVERIFY(w->press("Download folder\\report.pdf"));
        QTRY_COMPARE(readAll(kept), cut);
        // The attachment is called "folder\report.pdf", and only the part after the backslash is
        // proposed as a file name.
        QCOMPARE(dialog.suggested.last(), QStringLiteral("report.pdf"));
    }

    // A body is laid out on a body thread, with that thread's fonts. Read for longer than such a
    // thread idles, it still draws as the reader scrolls (the program crashed once they had gone).
    void bodyDrawsAfterItsThreadsIdle() {
        QVERIFY(open(window + "rich-1"));
        auto* body = qobject_cast<MailBodyView*>(find("mailBody"));
        QTRY_VERIFY(body && !body->loading());
        QVERIFY(w->settle());
        const int idle = mail::mailBodyThreads()->expiryTimeout();
        // A negative timeout means the pool's threads never expire, so there is nothing to wait
        // for.
        if (idle >= 0) {
            QElapsedTimer reading;
            reading.start();
            // Goes two seconds past the idle time so that the threads have ended. With an idle
            // time of 30000 ms it waits beyond 32000 and would give up at 40000. Events are still
            // processed meanwhile.
            QTRY_VERIFY_WITH_TIMEOUT(reading.elapsed() > idle + 2000, idle + 10000);
        }
        QQuickItem* scroll = find("mailReaderScroll");
        QVERIFY(scroll);
        // Scrolling down and back forces the body to be drawn again, now without the threads that
        // laid it out. Settling after each drag makes sure that drawing really happens before the
        // next one.
        for (int i = 0; i < 3; ++i) {
            w->dragBy(scroll, 0, -250);
            QVERIFY(w->settle());
            w->dragBy(scroll, 0, 250);
            QVERIFY(w->settle());
        }
        QVERIFY(body->documentHeight() > 0);
    }

    void hostileBodyAndHighlights() {
        // Drops the requests made while the window started, so the log checked below begins with
        // opening this message.
        service().clearLog();
        QVERIFY(open(window + "rich-1"));
        QVERIFY(w->waitFor("mailBody"));
        auto* body = qobject_cast<MailBodyView*>(find("mailBody"));
        QTRY_VERIFY(body->documentHeight() > 0);
        QTRY_COMPARE(body->html(), state()->html());
        // The one blocked medium is the /track.gif picture. On failure the text and the html are
        // printed to show what the body made of the mail.
        QTRY_VERIFY2(body->blockedMedia() == 1, qPrintable(body->plainText() + " | " + body->html()));
        QVERIFY(!body->plainText().contains("hidden preview"));
        QCOMPARE(body->resourceRequests(), 0);
        for (const auto& r : service().requestLog())
            QVERIFY2(r.path.startsWith("/api/v1/"), qPrintable(r.path));

        // The quick actions: the code and the one confirming link.
        QVERIFY(w->waitFor("mailHighlights"));
        QCOMPARE(find("verificationCode")->property("text").toString(), QStringLiteral("482913"));
        QVERIFY(w->press("Open action link in browser"));
        QTRY_COMPARE(browser.opened.size(), 1);
        // The mail writes the link with "&amp;amp;"; what reaches the browser must have the plain
        // "&".
        QCOMPARE(browser.opened.first().toString(), QStringLiteral("https://login.example.com/confirm?t=1&u=2"));
        QVERIFY(w->press("Copy code"));
        QTRY_VERIFY(mailNotices.contains("Copied"));
        QVERIFY(!shownNotices().contains("Copied"));

        // A click on a body link opens it outside; the script link of the mail is no link at all.
        QVERIFY(clickLink(body, "https://login.example.com/confirm?t=1&u=2"));
        QTRY_COMPARE(browser.opened.size(), 2);
        QCOMPARE(browser.opened.last().toString(),
                 QStringLiteral("https://login.example.com/confirm?t=1&u=2"));
        // No point of the body carries the script address, so clickLink() finds nothing and makes
        // no click; the count below therefore stays at two.
        QVERIFY(!clickLink(body, "javascript:alert(1)"));
        QCOMPARE(browser.opened.size(), 2);
    }

    void screenshots() {
        if (!crtest::LiveWindow::screenshotsWanted())
            QSKIP("screenshots only on request");
        QVERIFY(open("/emails?workspace=1002&mailbox=mb-projects&message=inbox-1"));
        w->bothThemes("reader-plain");
        QVERIFY(open("/emails?workspace=1002&mailbox=mb-projects&message=news-1"));
        w->bothThemes("reader-newsletter");
        QVERIFY(open(window + "rich-1"));
        // The picture tile loads by itself after the message is shown, so the shot waits for its
        // thumbnail.
        QTRY_VERIFY(!tiles().isEmpty() && tiles()[0]->hasThumbnail());
        w->bothThemes("reader-highlights");
    }
};

} // namespace tst_mail_reader_ns

CR_TEST_MAIN(tst_mail_reader_ns::TestMailReader)
#include "tst_mail_reader.moc"
