#pragma once

// The host's implementations of the native components the module calls.

#include "core/native/native_components.h"

#include <QDBusMessage>
#include <QHash>
#include <QPointer>
#include <QStringList>

class QQuickView;

namespace cr::host {

class QuickWindowManager : public WindowManager {
    Q_OBJECT
public:
    explicit QuickWindowManager(QQuickView* view, QObject* parent = nullptr);
    void ensureInitialized() override {}
    QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) override;
    void show() override;
    void focus() override;
    void minimize() override;
    void maximize() override;
    void unmaximize() override;
    void close() override;
    bool isMaximized() const override;
    void startDragging() override;
    void startResizing(Qt::Edges edges) override;

private:
    QPointer<QQuickView> view_;
    bool showPending_ = false;
    bool focusPending_ = false;
};

class DesktopUrlLauncher : public UrlLauncher {
    Q_OBJECT
public:
    using UrlLauncher::UrlLauncher;
    bool launch(const QUrl& url) override;
};

class GuiScreenInformation : public ScreenInformation {
    Q_OBJECT
public:
    using ScreenInformation::ScreenInformation;
    QRect availableGeometry() const override;
    qreal devicePixelRatio() const override;
};

class WebEngineViewComponent : public EmbeddedWebViewComponent {
    Q_OBJECT
public:
    using EmbeddedWebViewComponent::EmbeddedWebViewComponent;
    bool available() const override { return true; }
};

// Qt Quick's own file and folder dialogs, drawn inside the window: what a desktop without a
// portal gets. Qt 6.4's own file dialog chooses one file at a time.
class QuickFileDialogs : public QObject {
    Q_OBJECT
public:
    enum class Mode { OpenFile, OpenFiles, SaveFile, Folder };
    explicit QuickFileDialogs(QQuickView* view, QObject* parent = nullptr);
    // The chosen local paths; none when the user cancelled.
    QCoro::Task<std::optional<QStringList>> ask(Mode mode, QString title, QList<FileFilter> filters,
                                                QString suggestedName);

Q_SIGNALS:
    void opened(QObject* dialog);
    void finished(QObject* dialog);

private Q_SLOTS:
    void dialogAnswered();

private:
    QPointer<QQuickView> view_;
};

// Native file dialogs through the desktop portal (org.freedesktop.portal.FileChooser); when no
// portal answers, Qt Quick's own dialogs (when given) take over.
class PortalFileSelector : public FileSelector {
    Q_OBJECT
public:
    explicit PortalFileSelector(QuickFileDialogs* fallback = nullptr, QObject* parent = nullptr)
        : FileSelector(parent), fallback_(fallback) {}
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override;
    QCoro::Task<QStringList> openFiles(QString title, QList<FileFilter> filters, bool multiple) override;
    QCoro::Task<std::optional<QString>> saveLocation(QString title, QString suggestedName) override;

Q_SIGNALS:
    void portalAnswered(const QString& requestPath);

private Q_SLOTS:
    void portalResponse(const QDBusMessage& message);

private:
    struct PortalAnswer {
        bool reached = false; // false: no portal answered the call
        QString unreachedDetail;
        uint response = 2;
        QStringList uris;
    };
    static PortalAnswer unreached(const QString& detail);
    // One FileChooser call (OpenFile or SaveFile) and the user's answer to it.
    QCoro::Task<PortalAnswer> askPortal(QString method, QString title, QVariantMap options);

    QPointer<QuickFileDialogs> fallback_;
    QHash<QString, PortalAnswer> answers_; // request object path -> its answer
};

} // namespace cr::host
