/*
 * Reads form fields from JavaScript objects, checks what was typed and collects the result. The
 * label ties these steps together: it selects the checks, keys the entered texts and names the
 * entry in the result, so renaming a label can change how its field is validated. The functions
 * keep no form state; the caller passes in fields and texts each time.
 */
#include "kit/record_form_fields.h"

#include <QRegularExpression>

namespace cr {

FormFieldSpec FormFieldSpec::fromJs(const QJSValue& v) {
    FormFieldSpec f;
    f.label = v.property(QStringLiteral("label")).toString();
    const QJSValue value = v.property(QStringLiteral("value"));
    // Converting undefined or null to a string would fill the input with the words "undefined" or
    // "null", so the default empty value stays.
    if (!value.isUndefined() && !value.isNull())
        f.value = value.toString();
    f.obscure = v.property(QStringLiteral("obscure")).toBool();
    f.multiline = v.property(QStringLiteral("multiline")).toBool();
    const QJSValue options = v.property(QStringLiteral("options"));
    // Anything but an array leaves options unset, which remains distinguishable from an empty list
    // of options.
    if (options.isArray()) {
        QStringList list;
        const int n = options.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < n; ++i)
            list << options.property(quint32(i)).toString();
        f.options = list;
    }
    return f;
}

// Checks run in order and the first failure supplies the message, so an empty field reports that
// it is required before any format is considered.
QString validateFormField(const FormFieldSpec& field, const QString& text) {
    static const QRegularExpression email(QRegularExpression::anchoredPattern(QStringLiteral("[^\\s@]+@[^\\s@]+\\.[^\\s@]+")),
                                          QRegularExpression::UseUnicodePropertiesOption);
    // At least one dot is needed and a part may not start or end with a hyphen: "my-app.io"
    // passes, "localhost" and "-a.com" do not.
    static const QRegularExpression domain(
        QRegularExpression::anchoredPattern(
            QStringLiteral("(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?\\.)+[a-zA-Z]{2,}")));
    static const QRegularExpression identifier(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*")));

    const QString& label = field.label;
    const QString t = text.trimmed();
    if (t.isEmpty())
        return label + QStringLiteral(" is required");
    // The label only has to contain the word in any case, so "Billing Email" is checked as well.
    if (label.toLower().contains(QStringLiteral("email")) && !email.match(text).hasMatch())
        return QStringLiteral("Enter a valid email");
    if (label == QStringLiteral("Domain") && !domain.match(t).hasMatch())
        return QStringLiteral("Enter a domain such as ") + sampleDomain;
    if (label.toUpper() == QStringLiteral("PORT")) {
        bool ok = false;
        int port = t.toInt(&ok);
        // Unparsable text such as "80a" becomes 0 and is caught by the same range test that
        // refuses 70000.
        if (!ok)
            port = 0;
        if (port < 1 || port > 65535)
            return QStringLiteral("Enter a port from 1 to 65535");
    }
    // The length is taken after trimming, so surrounding spaces do not count toward the 8.
    if (label == QStringLiteral("Password") && t.size() < 8)
        return QStringLiteral("Use at least 8 characters");
    if (label == QStringLiteral("Key") && !identifier.match(t).hasMatch())
        return QStringLiteral("Use letters, numbers and underscores");
    // Only the exact names "." and ".." are refused for their dots; "v1.2" passes.
    if ((label == QStringLiteral("File name") || label == QStringLiteral("Folder name")) &&
        (t.contains(QLatin1Char('/')) || t.contains(QLatin1Char('\\')) || t == QStringLiteral(".") ||
         t == QStringLiteral("..")))
        return QStringLiteral("Use a name without path separators");
    return {};
}

QString recordFormWidth(const QList<FormFieldSpec>& fields) {
    bool multiline = false;
    for (const auto& f : fields)
        multiline = multiline || f.multiline;
    // Five single-line fields still give "sm"; a sixth, or one multiline field, gives "md".
    return fields.size() > 5 || multiline ? QStringLiteral("md") : QStringLiteral("sm");
}

QList<QPair<QString, QString>> recordFormResult(const QList<FormFieldSpec>& fields,
                                                const QHash<QString, QString>& texts) {
    QList<QPair<QString, QString>> result;
    QStringList seen;
    for (const auto& f : fields) {
        // Texts are keyed by label, so a repeated label has just one text to offer and later
        // fields with it are skipped.
        if (seen.contains(f.label))
            continue;
        seen << f.label;
        // A field with no entry in texts falls back to its initial value, while one that was
        // cleared has an empty entry and stays empty.
        result.append({f.label, texts.value(f.label, f.value).trimmed()});
    }
    return result;
}

} // namespace cr
