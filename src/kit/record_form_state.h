#pragma once

// The state of one open record form panel: the typed text of each field (by label), the messages
// of the last submit and the result the panel closes with.

#include "kit/record_form_fields.h"
#include "kit/sheet_state_life.h"

#include <QJSValue>
#include <QObject>
#include <QQmlEngine>

namespace cr {

class RecordFormState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QJSValue fields READ fieldsJs WRITE setFieldsJs NOTIFY configChanged)
    Q_PROPERTY(int fieldCount READ fieldCount NOTIFY configChanged)
    Q_PROPERTY(QString submitLabel READ submitLabel WRITE setSubmitLabel NOTIFY configChanged)
    Q_PROPERTY(QString notice READ notice WRITE setNotice NOTIFY configChanged)
    // Bumped whenever a text or a message changes; bindings depend on it.
    Q_PROPERTY(int revision READ revision NOTIFY stateChanged)
public:
    explicit RecordFormState(QObject* parent = nullptr);
    RecordFormState(QList<FormFieldSpec> fields, QString submit, QString notice, QObject* parent = nullptr);

    QJSValue fieldsJs() const { return fieldsJs_; }
    void setFieldsJs(const QJSValue& value);
    void setFields(QList<FormFieldSpec> fields);
    const QList<FormFieldSpec>& fieldList() const { return fields_; }
    int fieldCount() const { return int(fields_.size()); }
    QString submitLabel() const { return submit_; }
    void setSubmitLabel(const QString& submit);
    QString notice() const { return notice_; }
    void setNotice(const QString& notice);
    int revision() const { return revision_; }

    Q_INVOKABLE QString label(int index) const { return fields_.value(index).label; }
    Q_INVOKABLE bool obscure(int index) const { return fields_.value(index).obscure; }
    Q_INVOKABLE bool multiline(int index) const { return fields_.value(index).multiline; }
    Q_INVOKABLE bool choice(int index) const { return fields_.value(index).options.has_value(); }
    Q_INVOKABLE QStringList options(int index) const {
        return fields_.value(index).options.value_or(QStringList());
    }
    Q_INVOKABLE QString text(const QString& label) const { return texts_.value(label); }
    Q_INVOKABLE void setText(const QString& label, const QString& text);
    Q_INVOKABLE QString message(const QString& label) const { return messages_.value(label); }
    // Checks every field; true when all pass, and then the result is kept and accepted() emitted.
    Q_INVOKABLE bool submit();
    // "sm" or "md".
    Q_INVOKABLE QString width() const { return recordFormWidth(fields_); }
    // A panel item shows this state; see SheetStateLife.
    Q_INVOKABLE void attach(QObject* item) { life_.attach(item); }
    void release() { life_.release(); }

    QList<QPair<QString, QString>> result() const { return recordFormResult(fields_, texts_); }

Q_SIGNALS:
    void configChanged();
    void stateChanged();
    void accepted();

private:
    void bump();

    QList<FormFieldSpec> fields_;
    QJSValue fieldsJs_;
    QString submit_ = QStringLiteral("Save");
    QString notice_;
    QHash<QString, QString> texts_;
    QHash<QString, QString> messages_;
    int revision_ = 0;
    SheetStateLife life_{this};
};

} // namespace cr
