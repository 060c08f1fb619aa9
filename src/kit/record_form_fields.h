#pragma once

// One field of the simple record form, its checks (chosen by the field's label) and the form's
// result.

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace cr {

struct FormFieldSpec {
    QString label;
    QString value;
    bool required = true; // the form requires every field whatever this says
    bool obscure = false;
    bool multiline = false;
    std::optional<QStringList> options;

    static FormFieldSpec fromJs(const QJSValue& value);
};

// The sample domain of the "Domain" check's message.
inline const QString sampleDomain = QStringLiteral("example.com");

// The message shown under a field for its text, or empty when it passes.
QString validateFormField(const FormFieldSpec& field, const QString& text);

// "md" when there are more than 5 fields or any field has several lines, else "sm".
QString recordFormWidth(const QList<FormFieldSpec>& fields);

// Label to trimmed text, in field order (a label that repeats keeps its first place).
QList<QPair<QString, QString>> recordFormResult(const QList<FormFieldSpec>& fields,
                                                const QHash<QString, QString>& texts);

} // namespace cr
