/*
 * Shows a page of the server over the application's window and waits for it to hand back a token.
 * showInAppSms builds the state and the QML page, then suspends until finished is emitted.
 * Meanwhile the state decides which addresses the main frame may load, supplies the scripts for
 * the page and judges the answer that comes in through SmsHandlerBridge. shown_ and done_ carry
 * the lifecycle: an answer counts only while the page is shown and none was accepted before. An
 * empty token stands for an ending without a result and becomes an ApiFailure.
 */
#include "features/auth/sms_proof.h"

#include "core/api/api_failure.h"
#include "features/auth/sign_in_tokens.h"
#include "kit/theme/theme_state.h"

#include <QCoroSignal>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QOpenGLContext>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

// Sets the OpenGL context every other one of the process shares; exported by Qt Gui, which has no
// public header for it.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace cr {

namespace {

// Anything but a JSON object, null included, becomes {}, so the page finds an object under
// "challenge" in either case.
Json challengeOrEmpty(Json challenge) {
    return challenge.is_object() ? std::move(challenge) : Json::object();
}

QString webChannelSource() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The web engine takes the process's shared OpenGL context. Qt makes one at start only when asked
// to, and a window on the software renderer does not ask (it would load the rasterizer on every
// start), so the first proof page makes it, as Qt would: kept even where no OpenGL can be had, since
// the engine then composes in software and only needs it to be there.
void ensureWebShareContext() {
    if (QOpenGLContext::globalShareContext())
        return;
    auto* context = new QOpenGLContext(qApp);
    context->create();
    // The application owns the context. When it is destroyed the global pointer is cleared, so
    // nothing is left pointing at a deleted context.
    QObject::connect(context, &QObject::destroyed, [] { qt_gl_set_global_share_context(nullptr); });
    qt_gl_set_global_share_context(context);
}

} // namespace

// The bridge is a child of proof and is deleted with it, so the plain pointer needs no guard.
SmsHandlerBridge::SmsHandlerBridge(SmsVerificationState* proof) : QObject(proof), proof_(proof) {}

bool SmsHandlerBridge::answer(const QVariant& arguments) {
    return proof_->handle(arguments);
}

SmsVerificationState::SmsVerificationState(QString serverOrigin, Json challenge, QString theme,
                                           QObject* parent)
    : QObject(parent), serverOrigin_(std::move(serverOrigin)), theme_(std::move(theme)),
      bridge_(new SmsHandlerBridge(this)) {
    nonce_ = secureRandomToken(32);
    // Letters, digits and "_" only, so that the name is a plain identifier.
    handler_ = QStringLiteral("cvSms_") + secureRandomToken(32).replace(QLatin1Char('-'), QLatin1Char('_'));
    // injectionScript hands this object to the page, which must send the same nonce back for judge
    // to accept its answer.
    payload_ = Json::object();
    payload_["challenge"] = challengeOrEmpty(std::move(challenge));
    payload_["handler"] = handler_.toStdString();
    payload_["nonce"] = nonce_.toStdString();
    payload_["theme"] = theme_.toStdString();
    // The application going away counts as closing the page without a result.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            // The empty token ends the wait in showInAppSms. After an accepted answer this is
            // skipped, since finish is already queued with the real token.
            if (shown_ && !done_) {
                done_ = true;
                finish(QString());
            }
        });
}

bool SmsVerificationState::trusted(const QUrl& url, const QString& serverOrigin) {
    if (url.isEmpty() || !url.isValid())
        return false;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    if (!url.userInfo().isEmpty())
        return false;
    QString origin = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    if (url.port() != -1 && url.port() != defaultPort)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin == serverOrigin && url.path(QUrl::FullyEncoded) == QLatin1String("/native/phone");
}

// Looks at the shape only: 100 to 16384 characters with exactly two dots. "a.b.c" has its three
// parts but fails on length.
bool SmsVerificationState::wellFormedToken(const QString& token) {
    return token.size() >= 100 && token.size() <= 16384 && token.split(QLatin1Char('.')).size() == 3;
}

QUrl SmsVerificationState::pageUrl() const {
    return QUrl(serverOrigin_ + QStringLiteral("/native/phone?theme=") + theme_);
}

// judge relies on this address, so the view has to report each change of it here.
void SmsVerificationState::setCurrentUrl(const QUrl& url) {
    if (url == currentUrl_)
        return;
    currentUrl_ = url;
    Q_EMIT currentUrlChanged();
}

// Only the main frame is held to the proof page; frames inside it may load other addresses.
bool SmsVerificationState::allowNavigation(const QUrl& url, bool mainFrame) const {
    return !mainFrame || trusted(url, serverOrigin_);
}

// The first line makes a second run in the same document harmless. Calls made before the channel
// is open wait on ready, and an unknown handler name resolves to false. callHandler(name, data)
// strips the name and passes [data], which is the one-element list that judge expects; resolve
// goes last, as the web channel's callback for the return value.
QString SmsVerificationState::bridgeScript() const {
    return QStringLiteral("(function () {\n"
                          "  if (window.cvNative) return;\n") +
           webChannelSource() +
           QStringLiteral(
               "\n  var ready = new Promise(function (resolve) {\n"
               "    new QWebChannel(qt.webChannelTransport, function (channel) { resolve(channel); });\n"
               "  });\n"
               "  window.cvNative = { callHandler: function (name) {\n"
               "    var args = Array.prototype.slice.call(arguments, 1);\n"
               "    return ready.then(function (channel) {\n"
               "      var handler = channel.objects[name];\n"
               "      if (!handler) return false;\n"
               "      return new Promise(function (resolve) { handler.answer(args, resolve); });\n"
               "    });\n"
               "  } };\n"
               "})();");
}

// The JSON text serves directly as a JavaScript expression. The variable is set before the event
// is sent, so a listener can read it at once.
QString SmsVerificationState::injectionScript() const {
    return QStringLiteral("window.cvNativeSmsInput = ") + QString::fromStdString(payload_.dump()) +
           QStringLiteral("; window.dispatchEvent(new Event(\"cvNativeSmsBegin\"));");
}

// False without an error means the page was already closed; false with redirectedText means the
// load ended at another address. On success loading_ is left alone until injected clears it.
bool SmsVerificationState::loadFinished(const QUrl& url) {
    if (!shown_)
        return false;
    if (trusted(url, serverOrigin_))
        return true;
    error_ = redirectedText;
    Q_EMIT changed();
    return false;
}

void SmsVerificationState::injected() {
    if (!shown_)
        return;
    loading_ = false;
    Q_EMIT changed();
}

// A failed load only shows its error. finished is not emitted, so the wait goes on until the page
// is closed.
void SmsVerificationState::loadFailed(bool httpError) {
    if (!shown_)
        return;
    loading_ = false;
    error_ = httpError ? httpErrorText : loadFailedText;
    Q_EMIT changed();
}

// answered is emitted for refused answers too, with false.
bool SmsVerificationState::handle(const QVariant& arguments) {
    const bool accepted = judge(arguments);
    Q_EMIT answered(accepted);
    return accepted;
}

bool SmsVerificationState::judge(const QVariant& arguments) {
    // The address the view shows now, not the one it was opened with.
    const QUrl address = currentUrl_;
    if (!shown_ || done_ || !trusted(address, serverOrigin_))
        return false;
    const QVariantList list = arguments.toList();
    // toList and toMap convert or yield empty values instead of failing, so the exact types are
    // checked. A refusal changes no state, and the page may answer again.
    if (arguments.typeId() != QMetaType::QVariantList || list.size() != 1 ||
        list.first().typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap answer = list.first().toMap();
    const QVariant nonce = answer.value(QStringLiteral("nonce"));
    const QVariant token = answer.value(QStringLiteral("firebaseIdToken"));
    if (nonce.typeId() != QMetaType::QString || nonce.toString() != nonce_ ||
        token.typeId() != QMetaType::QString || !wellFormedToken(token.toString()))
        return false;
    // Set before finish is queued, so a second answer arriving in between is refused.
    done_ = true;
    Q_EMIT changed();
    // The page's call gets its answer first; the page closes on the next turn.
    const QString value = token.toString();
    QTimer::singleShot(0, this, [this, value] { finish(value); });
    return true;
}

void SmsVerificationState::close() {
    if (!shown_)
        return;
    finish(QString());
}

// The first ending wins: shown_ is cleared before the signal, so a slot that calls close, or a
// finish still queued, emits nothing more.
void SmsVerificationState::finish(const QString& token) {
    if (!shown_)
        return;
    shown_ = false;
    Q_EMIT finished(token);
}

// Returns the token or throws ApiFailure with cancelledText. context must be an item that is in a
// window and has a QML engine; otherwise it throws before anything is created.
QCoro::Task<QString> showInAppSms(QObject* context, QString serverOrigin, Json challenge) {
    auto* item = qobject_cast<QQuickItem*>(context);
    QQmlEngine* engine = item ? qmlEngine(item) : nullptr;
    if (!item || !item->window() || !engine)
        throw ApiFailure(SmsVerificationState::cancelledText, 0);
    const ThemeState* theme = ThemeState::of(item);
    const QString brightness = theme && theme->dark() ? QStringLiteral("dark") : QStringLiteral("light");
    auto* proof = new SmsVerificationState(std::move(serverOrigin), std::move(challenge), brightness);
    QPointer<SmsVerificationState> guard(proof);

    // Has to come before the page is built, because the web engine inside it needs the shared
    // context.
    ensureWebShareContext();
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/CorvaneRidira/Auth/SmsVerificationPage.qml")));
    QObject* created = component.createWithInitialProperties(
        {{QStringLiteral("proof"), QVariant::fromValue(proof)}}, qmlContext(item));
    auto* page = qobject_cast<QQuickItem*>(created);
    // created may be null or an object that is not an item. proof has no parent yet, so both are
    // deleted by hand.
    if (!page) {
        for (const auto& e : component.errors())
            qWarning("%s", qPrintable(e.toString()));
        delete created;
        delete proof;
        throw ApiFailure(SmsVerificationState::cancelledText, 0);
    }
    // From here the page owns proof, and deleting the page deletes both.
    proof->setParent(page);
    QPointer<QQuickItem> pageGuard(page);
    // Full screen over everything the window shows, the sign-in page included.
    page->setParent(item->window()->contentItem());
    // The QObject parent set above governs lifetime, while the parent item puts the page on
    // screen; it needs both.
    page->setParentItem(item->window()->contentItem());
    page->setZ(10000);
    page->setProperty("anchorsToParent", true);
    // If the sign-in page goes away, the proof closes with an empty token, so the wait below ends.
    QObject::connect(item, &QObject::destroyed, proof, [proof] { proof->close(); });

    auto waiting = qCoro(proof, &SmsVerificationState::finished);
    const QString token = co_await waiting;
    // The page may have been deleted during the wait, hence the guards. deleteLater is used
    // because proof, a child of the page, may still be emitting finished.
    if (pageGuard) {
        if (guard)
            guard->detach();
        pageGuard->deleteLater();
    }
    // An accepted token has at least 100 characters, so empty can only mean that there was no
    // result.
    if (token.isEmpty())
        throw ApiFailure(SmsVerificationState::cancelledText, 0);
    co_return token;
}

} // namespace cr
