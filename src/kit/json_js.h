#pragma once

// The one boundary of JSON between C++ and QML. Qt's variant maps and JSON objects sort keys and
// script numbers are doubles, so values cross as ordered JSON, as handles (kit/json_handle.h) or as
// script values made here, and nothing is lost either way:
// - jsonToJs gives script values only for what script holds exactly: texts, booleans, null,
//   integers within 2^53 either side of zero, decimals, and objects whose keys script enumerates in
//   the same order. Anything else stays a JsonHandle in its place (a larger integer, an object with
//   index-like keys such as "0", a "__proto__" key, a text that is not UTF-8), which script shows as
//   its JSON text.
// - jsToJson takes every handle back as the value it holds, so what a page hands back, or sends,
//   is the value received byte for byte; script numbers become integers when whole and within the
//   64-bit range, and -0 stays -0.0.
// So jsToJson(jsonToJs(v)) is v for every value, key order included, save that a whole number
// written as a decimal (2.0) comes back as the integer of the same value (2): script numbers are
// doubles, and pages compute with these.

#include <QJSEngine>
#include <QJSValue>

#include <nlohmann/json.hpp>

namespace cr {

nlohmann::ordered_json jsToJson(const QJSValue& value);
QJSValue jsonToJs(QJSEngine& engine, const nlohmann::ordered_json& value);
// Whether jsonToJs gives value as plain script values, with no handle inside.
bool jsonIsScriptExact(const nlohmann::ordered_json& value);

// A page's callback failed: an Error that carries a numeric `status` is a client-side check and
// becomes that ApiFailure, so its message is shown; any other error stays a programming fault.
[[noreturn]] void throwJsError(const QJSValue& error);

} // namespace cr
