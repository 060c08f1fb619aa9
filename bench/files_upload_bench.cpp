// Measures the file manager's upload of one large file against the local service on loopback (the
// service on a thread of its own in this process, keeping bodies on disk): the page's upload with
// its progress reports, beside the baseline of the same PUT through the client with a plain file
// as the body (the backup engine's road). Reports both times, their ratio, and the growth of the
// process's peak memory during the page's upload, which must stay far below the file's size.
//   files_upload_bench [--mib M]   (default 1024)

#include "area_auth.h"
#include "area_storage.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "core/startup_providers.h"
#include "dev_service.h"
#include "features/files/live_files_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <sys/resource.h>

using namespace cr;

namespace {

// Runs a coroutine to its end from plain code and hands back its value or rethrows its exception.
// The locals are captured by reference, which holds because the function does not return until the
// runner has finished.
template <class T> T finish(QCoro::Task<T>&& task) {
    bool done = false;
    std::exception_ptr error;
    std::optional<T> result;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            // An exception is kept here rather than let through, so that done is still set and the
            // loop still quits; it is rethrown in the caller's context below.
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto t = runner();
    // The runner starts at once and may finish before this point without suspending. Its quit()
    // then came before exec() and would have no effect, so entering the loop would wait forever.
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return *result;
}

// A std::optional<void> cannot exist, so the task is wrapped in one that returns a bool. The
// wrapper takes the task by value, which keeps it alive in the coroutine's own frame, and
// exceptions still reach the caller through finish.
void finishVoid(QCoro::Task<void>&& task) {
    auto wrapped = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    finish(wrapped(std::move(task)));
}

void line(const char* name, double value, const char* unit) {
    std::printf("%s: %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

double peakMiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, so a difference of
    // two readings shows only growth beyond the earlier peak.
    return usage.ru_maxrss / 1024.0;
}

void writeFile(const QString& path, qint64 size) {
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The xorshift state must not be zero, or it would stay zero. A fixed start gives the same
    // bytes in each run.
    quint64 x = 88172645463325252ull;
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    for (qint64 done = 0; done < size;) {
        const qint64 n = std::min<qint64>(block.size(), size - done);
        auto* words = reinterpret_cast<quint64*>(block.data());
        // Rounds up to whole words: for n = 13 it fills 2 words (16 bytes) and 13 are written. The
        // block's size is a multiple of 8, so this never runs past its end.
        for (qint64 i = 0; i < (n + 7) / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        out.write(block.constData(), n);
        done += n;
    }
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/cr-bench-XXXXXX"));
    // Set before the application object exists, so that settings, cache and data paths resolve
    // inside the temporary directory and not in the user's home.
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(var));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(var, dir.toLocal8Bit());
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-ridira"));
    qint64 mib = 1024;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--mib"))
            mib = args[i + 1].toLongLong();
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    // mib is 64-bit, so the product is too: 1024 MiB gives 1073741824 bytes.
    const qint64 size = mib * 1024 * 1024;

    QThread serviceThread;
    QTemporaryDir serviceData(home.filePath(QStringLiteral("service-XXXXXX")));
    auto* service = new devservice::DevService(serviceData.path());
    service->moveToThread(&serviceThread);
    serviceThread.start();
    devservice::Json signInData, signInMisc;
    // Runs on the service's thread while this one waits, so the captured locals are filled, and
    // the port chosen by the system is known, before origin() is read below.
    QMetaObject::invokeMethod(
        service,
        [&] {
            service->listen(QHostAddress::LocalHost, 0);
            auto& auth = devservice::authState(*service);
            const devservice::AuthSession session = auth.seedSession(QStringLiteral("bench-user"));
            signInData = auth.signInData(session);
            signInMisc = auth.signInMisc(session);
        },
        Qt::BlockingQueuedConnection);

    int code = 0;
    {
        // Declared before the client and the scope, which hold its address, so it is destroyed
        // after them.
        MemorySecureStorage storage;
        auto client = makeShared<ApiClient>(&storage);
        client->configure(service->origin());
        finishVoid(client->accept(ApiReply{signInData, signInMisc}));
        ProviderScope scope({apiClientProvider.overrideWith(client),
                             secureStorageProvider.overrideWithValue(SecureStorageHandle{&storage}),
                             liveModeProvider.overrideWithValue(true)});

        const QString file = home.filePath(QStringLiteral("large.bin"));
        writeFile(file, size);

        LiveFilesPageState state;
        state.setScope(&scope);
        int reports = 0;
        QObject::connect(&state, &LiveFilesPageState::progressChanged, [&] { ++reports; });
        // Read after sign-in and the writing of the file, so their peak is not counted as growth.
        const double before = peakMiB();
        QElapsedTimer timer;
        timer.start();
        const bool uploaded = finish(state.uploadFiles(QStringLiteral("space-1"), QString(), {file}));
        const double page = timer.nsecsElapsed() / 1e9;
        // Read before the baseline runs, so its memory stays out of the figure. The service shares
        // this process, so what it allocates during the upload is included.
        const double after = peakMiB();
        if (!uploaded) {
            std::fprintf(stderr, "upload failed: %s\n", qPrintable(state.error()));
            code = 1;
        }

        // The same bytes through the client with a plain file body.
        auto device = std::make_shared<QFile>(file);
        device->open(QIODevice::ReadOnly);
        RequestOptions options;
        options.headers = {{QStringLiteral("x-corvanedeploy-object-path"), QStringLiteral("baseline.bin")},
                           {QStringLiteral("x-corvanedeploy-upload-size"), QString::number(size)},
                           {QStringLiteral("content-type"), QStringLiteral("application/octet-stream")},
                           {QStringLiteral("content-length"), QString::number(size)}};
        options.body = ByteStreamBody{device, nullptr};
        timer.restart();
        finish(client->request(QStringLiteral("PUT"), QStringLiteral("/api/v1/storage/spaces/space-1/objects"),
                               std::move(options)));
        const double baseline = timer.nsecsElapsed() / 1e9;

        line("file size", double(mib), "MiB");
        line("page upload", page, "s");
        line("page upload rate", double(mib) / page, "MiB/s");
        line("baseline upload (plain file body)", baseline, "s");
        // A ratio of times, so above 1 the page is slower: 6 s against 5 s prints 1.200.
        line("page upload / baseline", page / baseline, "ratio");
        line("progress reports", reports, "count");
        line("peak memory before the page upload", before, "MiB");
        line("peak memory after the page upload", after, "MiB");
        line("peak memory growth / file size", (after - before) / double(mib), "ratio");
        client->close();
    }
    // The service is deleted on its own thread, while that thread's event loop still runs; after
    // quit() this blocking call would never return.
    QMetaObject::invokeMethod(service, [service] { delete service; }, Qt::BlockingQueuedConnection);
    serviceThread.quit();
    serviceThread.wait();
    return code;
}
