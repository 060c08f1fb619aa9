#include "kit/json_js.h"

#include <QJSValueIterator>

#include <cmath>

#include "core/api/api_failure.h"

#include <stdexcept>

namespace cr {

using Json = nlohmann::ordered_json;

Json jsToJson(const QJSValue& v) {
    if (v.isBool())
        return v.toBool();
    if (v.isNumber()) {
        const double d = v.toNumber();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15)
            return static_cast<std::int64_t>(d);
        return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    if (v.isString())
        return v.toString().toStdString();
    if (v.isArray()) {
        Json out = Json::array();
        const int n = v.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < n; ++i)
            out.push_back(jsToJson(v.property(quint32(i))));
        return out;
    }
    if (v.isObject() && !v.isCallable() && !v.isQObject()) {
        Json out = Json::object();
        QJSValueIterator it(v);
        while (it.next())
            out[it.name().toStdString()] = jsToJson(it.value());
        return out;
    }
    return nullptr;
}

QJSValue jsonToJs(QJSEngine& engine, const Json& v) {
    switch (v.type()) {
    case Json::value_t::boolean:
        return QJSValue(v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return QJSValue(v.get<double>());
    case Json::value_t::string:
        return QJSValue(QString::fromStdString(v.get<std::string>()));
    case Json::value_t::array: {
        QJSValue out = engine.newArray(quint32(v.size()));
        quint32 i = 0;
        for (const Json& e : v)
            out.setProperty(i++, jsonToJs(engine, e));
        return out;
    }
    case Json::value_t::object: {
        QJSValue out = engine.newObject();
        for (auto it = v.begin(); it != v.end(); ++it)
            out.setProperty(QString::fromStdString(it.key()), jsonToJs(engine, it.value()));
        return out;
    }
    default:
        return QJSValue(QJSValue::NullValue);
    }
}

void throwJsError(const QJSValue& error) {
    const QJSValue status = error.property(QStringLiteral("status"));
    if (status.isNumber())
        throw ApiFailure(error.property(QStringLiteral("message")).toString(), status.toInt());
    throw std::runtime_error(error.toString().toStdString());
}

} // namespace cr
