/*
 * Turns the JavaScript values that QML passes in into Json for the shared billing functions and
 * returns plain texts or maps. The object's ProviderScope is looked up once in classBegin;
 * handOver and refresh depend on it and do nothing without it, while the other helpers work from
 * their arguments alone.
 */
#include "kit/billing_tools.h"

#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/api/presentation.h"
#include "kit/billing_workflows.h"
#include "kit/feedback.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"
#include "kit/money_text.h"
#include "navigation/app_context.h"

#include <QRegularExpression>
#include <QUrl>

namespace cr {

void BillingTools::classBegin() {
    scope_ = AppContext::scopeOf(this);
}
QString BillingTools::price(const QJSValue& money, const QString& key) const {
    return commercePrice(jsToJson(money), key);
}
QString BillingTools::segment(const QString& text) const {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
// Eighteen digits fit a qint64, so toLongLong cannot overflow. The bound then accepts
// 9007199254740991 and refuses 9007199254740992. With \z instead of $, a trailing newline does not
// match.
bool BillingTools::decimal(const QString& text) const {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}\\z"));
    return digits.match(text).hasMatch() && text.toLongLong() <= (qint64(1) << 53) - 1;
}
QString BillingTools::bytes(const QJSValue& value) const {
    return storageSize(jsToJson(value));
}
QString BillingTools::date(const QJSValue& value) const {
    if (value.isString())
        return displayDate(value.toString());
    return displayDate(std::monostate{});
}
QVariantMap BillingTools::providerField(const QJSValue& reply, bool required) const {
    const InputSpec field = cr::providerField(jsToJson(reply), required);
    QVariantList options;
    for (const auto& [key, label] : field.options.value_or(QList<QPair<QString, QString>>{}))
        options.append(QVariant(QVariantList{key, label}));
    return {{QStringLiteral("key"), field.key},
            {QStringLiteral("label"), field.label},
            {QStringLiteral("initial"), field.initial},
            {QStringLiteral("required"), field.required},
            {QStringLiteral("options"), options}};
}
QString BillingTools::handOver(QObject* context, const QJSValue& data) {
    if (!scope_)
        return {};
    QString text;
    try {
        // No link to open gives an empty text, which shows no notice. Exceptions become the notice
        // text here, so none reaches the QML caller.
        text = checkoutHandOver(*scope_, jsToJson(data)).value_or(QString());
    } catch (const ApiFailure& f) {
        text = f.message();
    } catch (...) {
        text = failure::genericAction;
    }
    // A null context only suppresses the notice; the text is still returned.
    if (!text.isEmpty() && context)
        feedback(*scope_, text);
    return text;
}
void BillingTools::refresh(const QString& path) {
    if (scope_ && !path.isEmpty())
        scope_->invalidate(apiQueryProvider(path));
}

} // namespace cr
