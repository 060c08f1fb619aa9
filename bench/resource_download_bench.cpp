// The "Download backup" of a resource against the local service on loopback, the service in a
// child process so the memory printed is the client's alone: a 1 GiB artifact (by default) streamed
// into a new file of a folder, beside a plain read of the same bytes over the same loopback (the
// client's stream, discarded) and curl fetching the same address into a file of the same folder.
// Prints throughput and the client's peak resident memory against its resident memory before the
// download, and checks that
// the bytes arrive whole, that a second download into the folder that now holds the name is
// refused before anything is fetched and leaves that file untouched, and that a download broken
// off mid-way (the service killed) leaves no file under its name and no partial file.
// The interruption needs an artifact larger than the loopback buffers hold (64 MiB and more).
//   resource_download_bench [--mib N] [--rounds N]

#include "area_applications.h"
#include "area_auth.h"
#include "core/api/api_client.h"
#include "core/native/native_components.h"
#include "core/providers.h"
#include "core/session/secure_storage_factory.h"
#include "core/startup_providers.h"
#include "dev_service.h"
#include "features/ridira/application_editors.h"
#include "kit/feedback.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

using namespace cr;

namespace resource_download_bench_ns {

const QString backupPath = QStringLiteral("/api/v1/workspaces/1001/applications/app_web/backups/bk_1/download");
const QString backupName = QStringLiteral("backup-bk_1.tar.gz");

// Always the same folder; no dialog.
class FixedFolder : public FileSelector {
    Q_OBJECT
public:
    QString folder;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override {
        // A copy: GCC 12 moves a member named in co_return.
        std::optional<QString> chosen = folder;
        co_return chosen;
    }
    QCoro::Task<QStringList> openFiles(QString, QList<FileFilter>, bool) override { co_return QStringList(); }
    QCoro::Task<std::optional<QString>> saveLocation(QString, QString) override { co_return std::nullopt; }
};

template <class T> void finish(QCoro::Task<T>&& task) {
    bool done = false;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
        }
        done = true;
        loop.quit();
    };
    auto t = runner();
    if (!done)
        loop.exec();
}

void line(const char* name, double value, const char* unit) {
    std::printf("%s: %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

// A field of /proc/<pid>/status in MiB (VmRSS: now, VmHWM: peak since the last reset).
double statusMiB(const QString& pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& row : status.readAll().split('\n'))
        if (row.startsWith(field))
            return row.mid(int(std::strlen(field)) + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Starts a new peak for VmHWM; false where the kernel does not allow it.
bool resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// True when the file holds exactly the artifact's bytes.
bool holdsArtifact(const QString& path, qint64 length) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != length)
        return false;
    const qint64 block = 1 << 20;
    QByteArray pattern(block + 23, Qt::Uninitialized);
    for (qint64 i = 0; i < pattern.size(); ++i)
        pattern[i] = devservice::ApplicationsArea::artifactByte(i);
    for (qint64 offset = 0; offset < length;) {
        const QByteArray chunk = file.read(block);
        if (chunk.isEmpty() || std::memcmp(chunk.constData(), pattern.constData() + offset % 23, size_t(chunk.size())) != 0)
            return false;
        offset += chunk.size();
    }
    return true;
}

// The service alone: prints its origin and a signed-in session as one JSON line and serves until
// its input closes (or it is killed).
int serve(int argc, char** argv, const QString& dataDir, qint64 bytes) {
    QCoreApplication app(argc, argv);
    devservice::DevService service(dataDir);
    if (!service.listen(QHostAddress::LocalHost, 0))
        return 1;
    devservice::applicationsArea(service).artifactBytes = bytes;
    auto& auth = devservice::authState(service);
    const devservice::AuthSession session = auth.seedSession(QStringLiteral("bench-user"));
    devservice::Json hello = devservice::Json::object();
    hello["origin"] = service.origin().toStdString();
    hello["data"] = auth.signInData(session);
    hello["misc"] = auth.signInMisc(session);
    std::printf("%s\n", hello.dump().c_str());
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return app.exec();
}

} // namespace resource_download_bench_ns

using namespace resource_download_bench_ns;

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argc, argv, QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/cr-bench-XXXXXX"));
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(var));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(var, dir.toLocal8Bit());
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-ridira"));
    qint64 mib = 1024;
    int rounds = 5;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--mib"))
            mib = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    const qint64 length = mib * 1024 * 1024;

    // The service's data in memory-backed storage where there is some, off the client's disk.
    QTemporaryDir serviceData(QDir(QStringLiteral("/dev/shm")).exists()
                                  ? QStringLiteral("/dev/shm/cr-bench-service-XXXXXX")
                                  : home.filePath(QStringLiteral("service-XXXXXX")));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--serve"), serviceData.path(), QString::number(length)});
    if (!child.waitForStarted() || !child.waitForReadyRead(30000) || !child.canReadLine()) {
        std::fprintf(stderr, "the service process did not start\n");
        return 1;
    }
    const QByteArray hello = child.readLine();
    const devservice::Json j = devservice::Json::parse(hello.constData(), hello.constData() + hello.size());
    const QString origin = QString::fromStdString(j["origin"].get<std::string>());
    const QString servicePid = QString::number(child.processId());

    int code = 0;
    {
        auto* storage = new MemorySecureStorage();
        auto client = makeShared<ApiClient>(storage);
        storage->setParent(client.get());
        client->configure(origin);
        finish(client->accept(ApiReply{j["data"], j["misc"]}));
        auto notices = makeShared<FeedbackQueue>([](std::chrono::milliseconds, std::function<void()>) {});
        FixedFolder folders;
        NativeComponents components;
        components.registerComponent(component::fileSelector, &folders);
        ProviderScope scope(std::vector<ProviderOverride>{apiClientProvider.overrideWith(client),
                                                          feedbackProvider.overrideWith(notices),
                                                          nativeComponentsProvider.overrideWithValue({&components})});

        const QString self = QString::number(QCoreApplication::applicationPid());
        const double before = statusMiB(self, "VmRSS:");
        const bool peaks = resetPeak();

        // The baseline: the same bytes over the same loopback, read and dropped.
        qint64 plainBytes = 0;
        auto plainRead = [](std::shared_ptr<ApiClient> api, qint64* bytes) -> QCoro::Task<void> {
            auto chunks = api->downloadStream(backupPath);
            QCORO_FOREACH(const QByteArray& chunk, chunks) {
                *bytes += chunk.size();
            }
        };
        QElapsedTimer timer;
        timer.start();
        finish(plainRead(client, &plainBytes));
        const double plainSeconds = timer.nsecsElapsed() / 1e9;
        const double plainPeak = peaks ? statusMiB(self, "VmHWM:") : -1;

        // The download, into a new file of the folder.
        const QString folder = home.filePath(QStringLiteral("downloads"));
        QDir().mkpath(folder);
        folders.folder = folder;
        const QString saved = QDir(folder).filePath(backupName);
        ResourceDownloadState download;
        download.attach(&scope, backupPath, backupName);
        // Waits in an event loop as the app does (a loop of processEvents with a time spins a core
        // beside the download: it returns at once when nothing is pending).
        const auto waitIdle = [&] {
            QEventLoop loop;
            QObject::connect(&download, &ResourceDownloadState::changed, &loop, [&] {
                if (!download.busy())
                    loop.quit();
            });
            if (download.busy())
                loop.exec();
        };
        // curl fetching the same address into a file of the same folder, with the client's token.
        const QString token = QString::fromStdString(j["misc"]["accessToken"].get<std::string>());
        const auto curlRun = [&](int round) -> double {
            const QString target = QDir(folder).filePath(QStringLiteral("curl-%1.bin").arg(round));
            QProcess curl;
            curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QElapsedTimer t;
            t.start();
            curl.start(QStringLiteral("curl"),
                       {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-o"), target,
                        QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + token,
                        origin + backupPath});
            const bool ok = curl.waitForFinished(-1) && curl.exitStatus() == QProcess::NormalExit &&
                            curl.exitCode() == 0 && QFileInfo(target).size() == length;
            const double seconds = t.nsecsElapsed() / 1e9;
            QFile::remove(target);
            return ok ? seconds : -1;
        };
        // In turns (curl, download, curl, download, ...), the medians: the page cache that a
        // written gigabyte fills and the disk's write-back make one run of either swing by half.
        std::vector<double> curlTimes;
        std::vector<double> downloadTimes;
        double downloadPeak = -1;
        for (int round = 0; round < rounds; ++round) {
            if (const double seconds = curlRun(round); seconds > 0)
                curlTimes.push_back(seconds);
            if (round > 0 && !(download.error().isEmpty() && QFile::remove(saved)))
                break;
            resetPeak();
            timer.restart();
            download.start();
            waitIdle();
            downloadTimes.push_back(timer.nsecsElapsed() / 1e9);
            if (peaks)
                downloadPeak = std::max(downloadPeak, statusMiB(self, "VmHWM:"));
        }
        const auto print = [](const char* what, const std::vector<double>& times) {
            std::printf("%s, seconds of each round:", what);
            for (const double t : times)
                std::printf(" %.3f", t);
            std::printf("\n");
        };
        print("curl", curlTimes);
        print("download", downloadTimes);
        const double curlSeconds = median(curlTimes);
        const double downloadSeconds = median(downloadTimes);
        const bool downloaded = download.error().isEmpty() && download.savedPath() == saved;
        const bool whole = downloaded && holdsArtifact(saved, length);
        if (!download.error().isEmpty())
            std::fprintf(stderr, "download failed: %s\n", qPrintable(download.error()));

        // Again into the same folder: the writer refuses the name before the stream starts, and the
        // file stays as it was.
        const QDateTime savedTime = QFileInfo(saved).lastModified();
        download.start();
        waitIdle();
        const bool refused = !download.error().isEmpty() && download.received() == 0;
        const bool untouched = QFileInfo(saved).size() == length &&
                               QFileInfo(saved).lastModified() == savedTime &&
                               QDir(folder).entryList(QDir::Files | QDir::Hidden) == QStringList{backupName};

        // The interruption goes into a folder of its own.
        const QString other = home.filePath(QStringLiteral("downloads-interrupted"));
        QDir().mkpath(other);
        folders.folder = other;

        // Broken off mid-way: the service is killed once a quarter of the artifact has arrived.
        const double servicePeak = statusMiB(servicePid, "VmHWM:");
        const QStringList namesBefore = QDir(other).entryList(QDir::Files | QDir::Hidden);
        bool killed = false;
        QObject::connect(&download, &ResourceDownloadState::progressChanged, &app, [&] {
            if (!killed && download.received() > double(length / 4)) {
                killed = true;
                child.kill();
            }
        });
        download.start();
        waitIdle();
        const QStringList namesAfter = QDir(other).entryList(QDir::Files | QDir::Hidden);
        std::printf("interrupted download: %s after %.1f MiB: %s\n", killed ? "service killed" : "service not killed",
                    download.received() / (1024.0 * 1024.0), qPrintable(download.error()));
        const bool interruptedClean = killed && !download.error().isEmpty() && namesAfter == namesBefore;
        const bool existingKept = QFileInfo(saved).size() == length;

        const double total = double(length) / (1024.0 * 1024.0);
        line("artifact", total, "MiB");
        line("plain read baseline (same bytes, same loopback, dropped)", double(plainBytes) / (1024.0 * 1024.0) / plainSeconds, "MiB/s");
        line("download into a new file (flushed), median", total / downloadSeconds, "MiB/s");
        line("download / plain read throughput", plainSeconds / downloadSeconds, "ratio");
        if (curlSeconds > 0) {
            line("curl into a file of the same folder, median", total / curlSeconds, "MiB/s");
            std::printf("download / curl on the same address: %.3f ratio (goal >= 0.9: %s)\n",
                        curlSeconds / downloadSeconds,
                        curlSeconds / downloadSeconds >= 0.9 ? "met" : "missed");
        } else {
            std::printf("curl baseline: not run (curl missing or failed)\n");
        }
        line("client resident memory before", before, "MiB");
        if (peaks) {
            line("client peak resident memory, plain read", plainPeak, "MiB");
            line("client peak resident memory, download", downloadPeak, "MiB");
            line("download peak - resident before", downloadPeak - before, "MiB");
            line("download peak / resident before", downloadPeak / before, "ratio");
        } else {
            std::printf("peak resident memory per phase: not available (no /proc/self/clear_refs)\n");
        }
        line("peak resident memory of the service process", servicePeak, "MiB");
        line("downloaded under its own name", downloaded ? 1 : 0, "bool");
        line("second download refused before fetching, file untouched",
             refused && untouched && existingKept ? 1 : 0, "bool");
        line("downloaded bytes equal the artifact", whole ? 1 : 0, "bool");
        line("interrupted download left no file and no partial", interruptedClean ? 1 : 0, "bool");
        if (!refused || !untouched || !existingKept || !downloaded || !whole || !interruptedClean) {
            std::fprintf(stderr, "a check failed; folder after the interruption: %s\n",
                         qPrintable(namesAfter.join(QStringLiteral(", "))));
            code = 1;
        }
        client->close();
    }
    if (child.state() != QProcess::NotRunning) {
        child.closeWriteChannel();
        child.waitForFinished(30000);
    }
    return code;
}

#include "resource_download_bench.moc"
