#pragma once

// Watches a folder and everything below it: one inotify watch per folder, new folders are added as
// they appear, links are never followed. changed() fires once per event; ended() fires once when the
// watch cannot go on (no support, the folder went away, the system's watch limit), without an error.

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace cr {

class FolderWatch : public QObject {
    Q_OBJECT
public:
    explicit FolderWatch(QString folder, QObject* parent = nullptr);
    ~FolderWatch() override;

    QString folder() const { return folder_; }
    bool ended() const { return ended_; }
    // The number of folders watched now.
    int watchedFolders() const { return int(paths_.size()); }
    // How often the kernel's event queue overflowed (each time the whole tree is walked again).
    int overflows() const { return overflows_; }

Q_SIGNALS:
    void changed();
    void finished();
    // A walk that adds watches has completed (tests wait for it instead of sleeping).
    void settled();

private:
    struct Inotify;
    void readEvents();
    void walk(const QString& path);
    void forget(const QString& folder);
    void end();

    QString folder_;
    std::shared_ptr<Inotify> inotify_;
    QSocketNotifier* notifier_ = nullptr;
    QHash<int, QString> paths_; // watch descriptor -> folder
    int rootWatch_ = -1;
    int walking_ = 0;
    bool rescan_ = false;
    bool ended_ = false;
    int overflows_ = 0;
};

} // namespace cr
