// A user robot over preview mode: every route of the route table (and every tab of each kind's
// detail view), in the light and the dark theme, 1280 and 700 wide. No page may be a placeholder
// (a page whose only text is one centred label), no heading may overlap a card or another heading,
// no badge may break over lines, and no QML warning may reach the log. With CR_SCREENSHOT_DIR set
// it saves a picture of every page.
#include "preview_resources_window_fixture.h"

#include "app/root_view.h"
#include "kit/theme/theme_state.h"

#include <QAccessible>
#include <QMutex>
#include <QRegularExpression>

using namespace cr;
using preview_resources_window_fixture::PreviewWindow;

namespace tst_preview_robot_ns {

// Routes whose preview page is still a stand-in on this branch; they are skipped with a message.

// The route table in preview mode, with the pages of each parameter.
const QStringList robotRoutes{
    QStringLiteral("/login"),
    QStringLiteral("/emails"),
    QStringLiteral("/files"),
    QStringLiteral("/backups"),
    QStringLiteral("/ridira/apps"),
    QStringLiteral("/ridira/dbs"),
    QStringLiteral("/ridira/spaces"),
    QStringLiteral("/ridira/domains"),
    QStringLiteral("/account/profile"),
    QStringLiteral("/account/settings"),
    QStringLiteral("/account/notifications"),
    QStringLiteral("/account/help"),
};
// One resource of each kind, opened on each of its tabs.
const QList<QPair<QString, QString>> robotResources{{QStringLiteral("apps"), QStringLiteral("a1")},
                                                    {QStringLiteral("dbs"), QStringLiteral("db1")},
                                                    {QStringLiteral("spaces"), QStringLiteral("s1")},
                                                    {QStringLiteral("domains"), QStringLiteral("d1")}};
const QMap<QString, QStringList> robotTabs{
    {QStringLiteral("apps"), {"Overview", "Ridiraments", "Logs", "Settings"}},
    {QStringLiteral("dbs"), {"Overview", "Users", "Backups", "Settings"}},
    {QStringLiteral("spaces"), {"Overview", "Objects", "Access", "Settings"}},
    {QStringLiteral("domains"), {"Overview", "DNS records", "TLS", "Settings"}},
};
// The one page of the table that is a single line by design.
const QString backupsLine = QStringLiteral("Device backups are available in the signed-in native app.");

QMutex robotLogLock;
QStringList robotWarnings;
QtMessageHandler robotPrevious = nullptr;

void robotHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString file = QString::fromUtf8(context.file ? context.file : "");
    const QString category = QString::fromUtf8(context.category ? context.category : "");
    const bool fromQml = file.endsWith(QLatin1String(".qml")) || message.contains(QLatin1String(".qml:")) ||
                         category.startsWith(QLatin1String("qml")) || category.startsWith(QLatin1String("js"));
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml) {
        QMutexLocker lock(&robotLogLock);
        robotWarnings << message;
    }
    if (robotPrevious)
        robotPrevious(type, context, message);
}

// Every visible text of the page, with the item that shows it.
void visibleTexts(QQuickItem* item, QList<QQuickItem*>& out) {
    if (!item || !item->isVisible() || item->opacity() == 0)
        return;
    const QVariant text = item->property("text");
    const bool textItem = item->inherits("QQuickText") || item->inherits("QQuickTextEdit") ||
                          item->inherits("QQuickTextInput");
    if (textItem && text.isValid() && !text.toString().trimmed().isEmpty())
        out << item;
    for (QQuickItem* child : item->childItems())
        visibleTexts(child, out);
}

// Texts marked as headings (the page title, section titles).
bool isHeading(QQuickItem* item) {
    if (!item->inherits("QQuickText"))
        return false;
    for (QObject* child : item->children())
        if (child->inherits("QQuickAccessibleAttached"))
            return child->property("role").toInt() == int(QAccessible::Heading);
    return false;
}
bool isCard(QQuickItem* item) { return item->property("kitCardKind").isValid(); }
bool isBadge(QQuickItem* item) { return QString::fromLatin1(item->metaObject()->className()).startsWith("StatusBadge"); }

// The visible headings, cards and badges of the page, with some size.
struct LayoutParts {
    QList<QQuickItem*> headings;
    QList<QQuickItem*> cards;
    QList<QQuickItem*> badges;
};
void layoutParts(QQuickItem* item, LayoutParts& out) {
    if (!item || !item->isVisible() || item->opacity() == 0)
        return;
    if (item->width() > 0 && item->height() > 0) {
        if (isHeading(item))
            out.headings << item;
        else if (isCard(item))
            out.cards << item;
        else if (isBadge(item))
            out.badges << item;
    }
    for (QQuickItem* child : item->childItems())
        layoutParts(child, out);
}
QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
QString describe(QQuickItem* item) {
    const QString text = item->property("text").toString();
    const QString title = item->property("title").toString();
    const QRectF r = sceneRect(item);
    return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6")
        .arg(QString::fromLatin1(item->metaObject()->className()).section(QLatin1Char('_'), 0, 0),
             text.isEmpty() ? title : text)
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

// What is wrong with the page's layout, judged on geometry only: a heading over a card it is not
// in or over another heading, two cards over each other, a badge on more than one line.
QStringList layoutFaults(QQuickItem* shown) {
    LayoutParts parts;
    layoutParts(shown, parts);
    QStringList faults;
    const auto overlap = [](QQuickItem* a, QQuickItem* b) {
        if (a->isAncestorOf(b) || b->isAncestorOf(a))
            return false;
        const QRectF common = sceneRect(a).intersected(sceneRect(b));
        return common.width() > 1 && common.height() > 1;
    };
    QList<QQuickItem*> blocks = parts.headings + parts.cards;
    for (qsizetype i = 0; i < blocks.size(); ++i)
        for (qsizetype j = i + 1; j < blocks.size(); ++j)
            if (overlap(blocks[i], blocks[j]))
                faults << describe(blocks[i]) + QStringLiteral(" overlaps ") + describe(blocks[j]);
    for (QQuickItem* badge : parts.badges)
        for (QQuickItem* child : badge->childItems())
            if (child->isVisible() && child->property("lineCount").toInt() > 1)
                faults << describe(child) + QStringLiteral(" wraps in a badge");
    return faults;
}

QString slug(QString text) {
    text.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    return text.toLower().remove(QRegularExpression(QStringLiteral("^-|-$")));
}



class TestPreviewRobot : public QObject {
    Q_OBJECT
    std::unique_ptr<PreviewWindow> w;
    QStringList layoutProblems;

    // The shown page: inside the shell, or the window's own page for routes without it (/login).
    QQuickItem* page() const {
        QQuickItem* loader = w->find(QString::fromLatin1(w->router().shellRoute() ? "shellPage" : "routePage"));
        if (!loader)
            return nullptr;
        return qobject_cast<QQuickItem*>(loader->property("item").value<QObject*>());
    }

    static int textCount(QQuickItem* shown) {
        QList<QQuickItem*> texts;
        visibleTexts(shown, texts);
        return int(texts.size());
    }

    // Why the page is a placeholder, or empty when it is not.
    QString placeholder(QQuickItem* shown) const {
        QList<QQuickItem*> texts;
        visibleTexts(shown, texts);
        if (texts.size() != 1)
            return {};
        QQuickItem* only = texts.first();
        if (only->property("text").toString() == backupsLine)
            return {};
        const QPointF centre = only->mapToItem(shown, QPointF(only->width() / 2, only->height() / 2));
        const bool centred = qAbs(centre.x() - shown->width() / 2) < 2 && qAbs(centre.y() - shown->height() / 2) < 2;
        return centred ? QStringLiteral("only one centred label: ") + only->property("text").toString() : QString();
    }

    void visit(const QString& location, const QString& name) {
        const QString path = urlform::parseLocation(location).path;
        w->router().go(location + (location.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?")) +
                       QStringLiteral("workspace=Halvex%20Vazaz"));
        QTRY_COMPARE(w->router().path(), path);
        QQuickItem* shown = nullptr;
        // Once the page shows any text at all, it is judged.
        QTRY_VERIFY2((shown = page()) && shown->width() > 0 && textCount(shown) > 0, qPrintable(location));
        const QString why = placeholder(shown);
        QVERIFY2(why.isEmpty(), qPrintable(location + QStringLiteral(": ") + why));
        // Judged on the frame drawn as soon as it shows text (grabbing draws one): content put in
        // place only on a later turn of the event loop is caught there, over the title or other
        // content, as the user sees it flash.
        w->view().grabWindow();
        const QStringList faults = layoutFaults(shown);
        w->shot(name);
        // Kept to the end of the walk, so that one run names every page that is wrong.
        if (!faults.isEmpty())
            layoutProblems << location + QStringLiteral(": ") + faults.join(QStringLiteral("; "));
    }

private Q_SLOTS:
    void initTestCase() { robotPrevious = qInstallMessageHandler(robotHandler); }
    void cleanupTestCase() { qInstallMessageHandler(robotPrevious); }

    void init() {
        layoutProblems.clear();
        {
            QMutexLocker lock(&robotLogLock);
            robotWarnings.clear();
        }
        w = std::make_unique<PreviewWindow>();
        QVERIFY(w->ok());
    }
    void cleanup() {
        QCOMPARE(w->sent(), QStringList());
        w.reset();
    }

    void walksEveryRoute_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<int>("width");
        for (const char* theme : {"light", "dark"})
            for (int width : {1280, 700})
                QTest::addRow("%s-%d", theme, width) << QString::fromLatin1(theme) << width;
    }
    void walksEveryRoute() {
        QFETCH(QString, theme);
        QFETCH(int, width);
        w->store().settings({.theme = parseThemeChoice(theme)});
        w->view().resize(width, 800);
        QTRY_COMPARE(w->view().rootObject()->width(), qreal(width));
        QTRY_VERIFY(!w->root().theme()->animating());
        const QString prefix = theme + QLatin1Char('-') + QString::number(width) + QLatin1Char('-');

        for (const QString& route : robotRoutes) {
            visit(route, prefix + slug(route));
            if (QTest::currentTestFailed())
                return;
        }
        for (const auto& [kind, id] : robotResources)
            for (const QString& tab : robotTabs.value(kind)) {
                visit(QStringLiteral("/ridira/%1?resource=%2&tab=%3").arg(kind, id, urlform::encodeComponent(tab)),
                      prefix + slug(QStringLiteral("ridira-%1-%2").arg(kind, tab)));
                if (QTest::currentTestFailed())
                    return;
            }

        QVERIFY2(layoutProblems.isEmpty(), qPrintable(layoutProblems.join(QLatin1Char('\n'))));
        QMutexLocker lock(&robotLogLock);
        QVERIFY2(robotWarnings.isEmpty(), qPrintable(robotWarnings.join(QLatin1Char('\n'))));
    }
};

} // namespace tst_preview_robot_ns

CR_TEST_MAIN(tst_preview_robot_ns::TestPreviewRobot)
#include "tst_preview_robot.moc"
