#pragma once

// Address-kept sheets: the stack of open sheets lives in the `panels` query parameter of the
// current address, so an address reopens its sheets and closing a sheet updates the address.
//
// OverlayLinkController is plain C++ over three small seams: OverlayLocation (the router's
// address), OverlaySheetHost (the window's sheet layer and its frames) and OverlaySheet (one sheet
// route). The QML side (OverlayLinkHost, AppOverlayRoute, the QML OverlayLinks singleton) only
// implements those seams.

#include "core/async_mutex.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace cr {

using PanelArgs = QList<QPair<QString, QString>>;

// One sheet in the address: a link id with arguments (in their order).
struct PanelLink {
    QString id;
    PanelArgs args;

    nlohmann::ordered_json toJson() const;
    // The compact JSON text; two links are the same link when these are equal.
    QString jsonText() const;
    friend bool operator==(const PanelLink& a, const PanelLink& b) { return a.jsonText() == b.jsonText(); }
};

// The router's address as the sheets see it. go is a plain go (the current entry is replaced).
class OverlayLocation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QString current() const = 0;
    virtual void go(const QString& location) = 0;
Q_SIGNALS:
    void changed();
};

// Adapts any object with a `location` text property (with a notify signal) and an invokable
// `go(QString)`, which is what the router offers.
class PropertyOverlayLocation : public OverlayLocation {
    Q_OBJECT
public:
    explicit PropertyOverlayLocation(QObject* router, QObject* parent = nullptr);
    QString current() const override;
    void go(const QString& location) override;

private:
    QPointer<QObject> router_;
};

// What a sheet's result future resolves to; kept apart from the sheet so that a waiter survives
// the sheet object.
class SheetResultState : public QObject {
    Q_OBJECT
public:
    bool finished = false;
    std::optional<QVariant> result;
Q_SIGNALS:
    void done();
};

// One sheet route as the controller sees it.
class OverlaySheet : public QObject {
    Q_OBJECT
public:
    using ConfirmDismiss = std::function<QCoro::Task<bool>()>;

    explicit OverlaySheet(QObject* parent = nullptr);
    ~OverlaySheet() override;

    QString title() const { return title_; }
    void setTitle(const QString& title) { title_ = title; }
    QSet<QString> allowedParentDrawers() const { return allowedParentDrawers_; }
    void setAllowedParentDrawers(const QSet<QString>& ids) { allowedParentDrawers_ = ids; }
    bool hasConfirmDismiss() const { return bool(confirmDismiss_); }
    void setConfirmDismiss(ConfirmDismiss fn) { confirmDismiss_ = std::move(fn); }
    // True allows closing; a failing callback counts as a refusal.
    QCoro::Task<bool> confirmDismiss();

    // Pushed on the sheet layer and not yet popped or removed.
    bool active() const { return pushed_ && !state_->finished; }
    bool finished() const { return state_->finished; }
    void markPushed() { pushed_ = true; }
    // Completes the result once; later calls do nothing.
    void finish(std::optional<QVariant> result = std::nullopt);
    std::shared_ptr<SheetResultState> resultState() const { return state_; }
    QCoro::Task<std::optional<QVariant>> waitResult() const;

Q_SIGNALS:
    void finishedChanged();

private:
    QString title_;
    QSet<QString> allowedParentDrawers_;
    ConfirmDismiss confirmDismiss_;
    bool pushed_ = false;
    std::shared_ptr<SheetResultState> state_;
};

// The window's sheet layer (its root stack) and its frame clock.
class OverlaySheetHost {
public:
    virtual ~OverlaySheetHost() = default;
    virtual bool hostMounted() const = 0;
    // Puts the sheet on top of the layer; false when there is no layer.
    virtual bool pushSheet(OverlaySheet* sheet) = 0;
    // Takes the sheet off the layer; the sheet completes with none.
    virtual void removeSheet(OverlaySheet* sheet) = 0;
    // Calls back once after the next frame; does not itself ask for a frame.
    virtual void afterNextFrame(std::function<void()> callback) = 0;
    virtual void requestFrame() = 0;
    // The window's message area; nothing when it has none.
    virtual void showMessage(const QString& text, int durationMs) = 0;
};

class OverlayLinkController : public QObject {
    Q_OBJECT
public:
    using RestoreHandler = std::function<QCoro::Task<void>(PanelArgs)>;
    using ActionHandler = std::function<QCoro::Task<void>()>;

    static constexpr int maxPanelsLength = 8192;
    static constexpr int maxPanels = 8;
    static constexpr int maxAttempts = 6;
    static constexpr int messageDurationMs = 4000;
    static inline const char* unavailableMessage = "This linked panel is unavailable for the current record.";

    // The controller does not own location unless it is parented to it.
    explicit OverlayLinkController(OverlayLocation* location, QObject* parent = nullptr);
    ~OverlayLinkController() override;

    OverlayLocation* location() const { return location_; }

    // Opens a sheet under link (already in link-id form) and completes with its result, or none when
    // a sheet beneath refused to close, the context went away or there is no sheet layer.
    QCoro::Task<std::optional<QVariant>> open(QPointer<QObject> context, QPointer<OverlaySheet> sheet,
                                              PanelLink link);
    // Stores handler under scope and id; returns it.
    RestoreHandler registerHandler(const QString& scope, const QString& id, RestoreHandler handler);
    bool hasHandler(const QString& scope, const QString& id) const;
    // Runs handler unless the action of that key is running; true when it started.
    bool runAction(const QString& id, ActionHandler handler);
    bool actionRunning(const QString& id) const;

    // The router's veto: false when an open sheet that the navigation would close refuses.
    QCoro::Task<bool> allowNavigation(QString target);

    QList<PanelLink> desired() const;
    static QList<PanelLink> desired(const QString& address);
    void write(const QList<PanelLink>& links, const std::optional<QString>& restoreUri = std::nullopt);
    QString scope() const;
    static QString scopeFor(const QString& address);

    // The link ids of every open sheet, of every scope.
    QSet<QString> activePanelIds() const;
    QList<PanelLink> openLinks() const;

    void setHost(OverlaySheetHost* host);
    void clearHost(OverlaySheetHost* host);
    OverlaySheetHost* host() const { return host_; }
    void schedule();
    bool reconciling() const { return busy_; }
    int attemptsFor(const QString& scope, const QString& id) const;

private:
    struct OpenPanel {
        PanelLink link;
        QPointer<OverlaySheet> sheet;
        std::shared_ptr<SheetResultState> result;
        QString scope;
    };

    static QString keyOf(const QString& scope, const QString& id) { return scope + QLatin1Char(':') + id; }
    bool hostUsable() const { return host_ && host_->hostMounted(); }
    QList<PanelLink> linksOfScope(const QString& scope) const;
    QCoro::Task<std::shared_ptr<SheetResultState>> openLocked(QPointer<QObject> context,
                                                              QPointer<OverlaySheet> sheet, PanelLink link,
                                                              bool restoration, QString scope);
    void onSheetFinished(const std::shared_ptr<SheetResultState>& state, const QString& scope);
    QCoro::Task<void> reconcile();
    QCoro::Task<void> runActionTask(QString key, ActionHandler handler);

    QPointer<OverlayLocation> location_;
    QHash<QString, RestoreHandler> handlers_;
    QSet<QString> running_;
    AsyncMutex lock_;
    QList<OpenPanel> open_;
    std::optional<PanelLink> restoring_;
    bool busy_ = false;
    bool scheduled_ = false;
    QHash<QString, int> attempts_;
    OverlaySheetHost* host_ = nullptr;
};

// Static entry points; a null controller means "no router above": sheets still open (through the
// fallback list) but are never kept in an address.
namespace overlaylinks {

// The label lower-cased, runs of other characters than a-z and 0-9 made one "-", and one leading
// and one trailing "-" removed.
QString id(const QString& label);

// The controller of a router, created on first use and living as long as the router.
OverlayLinkController* forRouter(QObject* router);

QCoro::Task<std::optional<QVariant>> open(OverlayLinkController* controller, OverlaySheetHost* host,
                                          QPointer<QObject> context, QPointer<OverlaySheet> sheet,
                                          PanelArgs args, std::optional<QString> linkId);
void registerHandler(OverlayLinkController* controller, const QString& label,
                     OverlayLinkController::RestoreHandler handler, bool rawId = false);
// Registers a restore handler that runs handler, and returns the single-flight press callback.
std::function<void()> action(OverlayLinkController* controller, const QString& label,
                             OverlayLinkController::ActionHandler handler,
                             const std::optional<QString>& linkId = std::nullopt);
QSet<QString> activePanelIds(OverlayLinkController* controller);

// Opening without a router: the sheets of one static list, never written to an address.
QCoro::Task<std::optional<QVariant>> openFallback(OverlaySheetHost* host, QPointer<QObject> context,
                                                  QPointer<OverlaySheet> sheet, PanelLink link);
QSet<QString> fallbackPanelIds();

} // namespace overlaylinks

} // namespace cr
