// The kit's sizing rules and the picker's state, without a window.
#include "navigation/overlay_route.h"
#include "kit/widgets/app_bottom_sheet.h"
#include "kit/widgets/searchable_select.h"
#include "test_support.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace cr;

// Checks the kit's sizing functions and the picker's selection state by calling them directly and
// comparing plain values. The first four checks are table-driven: Qt Test runs each function once
// per row of its _data twin, and QFETCH reads the columns by name. The last two drive a
// SearchableSelectState through a sequence of calls in which each expectation depends on the calls
// before it, first through its own getters and then through the list model it exposes.
class TestSheetWidgets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void measuredBottomSheet_data() {
        QTest::addColumn<qreal>("content");
        QTest::addColumn<qreal>("header");
        QTest::addColumn<qreal>("available");
        QTest::addColumn<qreal>("size");
        // 0.255 of 800 is 204, which is 40 more than content plus header (100 + 64). The literals
        // need their decimal point, since Qt Test rejects a value whose type differs from the
        // column's.
        QTest::newRow("fits") << 100.0 << 64.0 << 800.0 << 0.255;
        // 20 + 64 + 40 is 124, or 0.155 of 800, so the result is raised to 0.16.
        QTest::newRow("lower limit") << 20.0 << 64.0 << 800.0 << 0.16;
        QTest::newRow("upper limit") << 2000.0 << 64.0 << 800.0 << 0.8;
        // Expects the same 0.255 as a 64 high header, so an unmeasured header must not shrink the
        // sheet.
        QTest::newRow("header without size") << 100.0 << 0.0 << 800.0 << 0.255;
        // -1 stands for "no size can be given"; a zero available height gets it too, rather than a
        // division by zero.
        QTest::newRow("no content yet") << 0.0 << 64.0 << 800.0 << -1.0;
        QTest::newRow("no height") << 100.0 << 64.0 << 0.0 << -1.0;
    }
    void measuredBottomSheet() {
        QFETCH(qreal, content);
        QFETCH(qreal, header);
        QFETCH(qreal, available);
        QFETCH(qreal, size);
        // QCOMPARE compares floating-point values with a tolerance, so the quotient need not match
        // the literal bit for bit.
        QCOMPARE(AppBottomSheetApi::measuredSize(content, header, available), size);
    }

    void panelWidths_data() {
        QTest::addColumn<QString>("width");
        QTest::addColumn<qreal>("available");
        QTest::addColumn<qreal>("panel");
        QTest::newRow("sm") << "sm" << 1000.0 << 448.0;
        QTest::newRow("md") << "md" << 1000.0 << 576.0;
        QTest::newRow("lg") << "lg" << 1000.0 << 672.0;
        QTest::newRow("xl") << "xl" << 1000.0 << 896.0;
        QTest::newRow("full") << "full" << 1000.0 << 1000.0;
        // The named width is a maximum: lg would be 672, but the area offers only 520.
        QTest::newRow("narrow area") << "lg" << 520.0 << 520.0;
        QTest::newRow("unknown is lg") << "huge" << 1000.0 << 672.0;
    }
    void panelWidths() {
        QFETCH(QString, width);
        QFETCH(qreal, available);
        QFETCH(qreal, panel);
        QCOMPARE(AppOverlayRoute::panelWidth(width, available), panel);
    }

    void chromeInsets_data() {
        QTest::addColumn<qreal>("window");
        QTest::addColumn<qreal>("left");
        QTest::addColumn<qreal>("top");
        QTest::newRow("599") << 599.0 << 0.0 << 0.0;
        // The breakpoint is inclusive: 599 has no insets, 600 already has both.
        QTest::newRow("600") << 600.0 << 80.0 << 56.0;
        QTest::newRow("1280") << 1280.0 << 80.0 << 56.0;
    }
    void chromeInsets() {
        QFETCH(qreal, window);
        QFETCH(qreal, left);
        QFETCH(qreal, top);
        const auto insets = AppChromeScope::insetsFor(window);
        QCOMPARE(insets.left(), left);
        QCOMPARE(insets.top(), top);
        QCOMPARE(insets.right(), 0.0);
        QCOMPARE(insets.bottom(), 0.0);
    }

    void optionMatching_data() {
        QTest::addColumn<QVariantMap>("option");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        const QVariantMap inbox{{"id", "in"}, {"label", "Inbox"}, {"subtitle", "Mailbox folder"}};
        const QVariantMap post{{"id", "mail"}, {"label", "Post"}};
        QTest::newRow("subtitle") << inbox << "mail" << true;
        // The query equals the id, yet the label "Post" hides it; the id is matched only when
        // there is no label, as in the last row.
        QTest::newRow("id not searched when labelled") << post << "mail" << false;
        QTest::newRow("case") << inbox << "INBOX MAIL" << true;
        QTest::newRow("one space") << post << " " << true;
        QTest::newRow("empty") << post << "" << true;
        // Label and subtitle are searched as one text joined by a space, "Inbox Mailbox folder",
        // so a query may span both.
        QTest::newRow("across the join") << inbox << "x m" << true;
        QTest::newRow("id when no label") << QVariantMap{{"id", "Drafts"}} << "draft" << true;
    }
    void optionMatching() {
        QFETCH(QVariantMap, option);
        QFETCH(QString, query);
        QFETCH(bool, matches);
        QCOMPARE(SelectOption::fromVariant(option).matches(query), matches);
    }

    void pickerState() {
        SearchableSelectState state;
        state.setOptions(
            {QVariantMap{{"id", "a"}}, QVariantMap{{"id", "b"}, {"disabled", true}}, QString("c")});
        // Disabled options stay visible; they only refuse to be chosen.
        QCOMPARE(state.visibleOptions().size(), 3);
        // A plain string is accepted as an option and comes back as a map whose text is that
        // string.
        QCOMPARE(state.visibleOptions().at(2).toMap().value("text").toString(), "c");
        state.setMultiple(true);
        state.setMinimumSelection(1);
        QCOMPARE(state.applyLabel(), "Apply (0)");
        // None chosen is below the minimum of 1; the two toggles of "a" then cross that limit in
        // both directions.
        QVERIFY(!state.applyEnabled());
        state.toggle("a");
        QCOMPARE(state.applyLabel(), "Apply (1)");
        QVERIFY(state.applyEnabled());
        state.toggle("a");
        QVERIFY(!state.applyEnabled());
        state.toggle("b"); // disabled
        QCOMPARE(state.chosen(), QStringList{});

        SearchableSelectState fresh;
        fresh.setOptions({QString("a")});
        fresh.setMultiple(true);
        QVERIFY(fresh.applyEnabled()); // minimum 0
        // Ids that no option has are counted and kept.
        fresh.setSelected({"zz", "a"});
        // "zz" counts although no option carries it, and toggling "a" off must leave it in place,
        // so a selection survives options that are absent.
        QCOMPARE(fresh.applyLabel(), "Apply (2)");
        fresh.toggle("a");
        QCOMPARE(fresh.chosen(), QStringList{"zz"});
        fresh.setQuery("q");
        QVERIFY(fresh.visibleOptions().isEmpty());
    }

    // The rows a picker shows: a list model with roles that follows the query and the choice.
    void pickerRows() {
        SearchableSelectState state;
        // Attached before the options are set, so the tester watches every later model change and
        // reports a broken model contract as a test failure.
        QAbstractItemModelTester tester(state.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        state.setOptions({QVariantMap{{"id", "a"}, {"label", "Alpha"}, {"subtitle", "first"}},
                          QVariantMap{{"id", "b"}, {"disabled", true}}, QString("c")});
        state.setMultiple(true);
        SelectOptionModel* rows = state.rows();
        QCOMPARE(rows->rowCount(), 3);
        QCOMPARE(state.visibleCount(), 3);
        // Builds a new index on each call, so no index is held across the filtering below, which
        // may invalidate it.
        const auto at = [rows](int row, SelectOptionModel::Role role) { return rows->data(rows->index(row), role); };
        QCOMPARE(at(0, SelectOptionModel::IdRole).toString(), "a");
        QCOMPARE(at(0, SelectOptionModel::TextRole).toString(), "Alpha");
        QCOMPARE(at(0, SelectOptionModel::SubtitleRole).toString(), "first");
        QCOMPARE(at(1, SelectOptionModel::DisabledRole).toBool(), true);
        QCOMPARE(at(2, SelectOptionModel::TextRole).toString(), "c");
        QVERIFY(rows->roleNames().values().contains("optionChosen"));

        // Created after the setup so that only the toggle is counted: one choice must give one
        // dataChanged, not one per row.
        QSignalSpy changedRows(rows, &QAbstractItemModel::dataChanged);
        state.toggle("c");
        QCOMPARE(at(2, SelectOptionModel::ChosenRole).toBool(), true);
        QCOMPARE(changedRows.size(), 1);

        // Matches "Alpha" regardless of case and drops the other two rows; row numbers refer to
        // the filtered list.
        state.setQuery("alp");
        QCOMPARE(rows->rowCount(), 1);
        QCOMPARE(at(0, SelectOptionModel::IdRole).toString(), "a");
        state.setQuery("zzz");
        QCOMPARE(rows->rowCount(), 0);
        QCOMPARE(state.visibleCount(), 0);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a source file
// rather than a header.
CR_TEST_MAIN(TestSheetWidgets)
#include "tst_sheet_widgets.moc"
