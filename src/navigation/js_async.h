#pragma once

// Bridges between QML's JavaScript promises and our coroutines: a JS promise that C++ settles, and
// awaiting whatever a JS callback returned (a thenable or a plain value).

#include <QCoroTask>
#include <QJSEngine>
#include <QJSValue>
#include <QObject>

namespace cr {

class JsDeferred {
public:
    JsDeferred() = default;
    // A pending promise of engine; invalid when engine is null.
    static JsDeferred create(QJSEngine* engine);
    QJSValue promise() const { return promise_; }
    void resolve(const QJSValue& value) const;
    void reject(const QJSValue& value) const;

private:
    QJSValue promise_;
    QJSValue resolve_;
    QJSValue reject_;
};

// Settled by the callbacks handed to a thenable's then().
class JsSettler : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool settled = false;
    bool failed = false;
    QJSValue value;
    Q_INVOKABLE void fulfil(const QJSValue& v);
    Q_INVOKABLE void fail(const QJSValue& v);
Q_SIGNALS:
    void done();
};

// The value a thenable settles with (a rejection throws std::runtime_error), or value itself.
QCoro::Task<QJSValue> awaitJs(QJSEngine* engine, QJSValue value);

// Calls fn with args and awaits what it returns; an exception in fn throws.
QCoro::Task<QJSValue> callJs(QJSEngine* engine, QJSValue fn, QJSValueList args = {});

} // namespace cr
