#pragma once

// The application's one picker: a small address-kept sheet with a search field over a list of
// options, in single mode (a tap chooses and closes) or multiple mode (taps toggle, Apply confirms).
// SearchableSelectView.qml draws it over SearchableSelectState.

#include <QJSValue>
#include <QAbstractListModel>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace cr {

// One choice; immutable.
struct SelectOption {
    QString id;
    std::optional<QString> label;
    std::optional<QString> subtitle;
    QString icon = QStringLiteral("circle"); // a hollow circle
    bool disabled = false;

    QString shown() const { return label.value_or(id); }
    bool matches(const QString& query) const;
    QVariantMap toMap() const;
    // From a text (id and shown text) or an object with id, label, subtitle, icon, disabled.
    static SelectOption fromVariant(const QVariant& value);
    static QList<SelectOption> fromTexts(const QStringList& texts);
};

// The picker's rows: the matching options in order, with whether each is chosen.
class SelectOptionModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { IdRole = Qt::UserRole + 1, TextRole, SubtitleRole, IconRole, DisabledRole, ChosenRole };
    struct Row {
        SelectOption option;
        bool chosen = false;
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Replaces the rows; an unchanged list of ids only updates the rows in place.
    void setRows(QList<Row> rows);
    const QList<Row>& rows() const { return rows_; }

private:
    QList<Row> rows_;
};

class SearchableSelectState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList options READ options WRITE setOptions NOTIFY optionsChanged)
    Q_PROPERTY(QStringList selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(bool multiple READ multiple WRITE setMultiple NOTIFY changed)
    Q_PROPERTY(int minimumSelection READ minimumSelection WRITE setMinimumSelection NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    // The matching options as rows with the roles id, text, subtitle, icon, disabled and chosen.
    Q_PROPERTY(cr::SelectOptionModel* rows READ rows CONSTANT)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY changed)
    Q_PROPERTY(QStringList chosen READ chosen NOTIFY changed)
    Q_PROPERTY(QString applyLabel READ applyLabel NOTIFY changed)
    Q_PROPERTY(bool applyEnabled READ applyEnabled NOTIFY changed)
public:
    explicit SearchableSelectState(QObject* parent = nullptr);

    QVariantList options() const;
    void setOptions(const QVariantList& options);
    void setOptionList(QList<SelectOption> options);
    QStringList selected() const { return selected_; }
    void setSelected(const QStringList& ids);
    bool multiple() const { return multiple_; }
    void setMultiple(bool v);
    int minimumSelection() const { return minimumSelection_; }
    void setMinimumSelection(int v);
    QString query() const { return query_; }
    void setQuery(const QString& q);

    QList<SelectOption> matching() const;
    // The rows as maps with id, text, subtitle, icon, disabled and chosen.
    QVariantList visibleOptions() const;
    SelectOptionModel* rows() { return &rows_; }
    int visibleCount() const { return int(rows_.rows().size()); }
    QStringList chosen() const;
    QString applyLabel() const { return QStringLiteral("Apply (%1)").arg(chosen().size()); }
    bool applyEnabled() const { return chosen().size() >= minimumSelection_; }

    // Multiple mode: marks or unmarks id. Disabled options do not react.
    Q_INVOKABLE void toggle(const QString& id);
    Q_INVOKABLE bool isDisabled(const QString& id) const;

Q_SIGNALS:
    void optionsChanged();
    void selectedChanged();
    void changed();

private:
    void refreshRows();

    SelectOptionModel rows_;
    QList<SelectOption> options_;
    QStringList selected_;
    std::optional<QStringList> chosen_; // copied from selected on first need
    bool multiple_ = false;
    int minimumSelection_ = 0;
    QString query_;
};

class SearchableSelectApi : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SearchableSelect)
    QML_SINGLETON
public:
    using QObject::QObject;
    // options: texts or option objects; named: linkId, minimumSelection, multiple, selected. Answers a
    // promise of the chosen ids (an array) or null when dismissed.
    Q_INVOKABLE QJSValue show(QObject* context, const QJSValue& options, const QString& title,
                              const QJSValue& named = QJSValue());
    // SelectOption for QML: option("id", {label, subtitle, icon, disabled}).
    Q_INVOKABLE QVariantMap option(const QString& id, const QJSValue& named = QJSValue()) const;
    Q_INVOKABLE QVariantList fromTexts(const QStringList& texts) const;
};

} // namespace cr
