/*
 * Lets coroutines and JavaScript promises wait for each other. JsDeferred holds a promise together
 * with the two functions that settle it; callJs and awaitJs go the other way and suspend until a
 * thenable calls back into a JsSettler. JavaScript failures reach the coroutine as
 * std::runtime_error with the error's text.
 */
#include "navigation/js_async.h"

#include <QCoroSignal>
#include <QPointer>

#include <memory>
#include <stdexcept>

namespace cr {

JsDeferred JsDeferred::create(QJSEngine* engine) {
    JsDeferred d;
    if (!engine)
        return d;
    // The Promise constructor runs its function at once, so resolve and reject are already set
    // when the object is returned.
    const QJSValue make =
        engine->evaluate(QStringLiteral("(function () { var d = {}; d.promise = new Promise(function (res, "
                                        "rej) { d.resolve = res; d.reject = "
                                        "rej; }); return d; })"));
    const QJSValue made = make.call();
    d.promise_ = made.property(QStringLiteral("promise"));
    d.resolve_ = made.property(QStringLiteral("resolve"));
    d.reject_ = made.property(QStringLiteral("reject"));
    return d;
}

void JsDeferred::resolve(const QJSValue& value) const {
    if (resolve_.isCallable())
        resolve_.call({value});
}

void JsDeferred::reject(const QJSValue& value) const {
    if (reject_.isCallable())
        reject_.call({value});
}

void JsSettler::fulfil(const QJSValue& v) {
    if (settled)
        return;
    // The fields are set before done is emitted, because the waiting coroutine reads them as soon
    // as it resumes.
    settled = true;
    value = v;
    Q_EMIT done();
}

void JsSettler::fail(const QJSValue& v) {
    if (settled)
        return;
    settled = true;
    failed = true;
    value = v;
    Q_EMIT done();
}

QCoro::Task<QJSValue> awaitJs(QJSEngine* engine, QJSValue value) {
    if (!engine || !value.isObject() || !value.property(QStringLiteral("then")).isCallable())
        co_return QJSValue(value);
    // The settler stays ours; the JS wrapper only borrows it.
    auto settler = std::make_unique<JsSettler>();
    QJSEngine::setObjectOwnership(settler.get(), QJSEngine::CppOwnership);
    const QJSValue wrapper = engine->newQObject(settler.get());
    value.property(QStringLiteral("then"))
        .callWithInstance(
            value, {wrapper.property(QStringLiteral("fulfil")), wrapper.property(QStringLiteral("fail"))});
    // A thenable may call back inside then itself; done has already fired in that case, and
    // waiting for it would never end.
    if (!settler->settled)
        co_await qCoro(settler.get(), &JsSettler::done);
    if (settler->failed)
        throw std::runtime_error(settler->value.toString().toStdString());
    co_return QJSValue(settler->value);
}

QCoro::Task<QJSValue> callJs(QJSEngine* engine, QJSValue fn, QJSValueList args) {
    if (!fn.isCallable())
        co_return QJSValue();
    const QJSValue returned = fn.call(args);
    // A thrown Error comes back from call as the return value, so a function that merely returns
    // an Error counts as failed too.
    if (returned.isError())
        throw std::runtime_error(returned.toString().toStdString());
    co_return co_await awaitJs(engine, returned);
}

} // namespace cr
