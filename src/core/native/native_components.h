#pragma once

// The machine-facing components the module calls. The host registers the real ones by name, in a
// fixed order; tests register fakes. Each interface is the least the module needs of it.

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace cr {

// A broadcast stream of links. Links pushed before anyone listens are kept and handed to the first
// listener, so the link a program was started with is not lost.
class LinkStream : public QObject {
    Q_OBJECT
public:
    explicit LinkStream(QObject* parent = nullptr) : QObject(parent) {}
    void push(const QUrl& link);
    // Connects a receiver and replays what arrived before the first one.
    QMetaObject::Connection listen(QObject* context, std::function<void(const QUrl&)> onLink);
Q_SIGNALS:
    void linkArrived(const QUrl& link);

private:
    QList<QUrl> buffered_;
    bool listened_ = false;
};

class AppLinksComponent : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // True when this start was handed to a running instance of the program.
    virtual bool handOver() = 0;
    virtual LinkStream* incomingLinks() = 0;
};

// The operating system's secure credential store. Values are text; keys are ours.
class SecureStorage : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
    // Every entry whose key begins with prefix, as (key, value) pairs.
    virtual QCoro::Task<QList<QPair<QString, QString>>> readAll(QString prefix) = 0;
};

struct FileFilter {
    QString name;
    QStringList patterns;
};

class FileSelector : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // None when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString title) = 0;
    virtual QCoro::Task<QStringList> openFiles(QString title, QList<FileFilter> filters, bool multiple) = 0;
    virtual QCoro::Task<std::optional<QString>> saveLocation(QString title, QString suggestedName) = 0;
};

class EmbeddedWebViewComponent : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool available() const = 0;
};

class ScreenInformation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QRect availableGeometry() const = 0;
    virtual qreal devicePixelRatio() const = 0;
};

class UrlLauncher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool launch(const QUrl& url) = 0;
};

struct WindowOptions {
    bool titleBarHidden = true;
    QSize size{1280, 800};
    QSize minimumSize{800, 600};
    QString title = QStringLiteral("Corvane Ridira");
};

class WindowManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void ensureInitialized() = 0;
    // Applies the options and completes once the window can be shown.
    virtual QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void close() = 0;
    virtual bool isMaximized() const = 0;
    virtual void startDragging() = 0;
    // Resizes from an edge or corner of the frameless window, as the pointer moves.
    virtual void startResizing(Qt::Edges edges) = 0;
Q_SIGNALS:
    void maximizedChanged(bool maximized);
};

namespace component {
inline const QString appLinks = QStringLiteral("app_links");
inline const QString fileSelector = QStringLiteral("file_selector");
inline const QString embeddedWebView = QStringLiteral("embedded_web_view");
inline const QString secureStorage = QStringLiteral("secure_storage");
inline const QString screenInformation = QStringLiteral("screen_information");
inline const QString urlLauncher = QStringLiteral("url_launcher");
inline const QString windowManager = QStringLiteral("window_manager");
// The order in which the host registers them in a windowed process.
inline const QStringList windowedOrder{appLinks,          fileSelector, embeddedWebView, secureStorage,
                                       screenInformation, urlLauncher,  windowManager};
} // namespace component

// The components of this process by name, in registration order. It does not own them.
class NativeComponents {
public:
    void registerComponent(const QString& name, QObject* component);
    QStringList names() const;
    QObject* get(const QString& name) const;
    template <class T> T* as(const QString& name) const { return qobject_cast<T*>(get(name)); }

    AppLinksComponent* appLinks() const { return as<AppLinksComponent>(component::appLinks); }
    SecureStorage* secureStorage() const { return as<SecureStorage>(component::secureStorage); }
    FileSelector* fileSelector() const { return as<FileSelector>(component::fileSelector); }
    WindowManager* windowManager() const { return as<WindowManager>(component::windowManager); }
    UrlLauncher* urlLauncher() const { return as<UrlLauncher>(component::urlLauncher); }
    ScreenInformation* screenInformation() const { return as<ScreenInformation>(component::screenInformation); }

private:
    std::vector<std::pair<QString, QObject*>> entries_;
};

} // namespace cr
