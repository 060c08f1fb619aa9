/*
 * Holds the state behind the application wizard: it loads the options, has a repository analysed,
 * lets one candidate be chosen and edited, and posts the create request. Analysis and creation go
 * through run(), which allows one action at a time, checks the account and turns an exception into
 * error_; load() does the same work for the first loading. Data moves in one direction: analysis()
 * fills analysis_, chooseCandidate() copies one candidate into source_ and the texts, and
 * buildRequest() checks these against what was analysed. Edits of texts, stages and environment
 * values clear reviewed_, without which creation() refuses. bump() announces a change after the
 * state is complete.
 */
#include "features/ridira/application_wizard.h"

#include "core/api/api_failure.h"
#include "core/api/api_query.h"
#include "core/api/presentation.h"
#include "core/json_read.h"
#include "kit/feedback.h"
#include "kit/json_js.h"
#include "kit/kit_values.h"
#include "navigation/app_context.h"
#include "navigation/overlay_links.h"
#include "navigation/overlay_links_qml.h"

#include <QRegularExpression>
#include <QUrl>

namespace cr {

using Json = nlohmann::ordered_json;

namespace {

const QString githubHost = QStringLiteral("github.com");

// A missing member gives a shared static null instead of a pointer, so lookups can be nested as in
// wizardAt(wizardAt(options_, "limits"), "deployments"). Otherwise the reference points into the
// given object and must not outlive it.
const Json& wizardAt(const Json& object, const char* key) {
    static const Json none;
    const Json* v = json::member(object, key);
    return v ? *v : none;
}

QString textAt(const Json& object, const char* key) {
    return json::text(object, key);
}

// A member that yields no boolean counts as false, so an absent flag such as "required" or
// "isSecret" is simply off.
bool wizardIsTrue(const Json& object, const char* key) {
    return json::boolean(object, key).value_or(false);
}

// One leading "./" and one trailing "/" removed, for comparing a scan root with a directory.
QString rootText(QString text) {
    // "./apps/web/" becomes "apps/web". The repository root compares equal in either spelling,
    // since both "./" and "/" end up as empty text.
    if (text.startsWith(QLatin1String("./")))
        text.remove(0, 2);
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// The pattern caps the text at six digits, so toInt() cannot overflow, and \z also refuses a
// trailing newline, which $ would let through. "080" gives 80, "70000" passes the pattern but
// fails the range, and empty text or " 80" gives none.
std::optional<int> portOf(const QString& value) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}\\z"));
    if (!digits.match(value).hasMatch())
        return std::nullopt;
    const int port = value.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

QString s(const Json& v) {
    return json::text(v);
}

std::string u(const QString& text) {
    return text.toStdString();
}

// The review's record view. The generic view shows only the keys of the kit's label table, which
// would hide most of what the review is for (repository, source, stages, environment keys); here
// every key is shown, under the table's label when it has one, within the same bounds.
const QHash<QString, QString>& reviewLabels() {
    static const QHash<QString, QString> labels{{QStringLiteral("repository"), QStringLiteral("Repository")},
                                                {QStringLiteral("source"), QStringLiteral("Source")},
                                                {QStringLiteral("stages"), QStringLiteral("Stages")},
                                                {QStringLiteral("environmentKeys"), QStringLiteral("Environment keys")}};
    return labels;
}

// The parent is the key under which the enclosing object or list stands. It is needed because "id"
// inside the stages would otherwise get the general label; after that the review's own table wins
// over the kit's, and a key known to neither is made readable with a capital first letter.
QString reviewLabel(const QString& key, const QString& parent) {
    if (parent == QLatin1String("stages") && key == QLatin1String("id"))
        return QStringLiteral("Stage");
    if (const QString own = reviewLabels().value(key); !own.isEmpty())
        return own;
    if (const QString known = resourceFieldLabel(key); !known.isEmpty())
        return known;
    QString words = readable(key);
    if (!words.isEmpty())
        words[0] = words[0].toUpper();
    return words;
}

// The root has depth 0 and a list counts as a level of its own: the stages list is at depth 1 and
// one stage at depth 2. Objects and lists at depth 5 or below are dropped.
constexpr int reviewDepth = 4;
constexpr std::size_t reviewListItems = 50;
constexpr qsizetype reviewTextLength = 1000;

// An empty object is skipped but an empty list is not, so a review without environment keys still
// shows that group with its empty text.
bool reviewSkipped(const Json& v) {
    return v.is_null() || v.is_discarded() || (v.is_object() && v.empty());
}

// Builds a tree of maps for the view by recursion. For lists and maps "text" is the message for
// having no items, while for a plain value it is the value itself.
QVariantMap reviewNode(const Json& v, int depth, const QString& parent) {
    const auto node = [](const char* kind, const char* text, QVariantList items = {}) {
        return QVariantMap{{QStringLiteral("kind"), QString::fromLatin1(kind)},
                           {QStringLiteral("text"), QString::fromUtf8(text)},
                           {QStringLiteral("items"), items}};
    };
    if (v.is_array()) {
        QVariantList items;
        std::size_t taken = 0;
        for (const Json& e : v) {
            // The count includes skipped elements, so the bound covers the first 50 elements of
            // the list, not 50 shown ones. With two nulls among them, at most 48 items appear.
            if (taken++ >= reviewListItems)
                break;
            // A list hands its own parent on unchanged, which is how an object inside "stages"
            // still learns that it is a stage.
            if (!reviewSkipped(e) && !((e.is_object() || e.is_array()) && depth + 1 > reviewDepth))
                items << reviewNode(e, depth + 1, parent);
        }
        return node("list", "Nothing here yet.", items);
    }
    if (v.is_object()) {
        QVariantList items;
        for (auto it = v.begin(); it != v.end(); ++it) {
            const Json& value = it.value();
            // A container that lies too deep is left out together with its label, so no heading
            // stands without content; plain values beside it are still shown.
            if (reviewSkipped(value) || ((value.is_object() || value.is_array()) && depth + 1 > reviewDepth))
                continue;
            const QString key = QString::fromStdString(it.key());
            QVariantMap item{{QStringLiteral("key"), key}, {QStringLiteral("label"), reviewLabel(key, parent)}};
            if (value.is_array() || value.is_object()) {
                item.insert(QStringLiteral("group"), true);
                item.insert(QStringLiteral("node"), reviewNode(value, depth + 1, key));
            } else {
                QString text = resourceDisplayValue(key, value, std::nullopt);
                // A value of 1200 characters is cut to its first 1000 plus an ellipsis, and one of
                // exactly 1000 stays whole.
                if (text.size() > reviewTextLength)
                    text = text.left(reviewTextLength) + QStringLiteral("\u2026");
                item.insert(QStringLiteral("group"), false);
                item.insert(QStringLiteral("value"), text);
            }
            items << item;
        }
        return node("map", "No summary available.", items);
    }
    QString text = json::text(v);
    if (text.size() > reviewTextLength)
        text = text.left(reviewTextLength) + QStringLiteral("\u2026");
    return QVariantMap{{QStringLiteral("kind"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

} // namespace

// These are the keys of the texts. The constructor inserts an empty entry for each, and setText()
// ignores a key that has no entry, so a new field must be added here before it can be edited.
const QStringList& ApplicationWizardState::keys() {
    static const QStringList list = {
        QStringLiteral("name"),           QStringLiteral("repository"),     QStringLiteral("branch"),
        QStringLiteral("runtimeCode"),    QStringLiteral("framework"),      QStringLiteral("baseDirectory"),
        QStringLiteral("publishDirectory"), QStringLiteral("installCommand"), QStringLiteral("buildCommand"),
        QStringLiteral("startCommand"),   QStringLiteral("port"),           QStringLiteral("overrideReason")};
    return list;
}

ApplicationWizardState::ApplicationWizardState(QObject* parent) : QObject(parent) {
    for (const QString& key : keys())
        texts_.insert(key, QString());
}

// For use from C++, where the scope and path are known at once, so loading starts here rather than
// in componentComplete().
ApplicationWizardState::ApplicationWizardState(ProviderScope* scope, QString applicationsPath, QObject* parent)
    : ApplicationWizardState(parent) {
    scope_ = scope;
    applicationsPath_ = std::move(applicationsPath);
    start();
}

ApplicationWizardState::~ApplicationWizardState() = default;

// QML calls this after the initial properties are set, so the path is in place before loading
// begins. A scope that was already given is kept.
void ApplicationWizardState::componentComplete() {
    if (!scope_)
        scope_ = AppContext::scopeOf(this);
    start();
}

void ApplicationWizardState::setApplicationsPath(const QString& path) {
    if (path == applicationsPath_)
        return;
    applicationsPath_ = path;
    bump();
}

// Runs once, whichever of its two callers comes first. The client's generation is noted here as
// the mark for the whole life of the wizard, and guard() compares every later answer with it.
void ApplicationWizardState::start() {
    if (started_)
        return;
    started_ = true;
    texts_[QStringLiteral("branch")] = QStringLiteral("main");
    texts_[QStringLiteral("baseDirectory")] = QStringLiteral("/");
    texts_[QStringLiteral("port")] = QStringLiteral("3000");
    if (scope_)
        epoch_ = scope_->read(apiClientProvider).generation();
    // The loading starts in a later turn, while busy is already set.
    QPointer<ApplicationWizardState> self(this);
    // Passing this as the context drops the queued call if the object is destroyed before that
    // turn comes.
    QMetaObject::invokeMethod(
        this, [self] { load(self); }, Qt::QueuedConnection);
}

void ApplicationWizardState::bump() {
    ++revision_;
    Q_EMIT changed();
}

// Throws once the client's generation differs from the one noted in start(): noted as 3 and now 4,
// the wizard refuses. It must be called again after a co_await and before a reply is stored,
// because the account can change while the request is under way.
void ApplicationWizardState::guard() const {
    if (!scope_ || scope_->read(apiClientProvider).generation() != epoch_)
        throw ApiFailure(wizardtext::accountChanged, 0);
}

// Static with a QPointer, since the object can be destroyed while a request is awaited; after each
// resumption self must be checked before it is touched. run() is no help here, as it returns at
// once while busy_ is set.
QCoro::Task<void> ApplicationWizardState::load(QPointer<ApplicationWizardState> self) {
    QString failure;
    bool failed = false;
    try {
        if (!self || !self->scope_)
            throw ApiFailure(wizardtext::accountChanged, 0);
        std::shared_ptr<ApiClient> client = self->scope_->readShared(apiClientProvider);
        const QString apps = self->applicationsPath_;
        // The client is held by a shared pointer and the path copied beforehand, so neither
        // depends on the wizard still existing during the awaits.
        ApiReply options = co_await client->request(QStringLiteral("GET"), apps + QStringLiteral("/options"));
        if (!self)
            co_return;
        if (!options.data.is_object())
            throw std::runtime_error("options are not a map");
        self->options_ = options.data;
        std::vector<Json> connections;
        try {
            ApiReply listed =
                co_await client->request(QStringLiteral("GET"), apps + QStringLiteral("/github-connections"));
            connections = records(listed.data);
        } catch (...) {
            // No connections: the public repository is the only choice.
        }
        if (!self)
            co_return;
        self->connections_ = std::move(connections);
        self->guard();
        // Production stages start enabled on "main". The other definitions get no record yet;
        // setStageEnabled() makes one when the stage is first switched.
        for (const Json& definition : records(wizardAt(self->options_, "deploymentStages")))
            if (wizardIsTrue(definition, "isProduction")) {
                StageRecord record;
                record.enabled = true;
                record.branch = QStringLiteral("main");
                self->stages_.emplace_back(textAt(definition, "id"), std::move(record));
            }
    } catch (...) {
        failed = true;
        failure = safeFailureText(std::current_exception());
    }
    if (!self)
        co_return;
    // loaded_ and busy_ are settled after a failure as well, so the wizard does not stay in its
    // loading state; error_ tells the two outcomes apart.
    if (failed)
        self->error_ = failure;
    self->busy_ = false;
    self->loaded_ = true;
    self->bump();
}

// Wraps an action with the busy flag and the error text. A call made while another action runs is
// dropped without a message. The action is taken by value so that it lives in the coroutine's
// frame for as long as it is awaited.
QCoro::Task<void> ApplicationWizardState::run(QPointer<ApplicationWizardState> self, Action action) {
    if (!self || self->busy_)
        co_return;
    self->busy_ = true;
    self->error_.clear();
    self->bump();
    QString failure;
    bool failed = false;
    try {
        self->guard();
        co_await action(self);
    } catch (...) {
        failed = true;
        failure = safeFailureText(std::current_exception());
    }
    // The failure text was kept in a local because the wizard may be gone by now, in which case
    // there is nowhere to show it.
    if (!self)
        co_return;
    if (failed)
        self->error_ = failure;
    self->busy_ = false;
    self->bump();
}

QCoro::Task<void> ApplicationWizardState::analyzeAsync(bool manual) {
    // The lambda is not a coroutine itself; it passes its arguments to analysis(), which copies
    // them into its own frame. A capture read after a suspension would depend on the lambda still
    // being alive.
    Action action = [manual](QPointer<ApplicationWizardState> self) { return analysis(self, manual); };
    return run(this, std::move(action));
}

QCoro::Task<void> ApplicationWizardState::analysis(QPointer<ApplicationWizardState> self, bool manual) {
    // An ordinary analysis forgets an earlier manual choice. analyzeManual() stores its choice
    // first and passes true so that it survives this point.
    if (!manual)
        self->manualOverride_.reset();
    const QString repository = self->value(QStringLiteral("repository"));
    const QString branch = self->value(QStringLiteral("branch"));
    const QUrl url(repository, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") ||
        url.host().compare(githubHost, Qt::CaseInsensitive) != 0 || branch.isEmpty())
        throw ApiFailure(wizardtext::badRepository, 0);
    Json body = Json::object();
    body["repository"] = u(repository);
    body["branch"] = u(branch);
    const QString connection = self->githubConnectionId_;
    if (!connection.isEmpty())
        body["githubConnectionId"] = u(connection);
    if (self->manualOverride_)
        body["manualOverride"] = *self->manualOverride_;
    std::shared_ptr<ApiClient> client = self->scope_->readShared(apiClientProvider);
    RequestOptions options;
    options.body = std::move(body);
    ApiReply reply;
    try {
        reply = co_await client->request(QStringLiteral("POST"),
                                         self->applicationsPath_ + QStringLiteral("/analyze-source"),
                                         std::move(options));
    } catch (...) {
        // A reply cut short by an account change says so.
        if (self)
            self->guard();
        // Reached when the account is unchanged, so the original error goes on to run(). If the
        // wizard is gone, run() catches it and ends quietly.
        throw;
    }
    if (!self)
        co_return;
    self->guard();
    if (!reply.data.is_object())
        throw std::runtime_error("analysis is not a map");
    // Stages follow the analysed branch until their own has been edited. After an analysis of
    // "develop", an untouched stage moves from "main" to "develop", while one set to "release" by
    // hand keeps it.
    for (auto& [id, record] : self->stages_)
        if (!record.branchEdited)
            record.branch = branch;
    // These are the values that were sent, not the current texts. setText() still works while
    // busy, so an edit made during the request shows up as a difference and buildRequest() refuses
    // it.
    self->analyzedRepository_ = repository;
    self->analyzedBranch_ = branch;
    self->analyzedConnectionId_ = connection;
    self->analysis_ = reply.data;
    // The chosen candidate belonged to the previous analysis, so one has to be chosen again.
    self->source_ = Json::object();
    self->reviewed_ = false;
    self->bump();
    Q_EMIT self->stepRequested(QStringLiteral("source"));
}

// Refusals here are written to error_ directly because no action is running yet. A known runtime,
// the accepted risk and a reason are all required; a reason of nine characters is refused and one
// of ten passes.
void ApplicationWizardState::analyzeManual() {
    if (busy_)
        return;
    const QString code = value(QStringLiteral("runtimeCode"));
    const Json* runtime = nullptr;
    const Json& runtimes = wizardAt(options_, "runtimes");
    // This copy must stay in scope until the fields below have been read, because runtime points
    // at one of its elements.
    std::vector<Json> list = records(runtimes);
    for (const Json& r : list)
        if (!code.isEmpty() && textAt(r, "code") == code) {
            runtime = &r;
            break;
        }
    const QString reason = value(QStringLiteral("overrideReason"));
    if (!runtime || !riskAccepted_ || reason.size() < 10) {
        error_ = wizardtext::manualRefused;
        bump();
        return;
    }
    Json manual = Json::object();
    manual["acceptedRisk"] = true;
    manual["reason"] = u(reason);
    manual["runtimeCode"] = u(textAt(*runtime, "code"));
    manual["stack"] = u(textAt(*runtime, "language"));
    const QString framework = value(QStringLiteral("framework"));
    if (!framework.isEmpty())
        manual["framework"] = u(framework);
    manualOverride_ = std::move(manual);
    // The task is dropped on purpose of the call being void: a QCoro task starts at once and
    // continues without its handle, and its outcome arrives through error_ and the signals.
    analyzeAsync(true);
}

// True when an analysis exists but found no candidate, unless the repository was classified as
// empty. Before the first analysis it is false, since analysis_ is still empty.
bool ApplicationWizardState::manualBlock() const {
    return !analysis_.empty() && records(wizardAt(analysis_, "candidates")).empty() &&
           textAt(wizardAt(analysis_, "classification"), "purpose") != QLatin1String("empty");
}

// Unchanged text returns early, so a field that writes back its own value neither clears the
// review nor causes another round of updates.
void ApplicationWizardState::setText(const QString& key, const QString& text) {
    if (!texts_.contains(key) || texts_.value(key) == text)
        return;
    texts_[key] = text;
    reviewed_ = false;
    bump();
}

void ApplicationWizardState::setReviewed(bool reviewed) {
    if (reviewed == reviewed_)
        return;
    reviewed_ = reviewed;
    bump();
}

void ApplicationWizardState::setRiskAccepted(bool accepted) {
    if (accepted == riskAccepted_)
        return;
    riskAccepted_ = accepted;
    bump();
}

void ApplicationWizardState::setDeploymentMethod(const QString& method) {
    deploymentMethod_ = method;
    reviewed_ = false;
    bump();
}

// Codes named by the candidate decide alone; only when it names none is a runtime's language
// compared with the candidate's stack. With one code named, another runtime of the same language
// is left out. A runtime without a status stays in, as just "inactive" is excluded, and the result
// keeps the order of the options.
std::vector<Json> ApplicationWizardState::compatibleRuntimes(const Json& candidate) const {
    std::vector<Json> out;
    const Json& compatibility = wizardAt(candidate, "runtimeCompatibility");
    const Json& codes = wizardAt(compatibility, "compatibleRuntimeVazaz");
    QStringList named;
    if (codes.is_array())
        for (const Json& c : codes)
            named << s(c);
    const QString stack = textAt(candidate, "stack");
    for (const Json& r : records(wizardAt(options_, "runtimes"))) {
        if (textAt(r, "status") == QLatin1String("inactive"))
            continue;
        if (!named.isEmpty() ? named.contains(textAt(r, "code")) : textAt(r, "language") == stack)
            out.push_back(r);
    }
    return out;
}

// The rows keep the order and number of the candidates, because choose() takes a row's index and
// looks it up in the same list again. Filtering or sorting here would make it pick the wrong one.
QVariantList ApplicationWizardState::candidateRows() const {
    QVariantList out;
    for (const Json& c : records(wizardAt(analysis_, "candidates"))) {
        QString title = textAt(c, "framework");
        if (title.isEmpty())
            title = textAt(c, "stack");
        if (title.isEmpty())
            title = QStringLiteral("Application");
        QString subtitle = textAt(c, "projectDirectory");
        if (subtitle.isEmpty())
            subtitle = QStringLiteral("/");
        out.append(QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("subtitle"), subtitle}});
    }
    return out;
}

void ApplicationWizardState::choose(int index) {
    if (busy_)
        return;
    const std::vector<Json> list = records(wizardAt(analysis_, "candidates"));
    if (index < 0 || size_t(index) >= list.size())
        return;
    chooseCandidate(list.at(size_t(index)));
}

// Replaces the texts that come from detection and leaves name, repository, branch and reason
// alone. It writes the map directly rather than through setText(), so there is a single change
// signal, sent before the step moves on.
void ApplicationWizardState::chooseCandidate(const Json& candidate) {
    source_ = candidate;
    reviewed_ = false;
    const Json& contract = wizardAt(candidate, "deploymentContract");
    const Json& commands = wizardAt(candidate, "commands");
    const auto orText = [](const QString& v, const QString& fallback) { return v.isEmpty() ? fallback : v; };
    texts_[QStringLiteral("framework")] = textAt(candidate, "framework");
    texts_[QStringLiteral("baseDirectory")] = orText(textAt(candidate, "projectDirectory"), QStringLiteral("/"));
    texts_[QStringLiteral("publishDirectory")] =
        orText(textAt(contract, "publishDirectory"), textAt(candidate, "publishDirectory"));
    texts_[QStringLiteral("installCommand")] = textAt(commands, "install");
    texts_[QStringLiteral("buildCommand")] = textAt(commands, "build");
    texts_[QStringLiteral("startCommand")] = textAt(commands, "start");
    // The fallback equals the one in detected(). If they differed, a port nobody touched would be
    // reported as an override and demand a reason.
    texts_[QStringLiteral("port")] = orText(textAt(contract, "port"), QStringLiteral("3000"));
    const std::vector<Json> runtimes = compatibleRuntimes(candidate);
    texts_[QStringLiteral("runtimeCode")] = runtimes.empty() ? QString() : textAt(runtimes.front(), "code");
    // Values typed for an earlier candidate and variables added by hand are discarded here.
    environment_.clear();
    // The candidate's own list takes precedence over the one of the whole analysis even when it is
    // empty; the two are not merged.
    const Json* own = json::member(candidate, "environmentKeys");
    for (const Json& key : records(own ? *own : wizardAt(analysis_, "environmentKeys")))
        environment_.push_back(EnvironmentRow{key, QString(), false});
    bump();
    Q_EMIT stepRequested(QStringLiteral("configure"));
}

// qjsEngine() gives null for an object that no QML engine knows, for example one built from C++,
// and the result is then undefined.
QJSValue ApplicationWizardState::classificationView() const {
    QJSEngine* engine = qjsEngine(this);
    if (!engine)
        return {};
    Json view = Json::object();
    view["classification"] = wizardAt(analysis_, "classification");
    view["evidence"] = wizardAt(analysis_, "evidence");
    return jsonToJs(*engine, view);
}

// Environment variables appear by key alone, so their values stay out of the review, and stages
// that are switched off are left out.
Json ApplicationWizardState::reviewData() const {
    Json view = Json::object();
    view["name"] = u(value(QStringLiteral("name")));
    view["repository"] = u(value(QStringLiteral("repository")));
    view["branch"] = u(value(QStringLiteral("branch")));
    view["runtime"] = u(value(QStringLiteral("runtimeCode")));
    view["source"] = source_;
    Json stages = Json::array();
    for (const auto& [id, record] : stages_)
        if (record.enabled)
            stages.push_back(Json::object({{"id", u(id)}, {"branch", u(record.branch)}}));
    view["stages"] = stages;
    Json keys = Json::array();
    for (const EnvironmentRow& row : environment_)
        keys.push_back(u(textAt(row.record, "key")));
    view["environmentKeys"] = keys;
    return view;
}

QVariantMap ApplicationWizardState::reviewNode() const {
    // The qualifier is needed because this member hides the free function of the same name.
    return cr::reviewNode(reviewData(), 0, QString());
}

// The full list demands the status "active", while the compatible one merely excludes "inactive",
// so a runtime without a status can appear in the second but not in the first.
QVariantList ApplicationWizardState::runtimeOptions(bool compatible) const {
    std::vector<Json> list;
    if (compatible)
        list = compatibleRuntimes(source_);
    else
        for (const Json& r : records(wizardAt(options_, "runtimes")))
            if (textAt(r, "status") == QLatin1String("active"))
                list.push_back(r);
    QVariantList out;
    for (const Json& r : list) {
        const QString code = textAt(r, "code");
        const QString name = textAt(r, "name");
        out.append(QVariantMap{{QStringLiteral("id"), code},
                               {QStringLiteral("label"), name.isEmpty() ? code : name},
                               {QStringLiteral("icon"), QStringLiteral("settings")}});
    }
    return out;
}

void ApplicationWizardState::pickRuntime(const QString& code) {
    if (code.isEmpty())
        return;
    texts_[QStringLiteral("runtimeCode")] = code;
    reviewed_ = false;
    bump();
}

// The first entry has an empty id, which stands for no connection; analysis() and buildRequest()
// then leave githubConnectionId out of the body.
QVariantList ApplicationWizardState::connectionOptions() const {
    QVariantList out{QVariantMap{{QStringLiteral("id"), QString()},
                                 {QStringLiteral("label"), QStringLiteral("Public repository")},
                                 {QStringLiteral("icon"), QStringLiteral("language")}}};
    for (const Json& c : connections_) {
        QString label = textAt(c, "accountLogin");
        if (label.isEmpty())
            label = textAt(c, "name");
        if (label.isEmpty())
            label = QStringLiteral("GitHub");
        out.append(QVariantMap{{QStringLiteral("id"), textAt(c, "id")},
                               {QStringLiteral("label"), label},
                               {QStringLiteral("icon"), QStringLiteral("person")}});
    }
    return out;
}

// What was found through the former connection no longer applies, so the analysis and the chosen
// candidate are both dropped and the repository must be analysed again.
void ApplicationWizardState::pickConnection(const QString& id) {
    githubConnectionId_ = id;
    analysis_ = Json::object();
    source_ = Json::object();
    bump();
}

// "missing" depends on the current error: empty required rows are marked only after a create was
// refused for that reason. Filling a row removes its mark at once, and the next action clears them
// all by clearing error_.
QVariantList ApplicationWizardState::environmentRows() const {
    QVariantList out;
    for (const EnvironmentRow& row : environment_) {
        const QString key = textAt(row.record, "key");
        const QString scope = textAt(row.record, "scope");
        out.append(QVariantMap{
            {QStringLiteral("key"), key},
            {QStringLiteral("label"),
             wizardIsTrue(row.record, "required") ? key + QStringLiteral(" *") : key},
            {QStringLiteral("secret"), wizardIsTrue(row.record, "isSecret")},
            {QStringLiteral("build"), scope == QLatin1String("both") || scope == QLatin1String("build")},
            {QStringLiteral("ack"), row.ack},
            {QStringLiteral("value"), row.value},
            {QStringLiteral("missing"), error_ == wizardtext::requiredEnvironment &&
                                            wizardIsTrue(row.record, "required") && row.value.isEmpty()}});
    }
    return out;
}

// Follows the same rule as the "missing" flag of environmentRows(), so the two must be changed
// together.
QStringList ApplicationWizardState::missingEnvironment() const {
    QStringList out;
    if (error_ != wizardtext::requiredEnvironment)
        return out;
    for (const EnvironmentRow& row : environment_)
        if (wizardIsTrue(row.record, "required") && row.value.isEmpty())
            out << textAt(row.record, "key");
    return out;
}

void ApplicationWizardState::setEnvironmentValue(int index, const QString& value) {
    if (index < 0 || size_t(index) >= environment_.size() || environment_[size_t(index)].value == value)
        return;
    environment_[size_t(index)].value = value;
    reviewed_ = false;
    bump();
}

void ApplicationWizardState::setEnvironmentAck(int index, bool ack) {
    if (index < 0 || size_t(index) >= environment_.size())
        return;
    environment_[size_t(index)].ack = ack;
    reviewed_ = false;
    bump();
}

// " db_url " is stored as "DB_URL", while "1KEY" and "A-B" are refused, as is a key that already
// has a row. The new row is secret, limited to the runtime and not marked required, so leaving it
// empty does not block creation.
bool ApplicationWizardState::addVariable(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Z_][A-Z0-9_]*\\z"));
    const QString key = name.trimmed().toUpper();
    if (!pattern.match(key).hasMatch())
        return false;
    for (const EnvironmentRow& row : environment_)
        if (textAt(row.record, "key") == key)
            return false;
    environment_.push_back(EnvironmentRow{
        Json::object({{"key", u(key)}, {"isSecret", true}, {"scope", "runtime"}}), QString(), false});
    bump();
    return true;
}

// The pointer leads into stages_, so it must not be kept across the addition of a stage.
ApplicationWizardState::StageRecord* ApplicationWizardState::stage(const QString& id) {
    for (auto& [key, record] : stages_)
        if (key == id)
            return &record;
    return nullptr;
}

// The definitions in the options set the rows and their order. One without a record is shown as
// disabled with an empty branch.
QVariantList ApplicationWizardState::stageRows() const {
    QVariantList out;
    for (const Json& d : records(wizardAt(options_, "deploymentStages"))) {
        const QString id = textAt(d, "id");
        const StageRecord* record = nullptr;
        for (const auto& [key, r] : stages_)
            if (key == id)
                record = &r;
        out.append(QVariantMap{{QStringLiteral("id"), id},
                               {QStringLiteral("name"), textAt(d, "name")},
                               {QStringLiteral("enabled"), record && record->enabled},
                               {QStringLiteral("branch"), record ? record->branch : QString()},
                               {QStringLiteral("auto"), record && record->autoDeploy}});
    }
    return out;
}

QString ApplicationWizardState::stageLinkId(const QString& id) {
    return overlaylinks::id(stageLinkPrefix + id);
}

QStringList ApplicationWizardState::stageFormLinks(const QString& location) const {
    const QString prefix = overlaylinks::id(stageLinkPrefix) + QLatin1Char('-');
    QStringList out;
    for (const PanelLink& link : OverlayLinkController::desired(location))
        if (link.id.startsWith(prefix) && !out.contains(link.id))
            out << link.id;
    return out;
}

// The link id is not taken apart; each enabled stage's link id is built anew and compared. A link
// to a disabled or unknown stage gives an empty map.
QVariantMap ApplicationWizardState::stageRowForLink(const QString& linkId) const {
    for (const QVariant& row : stageRows()) {
        const QVariantMap map = row.toMap();
        if (map.value(QStringLiteral("enabled")).toBool() &&
            stageLinkId(map.value(QStringLiteral("id")).toString()) == linkId)
            return map;
    }
    return {};
}

void ApplicationWizardState::dropStageRestore(QObject* context, const QString& linkId) {
    // An empty handler is no handler: the controller then gives the link up as unavailable.
    overlaylinks::registerHandler(OverlayLinksQml::controllerFor(context), linkId, {}, true);
}

// A first switch creates the record with the wizard's current branch. Switching off keeps the
// record, so the stage's branch and configuration are there again when it is switched back on.
void ApplicationWizardState::setStageEnabled(const QString& id, bool enabled) {
    StageRecord* record = stage(id);
    if (!record) {
        StageRecord made;
        made.branch = value(QStringLiteral("branch"));
        stages_.emplace_back(id, std::move(made));
        record = &stages_.back().second;
    }
    record->enabled = enabled;
    reviewed_ = false;
    bump();
}

void ApplicationWizardState::setStageBranch(const QString& id, const QString& branch) {
    StageRecord* record = stage(id);
    if (!record || record->branch == branch)
        return;
    record->branch = branch;
    // From here on analysis() leaves this stage's branch alone.
    record->branchEdited = true;
    reviewed_ = false;
    bump();
}

void ApplicationWizardState::setStageAuto(const QString& id, bool on) {
    if (StageRecord* record = stage(id)) {
        record->autoDeploy = on;
        reviewed_ = false;
        bump();
    }
}

// Serves both the create request and the start values of a stage's form, so the two agree on the
// shape. A record without a scope is sent as "runtime".
Json ApplicationWizardState::environmentEntries() const {
    Json list = Json::array();
    for (const EnvironmentRow& row : environment_) {
        QString scope = textAt(row.record, "scope");
        if (scope.isEmpty())
            scope = QStringLiteral("runtime");
        list.push_back(Json::object({{"key", u(textAt(row.record, "key"))},
                                     {"value", u(row.value)},
                                     {"isSecret", wizardIsTrue(row.record, "isSecret")},
                                     {"scope", u(scope)},
                                     {"buildExposureAcknowledged", row.ack}}));
    }
    return list;
}

// The saved configuration is laid over the shared environment key by key. Saved
// environmentVariables therefore replace the whole shared list; entries are not merged, and later
// edits of the shared values no longer reach that stage.
Json ApplicationWizardState::stageConfigurationJson(const QString& id) const {
    Json out = Json::object({{"environmentVariables", environmentEntries()}});
    for (const auto& [key, record] : stages_)
        if (key == id && record.configuration)
            for (auto it = record.configuration->begin(); it != record.configuration->end(); ++it)
                out[it.key()] = it.value();
    return out;
}

QJSValue ApplicationWizardState::stageConfiguration(const QString& id) const {
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonToJs(*engine, stageConfigurationJson(id)) : QJSValue();
}

// A stage without a record and a value that is not an object are ignored, so a bad value cannot
// wipe an earlier configuration.
void ApplicationWizardState::setStageConfigurationJson(const QString& id, Json configuration) {
    StageRecord* record = stage(id);
    if (!record || !configuration.is_object())
        return;
    record->configuration = std::move(configuration);
    reviewed_ = false;
    bump();
}

void ApplicationWizardState::setStageConfiguration(const QString& id, const QJSValue& configuration) {
    setStageConfigurationJson(id, jsToJson(configuration));
}

QJSValue ApplicationWizardState::options() const {
    QJSEngine* engine = qjsEngine(this);
    return engine ? jsonToJs(*engine, options_) : QJSValue();
}

// Pairs each field with what the analysis found. The words "None" and "Automatic" stand for
// nothing found, and overrides() sends them as original values.
std::vector<std::pair<QString, QString>> ApplicationWizardState::detected() const {
    const Json& commands = wizardAt(source_, "commands");
    const Json& contract = wizardAt(source_, "deploymentContract");
    const auto orWord = [](const QString& v, const char* word) { return v.isEmpty() ? QString::fromLatin1(word) : v; };
    QString port = textAt(contract, "port");
    return {{QStringLiteral("framework"), orWord(textAt(source_, "framework"), "None")},
            {QStringLiteral("baseDirectory"), orWord(textAt(source_, "projectDirectory"), "/")},
            {QStringLiteral("installCommand"), orWord(textAt(commands, "install"), "Automatic")},
            {QStringLiteral("buildCommand"), orWord(textAt(commands, "build"), "None")},
            {QStringLiteral("startCommand"), orWord(textAt(commands, "start"), "Automatic")},
            {QStringLiteral("port"), port.isEmpty() ? QStringLiteral("3000") : port},
            {QStringLiteral("publishDirectory"), orWord(textAt(contract, "publishDirectory"), "None")}};
}

// Empty text counts as keeping the detected value. With "3000" detected, typing "8080" gives one
// entry and clearing the field gives none; with no build command detected, typing "make" gives the
// original "None" and the new value "make".
Json ApplicationWizardState::overrides() const {
    Json list = Json::array();
    const QString reason = value(QStringLiteral("overrideReason"));
    for (const auto& [key, original] : detected()) {
        const QString typed = value(key);
        const QString current = typed.isEmpty() ? original : typed;
        if (current != original)
            list.push_back(Json::object({{"field", u(key)},
                                         {"originalValue", u(original)},
                                         {"overriddenValue", u(typed)},
                                         {"reason", u(reason)}}));
    }
    return list;
}

// Changes no state and throws at the first check that fails, so the order of the checks decides
// which message is shown when several things are wrong.
Json ApplicationWizardState::buildRequest() const {
    const QString repository = value(QStringLiteral("repository"));
    const QString branch = value(QStringLiteral("branch"));
    const QString runtimeCode = value(QStringLiteral("runtimeCode"));
    const QString framework = value(QStringLiteral("framework"));
    if (repository != analyzedRepository_ || branch != analyzedBranch_ ||
        githubConnectionId_ != analyzedConnectionId_)
        throw ApiFailure(wizardtext::repositoryChanged, 0);
    bool runtimeFits = false;
    // Checked again because pickRuntime() accepts any code that is not empty and the text can also
    // be set directly.
    for (const Json& r : compatibleRuntimes(source_))
        runtimeFits = runtimeFits || (!runtimeCode.isEmpty() && textAt(r, "code") == runtimeCode);
    if (!runtimeFits || value(QStringLiteral("name")).size() < 2)
        throw ApiFailure(wizardtext::nameAndRuntime, 0);
    // The manual analysis was made for one runtime and framework, so changing either afterwards
    // calls for a new one.
    if (manualOverride_ && (textAt(*manualOverride_, "runtimeCode") != runtimeCode ||
                            textAt(*manualOverride_, "framework") != framework))
        throw ApiFailure(wizardtext::manualChanged, 0);
    const std::optional<int> port = portOf(value(QStringLiteral("port")));
    if (!port)
        throw ApiFailure(wizardtext::badPort, 0);
    if (source_.empty())
        throw ApiFailure(wizardtext::noSource, 0);
    // An error can come from the repository's classification, the candidate's runtime
    // compatibility or a single check of its contract; any one of them stops the request.
    bool analysisError =
        textAt(wizardAt(analysis_, "classification"), "supportStatus") == QLatin1String("unsupported") ||
        textAt(wizardAt(source_, "runtimeCompatibility"), "status") == QLatin1String("unsupported");
    for (const Json& check : records(wizardAt(wizardAt(source_, "deploymentContract"), "checks")))
        analysisError = analysisError || textAt(check, "status") == QLatin1String("error");
    if (analysisError)
        throw ApiFailure(wizardtext::analysisErrors, 0);
    // Looks at the shared values alone: a value given only in a stage's own configuration does not
    // satisfy a required key.
    for (const EnvironmentRow& row : environment_)
        if (wizardIsTrue(row.record, "required") && row.value.isEmpty())
            throw ApiFailure(wizardtext::requiredEnvironment, 0);
    int enabled = 0;
    for (const auto& [id, record] : stages_)
        enabled += record.enabled ? 1 : 0;
    if (enabled < 1 || enabled > 4)
        throw ApiFailure(wizardtext::stageCount, 0);
    const Json overrideList = overrides();
    if (!overrideList.empty() && value(QStringLiteral("overrideReason")).size() < 10)
        throw ApiFailure(wizardtext::overrideReason, 0);

    Json body = Json::object();
    body["name"] = u(value(QStringLiteral("name")));
    body["repository"] = u(repository);
    body["branch"] = u(branch);
    if (!githubConnectionId_.isEmpty())
        body["githubConnectionId"] = u(githubConnectionId_);
    if (manualOverride_)
        body["manualSourceOverride"] = *manualOverride_;
    // The candidate is matched by its key when it has one, otherwise by directory, where
    // "./apps/web" and "apps/web/" count as equal. The scan, candidate and overrides are sent
    // together or not at all, and the first match wins.
    const Json& scan = wizardAt(analysis_, "detectionScan");
    if (scan.is_object()) {
        const QString key = textAt(source_, "sourceCandidateKey");
        for (const Json& c : records(wizardAt(scan, "candidates"))) {
            const bool match = !key.isEmpty() ? textAt(c, "candidateKey") == key
                                              : rootText(textAt(wizardAt(c, "paths"), "appRoot")) ==
                                                    rootText(textAt(source_, "projectDirectory"));
            if (match) {
                body["sourceScanId"] = wizardAt(scan, "id");
                body["sourceCandidateId"] = wizardAt(c, "id");
                body["sourceOverrides"] = overrideList;
                break;
            }
        }
    }
    body["runtimeCode"] = u(runtimeCode);
    body["framework"] = framework.isEmpty() ? Json(nullptr) : Json(u(framework));
    body["buildPack"] = textAt(source_, "stack") == QLatin1String("static") ? "static" : "nixpacks";
    body["environmentDefaultsReviewed"] = true;
    body["deploymentMethod"] = u(deploymentMethod_);
    body["autoRidiraEnabled"] = false;
    Json configuration = Json::object();
    configuration["baseDirectory"] = u(value(QStringLiteral("baseDirectory")));
    configuration["port"] = *port;
    configuration["environmentVariables"] = environmentEntries();
    // Empty fields are left out instead of being sent as empty text.
    for (const char* key : {"installCommand", "buildCommand", "startCommand", "publishDirectory"}) {
        const QString v = value(QString::fromLatin1(key));
        if (!v.isEmpty())
            configuration[key] = u(v);
    }
    // The same configuration goes to the top level here and into every enabled stage below.
    for (auto it = configuration.begin(); it != configuration.end(); ++it)
        body[it.key()] = it.value();
    // Without this limit switched on, each stage is sent with automatic deployment off, whatever
    // its own switch says.
    const bool autoAllowed =
        wizardIsTrue(wizardAt(wizardAt(options_, "limits"), "deployments"), "autoEnabled");
    // Takes the branch of the first enabled stage in the order the records were made. Under manual
    // promotion all stages use it: with "main" first and "develop" second, both are sent as
    // "main".
    QString promoted;
    for (const auto& [id, record] : stages_)
        if (record.enabled) {
            promoted = record.branch.trimmed();
            break;
        }
    const bool promotion = deploymentMethod_ == QLatin1String("manual_promotion");
    Json stages = Json::array();
    for (const auto& [id, record] : stages_) {
        if (!record.enabled)
            continue;
        Json entry = Json::object();
        entry["stageDefinitionId"] = u(id);
        entry["branch"] = u(promotion ? promoted : record.branch.trimmed());
        entry["autoRidiraEnabled"] = autoAllowed && record.autoDeploy;
        for (auto it = configuration.begin(); it != configuration.end(); ++it)
            entry[it.key()] = it.value();
        // Applied last so that the stage's own values win: with a shared port of 3000 and a saved
        // one of 8080, the entry carries 8080.
        if (record.configuration)
            for (auto it = record.configuration->begin(); it != record.configuration->end(); ++it)
                entry[it.key()] = it.value();
        stages.push_back(entry);
    }
    body["stages"] = stages;
    return body;
}

QCoro::Task<void> ApplicationWizardState::createAsync() {
    Action action = [](QPointer<ApplicationWizardState> self) { return creation(self); };
    return run(this, std::move(action));
}

QCoro::Task<void> ApplicationWizardState::creation(QPointer<ApplicationWizardState> self) {
    if (!self->reviewed_)
        throw ApiFailure(wizardtext::notReviewed, 0);
    RequestOptions options;
    // Built before the first await, so a failed check reaches run() without any request having
    // been sent.
    options.body = self->buildRequest();
    // Held apart from the wizard because either can be destroyed while the request is under way.
    // The queries can thus still be refreshed as long as the scope exists.
    QPointer<ProviderScope> scope = self->scope_;
    std::shared_ptr<ApiClient> client = scope->readShared(apiClientProvider);
    ApiReply reply;
    try {
        reply = co_await client->request(QStringLiteral("POST"), self->applicationsPath_, std::move(options));
    } catch (...) {
        if (self)
            self->guard();
        throw;
    }
    if (!self)
        co_return;
    self->guard();
    if (scope)
        invalidateApiQueries(*scope);
    // Invalidating the queries can run other code, which may have closed the wizard, so it is
    // checked once more.
    if (!self)
        co_return;
    if (scope)
        feedback(*scope, wizardtext::queued);
    // Sent with or without a QML engine; created() follows only when there is an engine to convert
    // the reply for.
    Q_EMIT self->createdData(reply.data);
    if (QJSEngine* engine = qjsEngine(self.data()))
        Q_EMIT self->created(jsonToJs(*engine, reply.data));
}

} // namespace cr
