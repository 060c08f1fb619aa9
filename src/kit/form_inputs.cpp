/*
 * Turns a page's form description into InputSpec values, checks typed texts and builds the JSON
 * body from them. fromJs reads each setting with a fallback, and kind() then picks which rule
 * validateInput applies. buildApiFormBody does no validation of its own: it starts from the
 * defaults and lays each editable field over them. All of it works on its arguments alone, with no
 * shared state.
 */
#include "kit/form_inputs.h"

#include "kit/kit_values.h"

#include <QJSValueIterator>

namespace cr {

using Json = nlohmann::ordered_json;

// Scans the options in order, so the first of two equal keys wins. An empty key counts as nothing
// chosen, even if an option has an empty key.
QString InputSpec::choiceText(const QString& chosenKey) const {
    if (options && !chosenKey.isEmpty())
        for (const auto& [k, l] : *options)
            if (k == chosenKey)
                return l;
    return QStringLiteral("Choose ") + label.toLower();
}

InputSpec InputSpec::text(QString key, QString label, QString initial) {
    InputSpec s;
    s.key = std::move(key);
    s.label = std::move(label);
    s.initial = std::move(initial);
    return s;
}

InputSpec InputSpec::fromJs(const QJSValue& v) {
    InputSpec s;
    s.key = v.property(QStringLiteral("key")).toString();
    s.label = v.property(QStringLiteral("label")).toString();
    const QJSValue initial = v.property(QStringLiteral("initial"));
    if (!initial.isUndefined() && !initial.isNull())
        s.initial = initial.toString();
    // Absent and null both take the fallback. Anything else follows script truthiness, so the
    // string "false" switches a flag on.
    auto flag = [&](const char* name, bool fallback) {
        const QJSValue f = v.property(QString::fromLatin1(name));
        return f.isUndefined() || f.isNull() ? fallback : f.toBool();
    };
    s.required = flag("required", true);
    s.number = flag("number", false);
    s.toggle = flag("toggle", false);
    s.list = flag("list", false);
    s.nullable = flag("nullable", false);
    s.secret = flag("secret", false);
    s.multiline = flag("multiline", false);
    s.readOnly = flag("readOnly", false);
    const QJSValue options = v.property(QStringLiteral("options"));
    // The array test must come first, since an array is also an object to script. Each entry may
    // be a [key, label] pair or a {key, label} object.
    if (options.isArray()) {
        QList<QPair<QString, QString>> list;
        const int n = options.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < n; ++i) {
            const QJSValue o = options.property(quint32(i));
            if (o.isArray())
                list.append({o.property(0).toString(), o.property(1).toString()});
            else
                list.append({o.property(QStringLiteral("key")).toString(),
                             o.property(QStringLiteral("label")).toString()});
        }
        s.options = list;
    } else if (options.isObject()) {
        QList<QPair<QString, QString>> list;
        QJSValueIterator it(options);
        while (it.next())
            list.append({it.name(), it.value().toString()});
        s.options = list;
    }
    return s;
}

QString validateInput(const InputSpec& field, const QString& text) {
    const QString t = text.trimmed();
    switch (field.kind()) {
    case InputSpec::Kind::Switch:
        return {};
    case InputSpec::Kind::Choice:
        if (field.required && t.isEmpty())
            return QStringLiteral("Choose ") + field.label.toLower() + QLatin1Char('.');
        return {};
    case InputSpec::Kind::Text:
        if (field.required && t.isEmpty())
            return QStringLiteral("Enter ") + field.label.toLower() + QLatin1Char('.');
        // An optional number may stay blank; only a text that is there has to parse.
        if (field.number && !t.isEmpty() && !parseFormNumber(t))
            return formtext::enterANumber;
        return {};
    }
    return {};
}

Json buildApiFormBody(const QList<InputSpec>& fields, const QHash<QString, QString>& texts,
                      const Json& defaults, bool impact) {
    // Defaults that are not an object, null included, are dropped for an empty object, so the
    // keyed writes below cannot throw.
    Json body = defaults.is_object() ? defaults : Json::object();
    if (impact)
        body["acceptedImpact"] = true;
    for (const InputSpec& f : fields) {
        if (f.readOnly)
            continue;
        const std::string key = f.key.toStdString();
        // The initial value stands in only while texts has no entry for the key; a text the user
        // cleared stays empty.
        const QString t = texts.value(f.key, f.initial).trimmed();
        if (f.toggle) {
            body[key] = t == QStringLiteral("true");
        } else if (f.list) {
            // Blank pieces are dropped: "a, ,b" gives ["a","b"], and an empty text gives [], which
            // still replaces a default.
            Json items = Json::array();
            for (const QString& piece : t.split(QLatin1Char(','))) {
                const QString p = piece.trimmed();
                if (!p.isEmpty())
                    items.push_back(p.toStdString());
            }
            body[key] = std::move(items);
        } else if (f.nullable && t.isEmpty()) {
            // An optional field left empty that is not nullable matches no branch, so its default,
            // if there is one, stays in the body.
            body[key] = nullptr;
        } else if (f.required || !t.isEmpty()) {
            // A number that does not parse is written as its text.
            std::optional<Json> n = f.number ? parseFormNumber(t) : std::nullopt;
            body[key] = n ? std::move(*n) : Json(t.toStdString());
        }
    }
    return body;
}

} // namespace cr
