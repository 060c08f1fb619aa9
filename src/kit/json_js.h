#pragma once

// JSON between C++ and QML without losing key order: JavaScript objects keep insertion order, Qt's
// variant maps and JSON objects do not, so values cross as ordered JSON or JavaScript values only.

#include <QJSEngine>
#include <QJSValue>

#include <nlohmann/json.hpp>

namespace cr {

// Functions and undefined become null; numbers that are whole and fit stay integers.
nlohmann::ordered_json jsToJson(const QJSValue& value);
QJSValue jsonToJs(QJSEngine& engine, const nlohmann::ordered_json& value);

// A page's callback failed: an Error that carries a numeric `status` is a client-side check and
// becomes that ApiFailure, so its message is shown; any other error stays a programming fault.
[[noreturn]] void throwJsError(const QJSValue& error);

} // namespace cr
