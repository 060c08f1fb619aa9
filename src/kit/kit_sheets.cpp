/*
 * Opens the kit's sheets for QML and answers through script promises. The methods of KitSheets
 * read the options while the page's call is running, then hand copies to a coroutine that waits
 * for the sheet or request and settles the promise. The engine, the calling object and the scope
 * can vanish during that wait, so the coroutines hold them in QPointers and check the engine
 * before touching a script value. Editing and API forms also carry a C++ state object, shared with
 * the panel through its "form" property and released once the sheet has closed.
 */
#include "kit/kit_sheets.h"

#include "navigation/app_context.h"
#include "navigation/js_async.h"
#include "navigation/overlay_links_qml.h"
#include "kit/api_form.h"
#include "kit/json_handle.h"
#include "kit/json_js.h"
#include "kit/record_form_state.h"
#include "kit/widgets/app_bottom_sheet.h"

namespace cr {

namespace {

// Gives undefined when options is not an object, so callers can use toBool or isCallable on the
// result without checking options first.
QJSValue named(const QJSValue& options, const char* name) {
    return options.isObject() ? options.property(QLatin1String(name)) : QJSValue();
}
// Null counts as left out, like undefined, while false, 0 and an empty string count as given.
bool given(const QJSValue& v) {
    return !v.isUndefined() && !v.isNull();
}

// The scope of the engine whose QML called the kit.
ProviderScope* rootScope(const QJSEngine* engine) {
    AppContext* context = AppContext::ofEngine(engine);
    return context ? context->scope() : nullptr;
}
// A sheet's result may be a script value inside the variant, which is then judged by script's
// rules. No result, or an invalid one, means the sheet was not confirmed.
bool truthy(const std::optional<QVariant>& result) {
    if (!result || !result->isValid())
        return false;
    if (result->metaType() == QMetaType::fromType<QJSValue>())
        return result->value<QJSValue>().toBool();
    return result->toBool();
}

// Turns a failure to open into an empty result, so callers treat it like a sheet closed without an
// answer and their promise still settles.
QCoro::Task<std::optional<QVariant>> openSheet(QPointer<QObject> context, QPointer<QJSEngine> engine,
                                               AppBottomSheetApi::Request request) {
    std::optional<QVariant> result;
    if (!engine)
        co_return result;
    try {
        auto opening = AppBottomSheetApi::open(context, engine, std::move(request));
        result = co_await opening;
    } catch (...) {
        result.reset();
    }
    co_return result;
}

// Resolves with an object of label to text, or with null when the form was not accepted. The
// arguments are taken by value because the coroutine outlives the call that started it.
QCoro::Task<void> runEditForm(QPointer<QJSEngine> engine, JsDeferred deferred, QPointer<QObject> context,
                              AppBottomSheetApi::Request request, RecordFormState* state) {
    QPointer<RecordFormState> form(state);
    // Shared between this coroutine and the connected lambda. The answer is copied at the moment
    // of acceptance, since the form may be gone once the sheet has closed.
    auto result = std::make_shared<std::optional<QList<QPair<QString, QString>>>>();
    QObject::connect(state, &RecordFormState::accepted, state, [form, result] {
        if (form)
            *result = form->result();
    });
    auto showing = openSheet(context, engine, std::move(request));
    const std::optional<QVariant> closed = co_await showing;
    if (form)
        form->release();
    // Without an engine no script value can be made, so the promise is left as it is.
    if (!engine)
        co_return;
    // Both are needed: a sheet that closes with a true result but without the accepted signal
    // still gives null.
    if (!truthy(closed) || !*result) {
        deferred.resolve(QJSValue(QJSValue::NullValue));
        co_return;
    }
    QJSValue out = engine->newObject();
    // The label is the property name, so of two fields with the same label the later text wins.
    for (const auto& [label, text] : **result)
        out.setProperty(label, text);
    deferred.resolve(out);
}

// Resolves with a plain boolean; dismissing the sheet or failing to open it gives false, not a
// rejection.
QCoro::Task<void> runConfirm(QPointer<QJSEngine> engine, JsDeferred deferred, QPointer<QObject> context,
                             AppBottomSheetApi::Request request) {
    auto showing = openSheet(context, engine, std::move(request));
    const std::optional<QVariant> closed = co_await showing;
    if (engine)
        deferred.resolve(QJSValue(truthy(closed)));
}

// Runs cr::apiForm with a sheet callback that shows the panel and a saved callback that calls the
// page. The promise resolves with undefined whether or not anything was saved, so a page learns of
// a saved reply through onSaved.
QCoro::Task<void> runApiForm(QPointer<QJSEngine> engine, JsDeferred deferred, QPointer<QObject> context,
                             QPointer<QQmlComponent> content, QPointer<ProviderScope> scope, QString title,
                             ApiFormConfig config, QJSValue onSaved, QStringList keepBeneath) {
    if (!scope) {
        if (engine)
            deferred.resolve(QJSValue());
        co_return;
    }
    // The saved reply is handed to onSaved as the form keeps it, shared: apiForm itself is told only
    // whether it is null, so a large result is never copied on its way to the page.
    auto savedReply = std::make_shared<JsonHandle>();
    // The captures live in the lambda object and not in its coroutine frame, so the callback has
    // to stay alive until the task it returned has finished.
    ApiFormSheet sheet = [engine, context, content, scope, keepBeneath,
                          savedReply](ApiFormSheetRequest request) -> QCoro::Task<std::optional<Json>> {
        std::optional<Json> data;
        if (!engine || !scope)
            co_return data;
        // Adds the page's own drawers to those the request already allows, without duplicates.
        for (const QString& id : keepBeneath)
            if (!request.allowedParentDrawers.contains(id))
                request.allowedParentDrawers.append(id);
        // Copied out first, because the next line moves the config away.
        const QString message = request.config.message;
        auto* state = new ApiFormState(scope.data(), std::move(request.config));
        // Must precede newQObject: a wrapped object without a parent would otherwise belong to the
        // script engine, and the garbage collector could delete it while C++ still uses it.
        QJSEngine::setObjectOwnership(state, QJSEngine::CppOwnership);
        engine->newQObject(state); // so that the state can hand JS values to its panel
        QPointer<ApiFormState> form(state);
        AppBottomSheetApi::Request r;
        r.title = request.title;
        r.linkId = request.linkId;
        r.route.content = content;
        r.route.width = request.width;
        r.route.allowedParentDrawers =
            QSet<QString>(request.allowedParentDrawers.begin(), request.allowedParentDrawers.end());
        r.route.contentProperties = {{QStringLiteral("form"), QVariant::fromValue<QObject*>(state)},
                                     {QStringLiteral("message"), message}};
        auto showing = openSheet(context, engine, std::move(r));
        const std::optional<QVariant> closed = co_await showing;
        // Needs a true result, a living form and a reply. Returning nothing means no save, JSON
        // null means the reply was null, and true stands for any other reply, whose content is in
        // savedReply.
        if (truthy(closed) && form && form->reply().get()) {
            *savedReply = form->reply();
            data = savedReply->get()->is_null() ? Json(nullptr) : Json(true);
        }
        if (form)
            form->release();
        co_return data;
    };
    std::function<void(const Json&)> saved;
    // replyHandle is copied here because config is moved into apiForm below. When it is set, the
    // page gets a non-null reply as one opaque handle; otherwise jsonToJs turns it into script
    // values. Without a callable onSaved the function stays empty.
    if (onSaved.isCallable())
        saved = [engine, onSaved, handle = config.replyHandle, savedReply](const Json&) {
            if (!engine || !savedReply->get())
                return;
            QJSValue fn = onSaved;
            fn.call({handle ? jsonHandleJs(*engine, *savedReply) : jsonToJs(*engine, *savedReply->get())});
        };
    try {
        auto running =
            cr::apiForm(*scope, std::move(sheet), std::move(title), std::move(config), std::move(saved));
        // An exception ends here, so the promise below is still resolved.
        co_await running;
    } catch (...) {
    }
    if (engine)
        deferred.resolve(QJSValue());
}

// Sends the request without a sheet of its own and resolves with undefined afterwards, or at once
// when there is no scope.
QCoro::Task<void> runApiAction(QPointer<QJSEngine> engine, JsDeferred deferred, QPointer<QObject> context,
                               QPointer<ProviderScope> scope, QString path, Json body, QString method) {
    if (scope) {
        // Lets the action ask later whether the calling object still exists; the QPointer copy
        // becomes null when it is destroyed.
        std::function<bool()> stillShown = [context] { return !context.isNull(); };
        auto running =
            cr::apiAction(*scope, std::move(path), std::move(body), std::move(method), std::move(stillShown));
        co_await running;
    }
    if (engine)
        deferred.resolve(QJSValue());
}

} // namespace

// Creates each panel component once per file name and keeps it as a child of this object. Without
// an engine nothing is stored, so a later call can try again. A load error is logged and the
// component is still returned.
QQmlComponent* KitSheets::component(const QString& file) {
    QPointer<QQmlComponent>& c = components_[file];
    if (!c) {
        QQmlEngine* engine = qmlEngine(this);
        if (!engine)
            return nullptr;
        c = new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/CorvaneRidira/Kit/widgets/") + file),
                              this);
        if (c->isError())
            qWarning("%s", qPrintable(c->errorString()));
    }
    return c;
}

// Options read here are notice, submit and linkId. The state has no parent and is marked as owned
// by C++, so it lives until runEditForm releases it.
QJSValue KitSheets::editForm(QObject* context, const QJSValue& fields, const QString& title,
                             const QJSValue& options) {
    QJSEngine* engine = qjsEngine(this);
    auto deferred = JsDeferred::create(engine);
    auto* state = new RecordFormState();
    QJSEngine::setObjectOwnership(state, QJSEngine::CppOwnership);
    state->setFieldsJs(fields);
    if (given(named(options, "notice")))
        state->setNotice(named(options, "notice").toString());
    if (given(named(options, "submit")))
        state->setSubmitLabel(named(options, "submit").toString());
    AppBottomSheetApi::Request request;
    request.title = title;
    request.route.content = component(QStringLiteral("RecordFormPanel.qml"));
    request.route.width = state->width();
    request.route.contentProperties = {{QStringLiteral("form"), QVariant::fromValue<QObject*>(state)}};
    if (given(named(options, "linkId")))
        request.linkId = named(options, "linkId").toString();
    // The coroutine runs up to its first wait inside this call, and its task is not awaited; the
    // page hears the outcome through the promise alone.
    runEditForm(engine, deferred, context, std::move(request), state);
    return deferred.promise();
}

QJSValue KitSheets::confirmAction(QObject* context, const QString& title, const QString& message,
                                  const QJSValue& options) {
    QJSEngine* engine = qjsEngine(this);
    auto deferred = JsDeferred::create(engine);
    AppBottomSheetApi::Request request;
    request.title = title;
    request.route.content = component(QStringLiteral("ConfirmActionPanel.qml"));
    request.route.width = QStringLiteral("sm");
    request.route.layer = QStringLiteral("nested");
    // Each panel id reported for this context is allowed as a parent, so the nested confirmation
    // can open above the panels it was asked from.
    const QStringList open = OverlayLinksQml().activePanelIds(context);
    request.route.allowedParentDrawers = QSet<QString>(open.begin(), open.end());
    const QJSValue action = named(options, "action");
    // The button text falls back to "Confirm", and a missing destructive reads as false.
    request.route.contentProperties = {
        {QStringLiteral("message"), message},
        {QStringLiteral("action"), given(action) ? action.toString() : QStringLiteral("Confirm")},
        {QStringLiteral("destructive"), named(options, "destructive").toBool()}};
    if (given(named(options, "linkId")))
        request.linkId = named(options, "linkId").toString();
    runConfirm(engine, deferred, context, std::move(request));
    return deferred.promise();
}

// Copies the fields and options into an ApiFormConfig, leaving the config's own default wherever
// an option is left out. A fields value without a length gives a form with no inputs.
QJSValue KitSheets::apiForm(QObject* context, const QJSValue& fields, const QString& path,
                            const QString& title, const QJSValue& options) {
    QJSEngine* engine = qjsEngine(this);
    auto deferred = JsDeferred::create(engine);
    ApiFormConfig config;
    config.path = path;
    const int n = fields.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < n; ++i)
        config.fields.append(InputSpec::fromJs(fields.property(quint32(i))));
    if (given(named(options, "method")))
        config.method = named(options, "method").toString();
    if (given(named(options, "defaults"))) {
        Json d = jsToJson(named(options, "defaults"));
        // Defaults of any other type, such as an array, are ignored.
        if (d.is_object())
            config.defaults = std::move(d);
    }
    config.impact = named(options, "impact").toBool();
    if (given(named(options, "message")))
        config.message = named(options, "message").toString();
    config.replyHandle = named(options, "replyHandle").toBool();
    const QJSValue transform = named(options, "bodyTransform");
    if (transform.isCallable()) {
        // The transform may be called after this method has returned, so it checks that the engine
        // is still there before building script values.
        QPointer<QJSEngine> guard(engine);
        config.bodyTransform = [guard, transform](const Json& body) -> std::optional<Json> {
            if (!guard)
                return std::nullopt;
            QJSValue fn = transform;
            const QJSValue result = fn.call({jsonToJs(*guard, body)});
            // call() returns a thrown script error as a value. Raising it as a C++ exception keeps
            // it from being read as the new body; an error with a numeric status becomes an
            // ApiFailure.
            if (result.isError())
                throwJsError(result);
            // A callback that returns nothing, or null, yields no body at all, which differs from
            // a JSON null.
            if (result.isNull() || result.isUndefined())
                return std::nullopt;
            return jsToJson(result);
        };
    }
    QStringList keepBeneath;
    const QJSValue parents = named(options, "allowedParentDrawers");
    const int parentCount = given(parents) ? parents.property(QStringLiteral("length")).toInt() : 0;
    for (int i = 0; i < parentCount; ++i)
        keepBeneath.append(parents.property(quint32(i)).toString());
    runApiForm(engine, deferred, context, component(QStringLiteral("ApiFormPanel.qml")), rootScope(engine), title,
               std::move(config), named(options, "onSaved"), std::move(keepBeneath));
    return deferred.promise();
}

// A missing body is passed on as JSON null and a missing method as POST. Both are converted before
// the coroutine starts, so later changes to the page's object have no effect.
QJSValue KitSheets::apiAction(QObject* context, const QString& path, const QJSValue& body,
                              const QJSValue& options) {
    QJSEngine* engine = qjsEngine(this);
    auto deferred = JsDeferred::create(engine);
    const QJSValue method = named(options, "method");
    runApiAction(engine, deferred, context, rootScope(engine), path, given(body) ? jsToJson(body) : Json(nullptr),
                 given(method) ? method.toString() : QStringLiteral("POST"));
    return deferred.promise();
}

// Needs no state object or coroutine here: the request goes straight to promiseOf, and the file
// name serves only as the title.
QJSValue KitSheets::previewAttachment(QObject* context, const QString& fileName) {
    AppBottomSheetApi::Request request;
    request.title = fileName;
    request.route.content = component(QStringLiteral("PreviewAttachmentSheet.qml"));
    request.route.width = QStringLiteral("full");
    return AppBottomSheetApi::promiseOf(qjsEngine(this), context, std::move(request));
}

} // namespace cr
