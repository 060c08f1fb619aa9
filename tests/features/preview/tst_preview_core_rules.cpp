// The preview sign-in, mail page, composer and file manager on the view-state store: the field
// rules, where a sign-in goes, and every sample-data action's change of the store.
#include "features/preview/preview_auth_state.h"
#include "features/preview/preview_files_state.h"
#include "features/preview/preview_mail_state.h"
#include "core/startup_providers.h"
#include "core/view_state/view_state_store.h"
#include "navigation/router.h"
#include "test_support.h"

#include <QRegularExpression>
#include <algorithm>
#include <QTest>

using namespace cr;

// Checks the preview's rules directly on the page states, with no window. init and cleanup run
// around every test and every data row, so each starts from fresh sample data and may rely on
// fixed ids such as m1 or local-20. Static rules are called on the class; actions need a state
// object with setScope called first, and their effect is read back from the store.
class TestPreviewCoreRules : public QObject {
    Q_OBJECT

    static inline const QString ws = QStringLiteral("Halvex Vazaz");

    // Finds a mail in the test workspace, or returns null. The pointer leads into the given state,
    // so read through it before the next action changes the store and look the mail up again
    // afterwards.
    static const MailItem* mailById(const ViewState& s, const QString& id) {
        for (const MailItem& m : s.data.at(ws).mails)
            if (m.id == id)
                return &m;
        return nullptr;
    }

    // The same lookup for files, with the same limit on how long the pointer may be used. Some
    // tests dereference it at once, which presumes that the id exists.
    static const FileItem* fileById(const ViewState& s, const QString& id) {
        for (const FileItem& f : s.data.at(ws).files)
            if (f.id == id)
                return &f;
        return nullptr;
    }

    // Keeps the order of the list, so comparing two results also catches a reordering.
    static QStringList ids(const QList<MailItem>& mails) {
        QStringList out;
        for (const auto& m : mails)
            out << m.id;
        return out;
    }

    // Lists the direct children of one folder in store order. The parent is a folder id, not a
    // name, and an empty parent stands for the top level.
    static QStringList namesUnder(const QList<FileItem>& files, const QString& parent) {
        QStringList out;
        for (const auto& f : files)
            if (f.parent == parent)
                out << f.name;
        return out;
    }

    // Owns the providers and with them the view-state store. References from store() end when this
    // is reset.
    std::unique_ptr<ProviderScope> scope;
    ViewStateStore& store() { return scope->read(viewStateProvider); }

private Q_SLOTS:
    void init() {
        // Live mode is switched off before the store is first read, so the store that login
        // reaches is the preview's.
        scope = std::make_unique<ProviderScope>(
            std::vector<ProviderOverride>{liveModeProvider.overrideWithValue(false)});
        store().login(QStringLiteral("+919876543210"));
    }
    // Drops the store with all changes made to it; the next init builds a new one.
    void cleanup() { scope.reset(); }

    // Sign-in.
    void phoneRule_data() {
        QTest::addColumn<QString>("dial");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("message");
        const QString india = QStringLiteral("Enter a 10 digit phone number");
        const QString other = QStringLiteral("Enter a valid phone number");
        // For +91 exactly ten digits count, and a miss gets a message of its own. The other codes
        // share one general message.
        QTest::newRow("+91 ten digits") << "+91" << "9876543210" << "";
        // Blanks around the number are ignored, unlike those around the code and the e-mail
        // address in fieldRules.
        QTest::newRow("+91 ten digits, blanks around") << "+91" << " 9876543210 " << "";
        QTest::newRow("+91 nine digits") << "+91" << "987654321" << india;
        QTest::newRow("+91 eleven digits") << "+91" << "98765432101" << india;
        // The upper limit counts the dial code and its plus sign: 4 + 12 = 16 characters pass, 4 +
        // 13 = 17 do not. So +1 may have fourteen digits (2 + 14) and +44 only thirteen (3 + 13).
        QTest::newRow("+994 twelve digits") << "+994" << "123456789012" << "";
        QTest::newRow("+994 thirteen digits: 17 characters") << "+994" << "1234567890123" << other;
        QTest::newRow("+1 fourteen digits") << "+1" << "12345678901234" << "";
        QTest::newRow("+44 five digits") << "+44" << "12345" << other;
        // The lower limit for +44 lies here: six digits pass, five do not.
        QTest::newRow("+44 six digits") << "+44" << "123456" << "";
        QTest::newRow("+44 thirteen digits") << "+44" << "1234567890123" << "";
        QTest::newRow("+44 fourteen digits") << "+44" << "12345678901234" << other;
        QTest::newRow("letters") << "+44" << "12345a7" << other;
    }
    void phoneRule() {
        QFETCH(QString, dial);
        QFETCH(QString, phone);
        QFETCH(QString, message);
        QCOMPARE(PreviewAuthState::phoneError(dial, phone), message);
    }

    void fieldRules() {
        QCOMPARE(PreviewAuthState::codeError(QStringLiteral("570829")), QString());
        QCOMPARE(PreviewAuthState::codeError(QStringLiteral("570828")), QStringLiteral("Use preview code 570829"));
        // The code is compared as typed; a leading blank makes it wrong.
        QCOMPARE(PreviewAuthState::codeError(QStringLiteral(" 570829")), QStringLiteral("Use preview code 570829"));
        // A name of blanks alone counts as missing.
        QCOMPARE(PreviewAuthState::nameError(QStringLiteral("   ")), QStringLiteral("Name is required"));
        QCOMPARE(PreviewAuthState::nameError(QStringLiteral("Asha")), QString());
        QCOMPARE(PreviewAuthState::emailError(QStringLiteral("a@b.co")), QString());
        QCOMPARE(PreviewAuthState::emailError(QStringLiteral("a@b")), QStringLiteral("Enter a valid email"));
        QCOMPARE(PreviewAuthState::emailError(QStringLiteral(" a@b.co")), QStringLiteral("Enter a valid email"));
        // A pattern that ends in $ would let this through, because $ also matches just before a
        // final line feed. The address has to end at the very end of the text.
        QCOMPARE(PreviewAuthState::emailError(QStringLiteral("a@b.co\n")), QStringLiteral("Enter a valid email"));
    }

    void callingCodes() {
        const QStringList& labels = PreviewAuthState::countryLabels();
        // The exact count guards against entries lost or doubled when the list is edited; a
        // deliberate change to the list has to update it.
        QCOMPARE(labels.size(), 245);
        QCOMPARE(labels.first(), QStringLiteral("Afghanistan (+93)"));
        QCOMPARE(labels.last(), QStringLiteral("Zimbabwe (+263)"));
        QVERIFY(labels.contains(PreviewAuthState::defaultCountry));
        QCOMPARE(PreviewAuthState::dialCode(PreviewAuthState::defaultCountry), QStringLiteral("+91"));
        // Some country names contain brackets of their own. The code comes from the last pair, so
        // this gives +95 and not "Burma".
        QCOMPARE(PreviewAuthState::dialCode(QStringLiteral("Myanmar (Burma) (+95)")), QStringLiteral("+95"));
        QCOMPARE(PreviewAuthState::dialCode(QStringLiteral("Cocos (Keeling) Islands (+61)")), QStringLiteral("+61"));
        QCOMPARE(labels.count(QStringLiteral("Canada (+1)")), 1);
        // Runs through the whole list, so one malformed label fails the test and is named in the
        // message. The code must be a plus sign and one to three digits with nothing after them.
        for (const QString& label : labels)
            QVERIFY2(QRegularExpression(QStringLiteral("^\\+\\d{1,3}\\z")).match(PreviewAuthState::dialCode(label)).hasMatch(),
                     qPrintable(label));
    }

    // Only the four signed-in sections are followed, by their first segment; everything else is /emails.
    void nextTarget_data() {
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("target");
        QTest::newRow("none") << "" << "/emails";
        QTest::newRow("files") << "/files" << "/files";
        // The query is carried over unchanged, with %20 still encoded.
        QTest::newRow("files with query") << "/files?manager=Team%20files" << "/files?manager=Team%20files";
        QTest::newRow("ridira apps with query") << "/ridira/apps?workspace=Personal" << "/ridira/apps?workspace=Personal";
        QTest::newRow("account page") << "/account/settings" << "/account/settings";
        QTest::newRow("emails with slash") << "/emails/" << "/emails/";
        // Comparing only the beginning of the text would accept this one. The first segment has to
        // be the section's name in full, which also rules out /filesystem below.
        QTest::newRow("emails plus letters") << "/emailsX" << "/emails";
        // The line feed belongs to the first segment and makes it a different name, so the target
        // falls back to /emails.
        QTest::newRow("files and a line feed") << "/files\n" << "/emails";
        QTest::newRow("files plus letters") << "/filesystem" << "/emails";
        QTest::newRow("backups") << "/backups" << "/emails";
        QTest::newRow("login") << "/login" << "/emails";
        // An address with a scheme is not followed even though its path ends in a known section;
        // the target has to begin with the slash of a local path.
        QTest::newRow("scheme") << "https://evil.example/emails" << "/emails";
        QTest::newRow("app scheme") << "corvane:/emails" << "/emails";
        // This one does begin with a slash, but two of them introduce a host name. The first
        // segment is empty, so it matches no section.
        QTest::newRow("authority") << "//evil.example/emails" << "/emails";
        QTest::newRow("relative") << "emails" << "/emails";
    }
    void nextTarget() {
        QFETCH(QString, next);
        QFETCH(QString, target);
        QCOMPARE(PreviewAuthState::nextTarget(next), target);
    }

    void finishSignsInAndKeepsRegistrationDetails_data() {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("storedEmail");
        QTest::newRow("registration") << true << "Meera Das" << "meera@x.example" << "Meera Das" << "meera@x.example";
        // A blank e-mail address drops the name as well: both stay at the sample person's values,
        // although a name was typed.
        QTest::newRow("registration without e-mail") << true << "Meera Das" << " " << sample::personName << sample::personEmail;
        // Outside registration the typed details are ignored, even when both are filled in.
        QTest::newRow("sign-in on the details step") << false << "Meera Das" << "meera@x.example" << sample::personName
                                                     << sample::personEmail;
    }
    void finishSignsInAndKeepsRegistrationDetails() {
        QFETCH(bool, registering);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, storedName);
        QFETCH(QString, storedEmail);
        // init has signed in already. Without this logout the signedIn check below would pass
        // whether or not finish did its work.
        store().logout();
        PreviewAuthState auth;
        auth.setScope(scope.get());
        QVERIFY(!store().state().signedIn);
        auth.finish(QStringLiteral("+44"), QStringLiteral("7700900123"), registering, name, email, QStringLiteral("/files"));
        QVERIFY(store().state().signedIn);
        // The stored number is the dial code and the phone number joined without a blank: "+44"
        // and "7700900123" give +447700900123.
        QCOMPARE(store().state().phone, QStringLiteral("+447700900123"));
        QCOMPARE(store().state().name, storedName);
        QCOMPARE(store().state().email, storedEmail);
        // The route may change only after finish has returned, so it is polled and not compared
        // once.
        QTRY_COMPARE(scope->read(routerProvider).path(), QStringLiteral("/files"));
    }

    // Mail list.
    void listFilter_data() {
        // Rows with mailbox, folder, search text and the ids expected in store order. An empty
        // search text filters nothing.
        QTest::addColumn<QString>("mailbox");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("listed");
        const QString a = sample::primaryMailbox;
        QTest::newRow("inbox") << a << "Inbox" << "" << QStringList{"m1", "m2", "m3", "m4", "m5"};
        QTest::newRow("other mailbox") << sample::secondMailbox << "Inbox" << "" << QStringList{"m6"};
        QTest::newRow("sent") << a << "Sent" << "" << QStringList{"m7"};
        // The search ignores case and looks in the sender, the body and the subject; this row and
        // the next two take one of them each.
        QTest::newRow("search by sender, any case") << a << "Inbox" << "PRIYA" << QStringList{"m2"};
        QTest::newRow("search by body") << a << "Inbox" << "sunday" << QStringList{"m4"};
        QTest::newRow("search by subject") << a << "Inbox" << "invoice" << QStringList{"m3"};
        // A folder name that is not known gives an empty list, the same as an existing but empty
        // folder.
        QTest::newRow("unknown folder") << a << "Spam" << "" << QStringList{};
        QTest::newRow("empty archive") << a << "Archive" << "" << QStringList{};
    }
    void listFilter() {
        QFETCH(QString, mailbox);
        QFETCH(QString, folder);
        QFETCH(QString, query);
        QFETCH(QStringList, listed);
        QCOMPARE(ids(PreviewMailState::listed(store().state().current(), mailbox, folder, query)), listed);
    }

    void starredListsEveryFolder() {
        PreviewMailState mail;
        mail.setScope(scope.get());
        // The stars are set on m7 first and m4 second, yet the list shows m4 before m7: it follows
        // the store's order, not the order of starring.
        mail.toggleStar(ws, QStringLiteral("m7"));
        mail.toggleStar(ws, QStringLiteral("m4"));
        // m4 moves to Trash and must still be listed, since Starred does not look at the folder.
        mail.moveTo(ws, QStringLiteral("m4"), QStringLiteral("Trash"));
        mail.toggleStar(ws, QStringLiteral("m6")); // another mailbox
        // m2 is starred in the sample data already. m6 has a star too but belongs to the second
        // mailbox, so it is left out.
        QCOMPARE(ids(PreviewMailState::listed(store().state().current(), sample::primaryMailbox,
                                              QStringLiteral("Starred"), {})),
                 (QStringList{"m2", "m4", "m7"}));
    }

    // Each list and reader action and its change of the one mail.
    void mailActions_data() {
        // The last three columns give the mail's state after the action. At the start m1 is unread
        // and without a star, m2 is unread and starred, and m7 lies in Sent and is read.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<bool>("starred");
        QTest::newRow("open marks read") << "open" << "m1" << "Inbox" << false << false;
        QTest::newRow("star") << "star" << "m1" << "Inbox" << true << true;
        // The same action as in the row before, on a mail that has a star: it toggles and does not
        // just set.
        QTest::newRow("unstar") << "star" << "m2" << "Inbox" << true << false;
        // A move changes the folder only. The mail stays unread here, and in the next row it keeps
        // its star as well.
        QTest::newRow("archive") << "Archive" << "m1" << "Archive" << true << false;
        QTest::newRow("delete") << "Trash" << "m2" << "Trash" << true << true;
        QTest::newRow("restore") << "Inbox" << "m7" << "Inbox" << false << false;
    }
    void mailActions() {
        QFETCH(QString, action);
        QFETCH(QString, id);
        QFETCH(QString, folder);
        QFETCH(bool, unread);
        QFETCH(bool, starred);
        PreviewMailState mail;
        mail.setScope(scope.get());
        // The count and the order are copied before the action, because the store's own list
        // changes underneath.
        const int before = int(store().state().current().mails.size());
        const QStringList order = ids(store().state().current().mails);
        // "open" and "star" name an action; the remaining values are folder names and go straight
        // to moveTo.
        if (action == QLatin1String("open"))
            mail.markRead(ws, id);
        else if (action == QLatin1String("star"))
            mail.toggleStar(ws, id);
        else
            mail.moveTo(ws, id, action);
        const MailItem* m = mailById(store().state(), id);
        QVERIFY(m);
        QCOMPARE(m->folder, folder);
        QCOMPARE(m->unread, unread);
        QCOMPARE(m->starred, starred);
        // In place: nothing is added, removed or reordered.
        QCOMPARE(store().state().current().mails.size(), before);
        QCOMPARE(ids(store().state().current().mails), order);
    }

    void trashingTwiceKeepsTheMail() {
        PreviewMailState mail;
        mail.setScope(scope.get());
        // Moving a mail to Trash while it is there already must not delete it; the second call
        // leaves it in place.
        mail.moveTo(ws, QStringLiteral("m3"), QStringLiteral("Trash"));
        mail.moveTo(ws, QStringLiteral("m3"), QStringLiteral("Trash"));
        QCOMPARE(mailById(store().state(), QStringLiteral("m3"))->folder, QStringLiteral("Trash"));
    }

    // Composer.
    void composerStart_data() {
        // Rows with the mode, whether the source has formatted text, and what the composer then
        // starts with. The title is fixed by the mode; the source's attachments are carried over
        // in the modes that have a source.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("rich");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasDelta");
        QTest::addColumn<QStringList>("attachments");
        const QString body = QStringLiteral("Line one\nLine two");
        const QStringList files{QStringLiteral("Plan.pdf")};
        QTest::newRow("compose") << "Compose" << false << "Compose email" << "" << "" << "" << false << QStringList{};
        // A reply starts with an empty text; the source's body is not quoted. The recipient is a
        // fixed address, not the source's own.
        QTest::newRow("reply") << "Reply" << false << "Reply email" << PreviewMailState::replyAddress << "Re: Plan" << ""
                               << false << files;
        // Forwarding leaves the recipient empty and puts the header in front of the body as plain
        // text.
        QTest::newRow("forward plain") << "Forward" << false << "Forward email" << "" << "Fwd: Plan"
                                       << PreviewMailState::forwardHeader + body << false << files;
        // With formatted text the plain text stays empty and the content is in the delta instead,
        // so the body does not appear twice.
        QTest::newRow("forward rich") << "Forward" << true << "Forward email" << "" << "Fwd: Plan" << "" << true << files;
        // A draft opens as it was stored, with its own recipient and without a prefix to its
        // subject.
        QTest::newRow("draft") << "Draft" << false << "Edit draft" << "team@halvex.example" << "Plan" << body << false
                               << files;
        // Here the text and the delta are both filled, unlike in the forwarded case above.
        QTest::newRow("draft rich") << "Draft" << true << "Edit draft" << "team@halvex.example" << "Plan" << body << true
                                    << files;
    }
    void composerStart() {
        QFETCH(QString, mode);
        QFETCH(bool, rich);
        QFETCH(QString, title);
        QFETCH(QString, to);
        QFETCH(QString, subject);
        QFETCH(QString, text);
        QFETCH(bool, hasDelta);
        QFETCH(QStringList, attachments);
        // The fields are given by position, so a change to the order of MailItem's fields has to
        // be followed here.
        MailItem source{QStringLiteral("s1"), QStringLiteral("Rohan"), QStringLiteral("Plan"),
                        QStringLiteral("Line one\nLine two"), QStringLiteral("Drafts"),
                        QStringLiteral("team@halvex.example"), sample::primaryMailbox, std::nullopt, false, false,
                        {QStringLiteral("Plan.pdf")}};
        // Two operations with the same words as the plain body, the first of them in bold.
        // ordered_json keeps the keys in the order written.
        if (rich)
            source.delta = nlohmann::ordered_json::parse(
                R"([{"insert":"Line one","attributes":{"bold":true}},{"insert":"\nLine two\n"}])");
        // Compose is the one mode without a source. The explicit optional is needed because ?:
        // finds no common type for nullopt and a plain MailItem.
        const auto start = PreviewMailState::composerStart(
            mode, mode == QLatin1String("Compose") ? std::nullopt : std::optional<MailItem>(source));
        QCOMPARE(start.title, title);
        QCOMPARE(start.to, to);
        QCOMPARE(start.subject, subject);
        QCOMPARE(start.text, text);
        QCOMPARE(start.delta.has_value(), hasDelta);
        QCOMPARE(start.attachments, attachments);
        if (rich && mode == QLatin1String("Forward")) {
            // The forward header, then the source's own operations with their formatting.
            QCOMPARE(start.delta->size(), 3);
            QCOMPARE(start.delta->at(0).toMap().value("insert").toString(), PreviewMailState::forwardHeader);
            QCOMPARE(start.delta->at(1).toMap().value("attributes").toMap().value("bold").toBool(), true);
        }
    }

    void recipientAndSubjectChecks_data() {
        // The two fields are judged separately: in the row with both empty, each has its own
        // message.
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("toMessage");
        QTest::addColumn<QString>("subjectMessage");
        QTest::newRow("valid") << "a@b.co" << "Hi" << "" << "";
        // The field takes a single address; a list separated by commas is refused as a whole.
        QTest::newRow("two recipients") << "a@b.co, c@d.co" << "Hi" << "Enter a valid recipient" << "";
        // As with the sign-in address, a line feed at the end must not slip past the pattern.
        QTest::newRow("final line feed") << "a@b.co\n" << "Hi" << "Enter a valid recipient" << "";
        QTest::newRow("empty") << "" << "" << "Enter a valid recipient" << "Subject is required";
        QTest::newRow("blank subject") << "a@b.co" << "   " << "" << "Subject is required";
    }
    void recipientAndSubjectChecks() {
        QFETCH(QString, to);
        QFETCH(QString, subject);
        QFETCH(QString, toMessage);
        QFETCH(QString, subjectMessage);
        QCOMPARE(PreviewMailState::recipientError(to), toMessage);
        QCOMPARE(PreviewMailState::subjectError(subject), subjectMessage);
    }

    // Saving: which id, folder and place the stored mail takes.
    void composerSaves_data() {
        // Rows with what is saved, then the id, subject and folder it gets, the notice, and by how
        // many mails the list grows.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("sourceId");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("draft");
        QTest::addColumn<QString>("savedId");
        QTest::addColumn<QString>("savedSubject");
        QTest::addColumn<QString>("savedFolder");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("added");
        const QString sent = QStringLiteral("Message added to Sent · Preview only");
        const QString kept = QStringLiteral("Draft saved locally");
        // New items are numbered by a counter that stands at 20 in a fresh store, hence local-20
        // for the first one made in a test.
        QTest::newRow("compose and send") << "Compose" << "" << "Hello" << false << "local-20" << "Hello" << "Sent" << sent << 1;
        // Sending an edited draft replaces it: the mail keeps the id m8, moves to Sent and adds
        // nothing. A second copy left in Drafts would show as a growth of 1.
        QTest::newRow("send a draft: same id, now sent") << "Draft" << "m8" << "Quarterly" << false << "m8" << "Quarterly"
                                                          << "Sent" << sent << 0;
        // The mode decides, not the presence of a source: a reply kept as a draft becomes a new
        // mail and must not take over m2.
        QTest::newRow("reply saved as draft: a new draft") << "Reply" << "m2" << "Re: x" << true << "local-20" << "Re: x"
                                                            << "Drafts" << kept << 1;
        // A draft may be saved without a subject and then gets a substitute title.
        QTest::newRow("untitled draft") << "Compose" << "" << "" << true << "local-20" << "Untitled draft" << "Drafts"
                                        << kept << 1;
    }
    void composerSaves() {
        QFETCH(QString, mode);
        QFETCH(QString, sourceId);
        QFETCH(QString, subject);
        QFETCH(bool, draft);
        QFETCH(QString, savedId);
        QFETCH(QString, savedSubject);
        QFETCH(QString, savedFolder);
        QFETCH(QString, notice);
        QFETCH(int, added);
        PreviewMailState mail;
        mail.setScope(scope.get());
        // A copy, not a reference: the checks below compare the list as it was with the list after
        // saving.
        const auto before = store().state().current().mails;
        const QVariantMap source = mail.mail(sourceId);
        const QVariantList delta{QVariantMap{{"insert", "Body\n"}}};
        // The mail is saved under the second mailbox, the one passed in. The answer is the notice
        // for the user.
        QCOMPARE(mail.save(ws, sample::secondMailbox, mode, source, QStringLiteral("x@y.example"), subject,
                           QStringLiteral("Body\n"), delta, {QStringLiteral("Homepage.png")}, draft),
                 notice);
        const auto& after = store().state().current().mails;
        QCOMPARE(after.size(), before.size() + added);
        // The saved mail stands last; a source other than an edited draft is untouched.
        const MailItem& saved = after.last();
        QCOMPARE(saved.id, savedId);
        QCOMPARE(saved.subject, savedSubject);
        QCOMPARE(saved.folder, savedFolder);
        QCOMPARE(saved.from, QStringLiteral("You"));
        QCOMPARE(saved.to, QStringLiteral("x@y.example"));
        QCOMPARE(saved.mailbox, sample::secondMailbox);
        QCOMPARE(saved.attachments, QStringList{QStringLiteral("Homepage.png")});
        QVERIFY(saved.delta.has_value());
        // The user's own mail is stored as read and without a star.
        QVERIFY(!saved.unread);
        QVERIFY(!saved.starred);
        // Applies to the reply row alone, as Compose has no source and Draft is meant to change
        // its own. The mails are compared whole, so a changed flag or folder would be noticed too.
        if (!sourceId.isEmpty() && mode != QLatin1String("Draft"))
            QCOMPARE(*mailById(store().state(), sourceId), *std::find_if(before.begin(), before.end(), [&](const MailItem& m) {
                return m.id == sourceId;
            }));
    }

    // Files.
    void managersAndAvailability() {
        PreviewFilesState files;
        files.setScope(scope.get());
        // The count covers folders as well as files, and those inside folders too. Team files has
        // two folders and two files at the top and one file in Brand assets, which makes five.
        for (const QString& m : PreviewFilesState::managers)
            QCOMPARE(files.count(m), 5);
        // An empty folder id means the manager's top level. It is available only if the manager
        // exists, as the third check shows.
        QVERIFY(files.isAvailable(QStringLiteral("Team files"), {}));
        QVERIFY(files.isAvailable(QStringLiteral("Team files"), QStringLiteral("Team files-f1")));
        QVERIFY(!files.isAvailable(QStringLiteral("Other files"), {}));
        // A file, or a folder of another manager, is no folder to open.
        QVERIFY(!files.isAvailable(QStringLiteral("Team files"), QStringLiteral("Team files-d1")));
        QVERIFY(!files.isAvailable(QStringLiteral("Team files"), QStringLiteral("Project assets-f1")));
        // Finds "Brand assets" and "Brand guidelines.pdf": the search ignores case and takes in
        // folders and files.
        QCOMPARE(files.items(QStringLiteral("Team files"), {}, QStringLiteral("BRAND")).size(), 2);
        // Names only, the current folder only.
        QCOMPARE(files.items(QStringLiteral("Team files"), {}, QStringLiteral("homepage")).size(), 0);
        // The same search inside Brand assets finds Homepage.png, which lies there and not at the
        // top.
        QCOMPARE(files.items(QStringLiteral("Team files"), QStringLiteral("Team files-f1"), QStringLiteral("homepage")).size(), 1);
        // A folder's menu has no Versions entry; the file's menu below does.
        QCOMPARE(files.menus(QStringLiteral("Team files-f1")),
                 (QStringList{"Rename", "Copy", "Move", "Share", "Delete"}));
        QCOMPARE(files.menus(QStringLiteral("Team files-d1")),
                 (QStringList{"Rename", "Copy", "Move", "Share", "Versions", "Delete"}));
        // The choices are "Root" and then folder names. The folder's own name is missing, so it
        // cannot be chosen as its own target.
        QCOMPARE(files.pickerChoices(QStringLiteral("Team files-f1")), (QStringList{"Root", "Project briefs"}));
        QCOMPARE(files.shareText(QStringLiteral("Team files-d1"), QStringLiteral("Download"), QStringLiteral("1 day")),
                 PreviewFilesState::shareHost + QStringLiteral("/share/Team files-d1\n\nDownload · Expires in 1 day"));
    }

    void fileActions_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QStringList>("top");
        QTest::addColumn<QStringList>("inFirstFolder");
        // The store holds Team files in the order f1 Brand assets, f2 Project briefs, d1 Brand
        // guidelines.pdf, d2 Meeting notes.txt, d3 Homepage.png, with d3 inside f1. The expected
        // lists keep this order.
        const QStringList top{"Brand assets", "Project briefs", "Brand guidelines.pdf", "Meeting notes.txt"};
        const QStringList inside{"Homepage.png"};
        QTest::newRow("rename") << "rename" << "Team files-d2" << "Minutes.txt" << ""
                                << QStringList{"Brand assets", "Project briefs", "Brand guidelines.pdf", "Minutes.txt"} << inside;
        // Homepage.png must go together with its folder; left behind, it would have a parent that
        // no longer exists and could not be reached.
        QTest::newRow("delete a folder and what it holds") << "delete" << "Team files-f1" << "" << ""
                                                           << QStringList{"Project briefs", "Brand guidelines.pdf", "Meeting notes.txt"}
                                                           << QStringList{};
        // A moved file keeps its place in the store. d1 stands before d3, so Brand guidelines.pdf
        // is listed ahead of Homepage.png although it arrived later.
        QTest::newRow("move a file into a folder") << "move" << "Team files-d1" << "Brand assets" << ""
                                                   << QStringList{"Brand assets", "Project briefs", "Meeting notes.txt"}
                                                   << QStringList{"Brand guidelines.pdf", "Homepage.png"};
        QTest::newRow("move a file to the top") << "move" << "Team files-d3" << "Root" << ""
                                                << top + QStringList{"Homepage.png"} << QStringList{};
        // A copy is added at the end of the store under a new name, and the top level stays as it
        // was.
        QTest::newRow("copy a file") << "copy" << "Team files-d2" << "Brand assets" << "" << top
                                     << QStringList{"Homepage.png", "Copy of Meeting notes.txt"};
        // The copied folder brings its own Homepage.png, which belongs to the copy. The first
        // folder therefore still lists just one.
        QTest::newRow("copy a folder to the top: only the top copy is renamed") << "copy" << "Team files-f1" << "Root" << ""
                                                                               << top + QStringList{"Copy of Brand assets"}
                                                                               << inside;
    }
    void fileActions() {
        QFETCH(QString, action);
        QFETCH(QString, id);
        QFETCH(QString, argument);
        QFETCH(QString, refusal);
        QFETCH(QStringList, top);
        QFETCH(QStringList, inFirstFolder);
        PreviewFilesState files;
        files.setScope(scope.get());
        // Only moveTo returns a text, and an empty one means that the move was made. For the other
        // actions this stays empty and matches the empty refusal of the rows.
        QString answer;
        if (action == QLatin1String("rename"))
            files.rename(id, argument);
        else if (action == QLatin1String("delete"))
            files.remove(id);
        else if (action == QLatin1String("move"))
            answer = files.moveTo(id, argument);
        else
            files.copyTo(id, argument);
        QCOMPARE(answer, refusal);
        // Folder contents are compared for one manager alone, because the top level of the others
        // also has an empty parent and would be mixed in.
        QList<FileItem> team;
        for (const auto& f : store().state().current().files)
            if (f.manager == QLatin1String("Team files"))
                team << f;
        QCOMPARE(namesUnder(team, {}), top);
        QCOMPARE(namesUnder(team, QStringLiteral("Team files-f1")), inFirstFolder);
        // Every other manager is untouched.
        QCOMPARE(files.count(QStringLiteral("Project assets")), 5);
    }

    void folderCopiesKeepTheirSubtree() {
        PreviewFilesState files;
        files.setScope(scope.get());
        files.copyTo(QStringLiteral("Team files-f1"), QStringLiteral("Project briefs"));
        const auto& all = store().state().current().files;
        // The copies are appended with the folder first and its content after it, so the last two
        // entries are the copy and its child.
        const FileItem& copy = all.at(all.size() - 2);
        const FileItem& child = all.last();
        QCOMPARE(copy.name, QStringLiteral("Copy of Brand assets"));
        QCOMPARE(copy.parent, QStringLiteral("Team files-f2"));
        QCOMPARE(copy.id, QStringLiteral("local-20"));
        QCOMPARE(child.name, QStringLiteral("Homepage.png"));
        // The child must point to the new folder's id. With the old parent it would turn up a
        // second time in the folder that was copied.
        QCOMPARE(child.parent, copy.id);
        // Copied items take their ids from the same counter, one after the other: local-20 for the
        // folder, then local-21 for the child.
        QCOMPARE(child.id, QStringLiteral("local-21"));
    }

    void movingIntoItselfIsRefused() {
        PreviewFilesState files;
        files.setScope(scope.get());
        // Puts the folder Logos into Brand assets. Moving Brand assets into Logos would then make
        // each the parent of the other, and neither could be reached from the top.
        const QString inner = files.add(QStringLiteral("Team files"), QStringLiteral("Team files-f1"), QStringLiteral("Logos"), true);
        const auto before = store().state().current().files;
        QCOMPARE(files.moveTo(QStringLiteral("Team files-f1"), QStringLiteral("Logos")), PreviewFilesState::selfMoveText);
        // The whole list is compared with the copy taken before, so a refused move must not leave
        // a partial change.
        QCOMPARE(store().state().current().files, before);
        // The folder itself is never offered.
        QVERIFY(!files.pickerChoices(QStringLiteral("Team files-f1")).contains(QStringLiteral("Brand assets")));
        // Moving the inner folder to the top is fine.
        QCOMPARE(files.moveTo(inner, QStringLiteral("Root")), QString());
        QCOMPARE(fileById(store().state(), inner)->parent, QString());
    }

    void sameNamedFoldersTakeTheFirst() {
        PreviewFilesState files;
        files.setScope(scope.get());
        // The new folder has the same name as an existing one and stands later in the store.
        // Targets are given by name, so moveTo has to choose between the two, and the earlier one
        // wins.
        const QString second = files.add(QStringLiteral("Team files"), {}, QStringLiteral("Brand assets"), true);
        QCOMPARE(files.moveTo(QStringLiteral("Team files-d2"), QStringLiteral("Brand assets")), QString());
        QCOMPARE(fileById(store().state(), QStringLiteral("Team files-d2"))->parent, QStringLiteral("Team files-f1"));
        // Confirms that the two folders really have different ids; otherwise the parent check
        // above would prove nothing.
        QVERIFY(second != QStringLiteral("Team files-f1"));
    }

    void addAndRestoreVersions() {
        PreviewFilesState files;
        files.setScope(scope.get());
        const QString id = files.add(QStringLiteral("Project assets"), QStringLiteral("Project assets-f2"),
                                     QStringLiteral("Project proposal.pdf"), false);
        QCOMPARE(id, QStringLiteral("local-20"));
        // This pointer is used only up to the first restore. After that the file is looked up
        // again, since the store has changed.
        const FileItem* added = fileById(store().state(), id);
        QVERIFY(added);
        QCOMPARE(added->manager, QStringLiteral("Project assets"));
        QCOMPARE(added->parent, QStringLiteral("Project assets-f2"));
        // The call gives no size; add supplies this text itself.
        QCOMPARE(added->size, QStringLiteral("84 KB"));
        QVERIFY(!added->isFolder);
        QCOMPARE(added->versions, (QStringList{"Current · Today", "Version 2 · Yesterday", "Version 1 · Last week"}));
        QCOMPARE(files.count(QStringLiteral("Project assets")), 6);
        files.restoreVersion(id, QStringLiteral("Version 1 · Last week"));
        files.restoreVersion(id, QStringLiteral("Version 2 · Yesterday"));
        // A restore puts a new "Restored ..." entry in front and removes nothing. Version 1 was
        // restored first and Version 2 second, so Version 2 is on top and the list has grown from
        // three to five.
        QCOMPARE(fileById(store().state(), id)->versions,
                 (QStringList{"Restored Version 2 · Yesterday", "Restored Version 1 · Last week", "Current · Today",
                              "Version 2 · Yesterday", "Version 1 · Last week"}));
    }

    // Nothing of the preview outlives the process: a new store shows the sample data again.
    void restartShowsTheSampleDataAgain() {
        PreviewMailState mail;
        mail.setScope(scope.get());
        PreviewFilesState files;
        files.setScope(scope.get());
        mail.moveTo(ws, QStringLiteral("m1"), QStringLiteral("Archive"));
        mail.save(ws, sample::primaryMailbox, QStringLiteral("Compose"), {}, QStringLiteral("a@b.co"),
                  QStringLiteral("Hi"), QStringLiteral("x\n"), {}, {}, false);
        files.remove(QStringLiteral("Team files-f1"));
        // Copied by value, because the store that holds it is destroyed below.
        const WorkspaceData changed = store().state().current();
        // Makes sure that the actions did change something; otherwise the final comparison would
        // hold even if the old store had lived on.
        QVERIFY(changed != seedWorkspace(ws));
        // Stands for a restart: the scope goes away with its store, and init builds a new one.
        // mail and files were given the old scope, so they must not be used after this point.
        cleanup();
        init();
        QCOMPARE(store().state().current(), seedWorkspace(ws));
    }
};

// Names the class to run; the moc include that follows carries the file's own name and has to
// change with it.
CR_TEST_MAIN(TestPreviewCoreRules)
#include "tst_preview_core_rules.moc"
