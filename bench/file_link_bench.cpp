// Measures the private file link of one large file against the local service on loopback (the
// service on a thread of its own, keeping what it receives in /dev/shm where there is one): the dialog's
// streamed SHA-256 and lookup beside a plain OpenSSL read-and-hash of the same file in this run, the upload
// in parts with one dropped connection and its resume, the link, and a second share that reuses the stored
// file. Beside the upload, the file manager's plain upload of the same file to the same service in this run
// (one PUT with the file as its streamed body, as the file manager's page sends it), and the same upload cut
// into requests of the part size sent one after another: the most an upload that waits for each part allows.
// The three uploads are measured with the service checking each upload's SHA-256, as it does, and again
// with it taking the bytes unchecked: on loopback the service's one hash stream bounds the first set, the
// second shows the client's own transfer and what the order of the parts allows it.
// Prints the times, the throughput ratios (goals: at least 0.6 for the checksum, 0.8 for the upload
// in parts against the plain upload) and the growth of peak memory.
//   file_link_bench [--mib M]   (default 200)

#include "area_auth.h"
#include "area_mail_files.h"
#include "area_session.h"
#include "core/api/api_client.h"
#include "core/session/secure_storage_factory.h"
#include "dev_service.h"
#include "features/emails/mail_file_link.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <openssl/evp.h>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace cr;

namespace {

// Waits in an event loop as the app does (processEvents with a time returns at once when nothing is
// pending, so a loop of it spins a core beside the transfer).
void finish(QCoro::Task<void>&& task) {
    bool done = false;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<void> {
        co_await std::move(task);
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

double peakMiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void writeFile(const QString& path, qint64 size, quint64 seed = 0) {
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 x = 88172645463325252ull + seed;
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    for (qint64 done = 0; done < size;) {
        const qint64 n = std::min<qint64>(block.size(), size - done);
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (qint64 i = 0; i < (n + 7) / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        out.write(block.constData(), n);
        done += n;
    }
    // On the disk before it is read: the write-back of a file just written, running beside an
    // upload of it, slowed that upload by up to a fifth.
    out.flush();
    ::fdatasync(out.handle());
}

// The baseline: read and hash in one thread with OpenSSL, in chunks of the same size.
QString plainHash(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    QByteArray buffer(4 << 20, Qt::Uninitialized);
    for (qint64 n; (n = f.read(buffer.data(), buffer.size())) > 0;)
        EVP_DigestUpdate(ctx, buffer.constData(), size_t(n));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/cr-bench-XXXXXX"));
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(var));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(var, dir.toLocal8Bit());
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-ridira"));
    qint64 mib = 200;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--mib"))
            mib = args[i + 1].toLongLong();
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    const qint64 size = mib * 1024 * 1024;

    QThread serviceThread;
    // The service stands in for a remote server: its storage should not compete with the client's
    // disk (on a shared disk its writes of each part, spooled and then appended, held a part for up
    // to 180 ms), so it keeps what it receives in memory-backed storage where the machine has it.
    QTemporaryDir serviceData(QDir(QStringLiteral("/dev/shm")).exists()
                                  ? QStringLiteral("/dev/shm/cr-bench-service-XXXXXX")
                                  : home.filePath(QStringLiteral("service-XXXXXX")));
    auto* service = new devservice::DevService(serviceData.path());
    service->moveToThread(&serviceThread);
    serviceThread.start();
    devservice::Json signInData, signInMisc;
    auto onService = [service](std::function<void()> f) {
        QMetaObject::invokeMethod(service, f, Qt::BlockingQueuedConnection);
    };
    onService([&] {
        service->listen(QHostAddress::LocalHost, 0);
        auto& auth = devservice::authState(*service);
        const devservice::AuthSession session = auth.seedSession(QStringLiteral("bench-user"));
        signInData = auth.signInData(session);
        signInMisc = auth.signInMisc(session);
    });
    const QString base = QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes/mb-projects");

    int code = 0;
    {
        MemorySecureStorage storage;
        auto client = makeShared<ApiClient>(&storage);
        client->configure(service->origin());
        finish(client->accept(ApiReply{signInData, signInMisc}));

        const QString file = home.filePath(QStringLiteral("large.bin"));
        writeFile(file, size);

        // Each side is measured three times in turn and its best time kept: the machine is shared.
        QElapsedTimer timer;
        QString expected;
        double baseline = 1e9;
        double hashing = 1e9;
        auto check = [] {};

        // The client's first connection is made before the clock starts: the baseline has none.
        auto warm = [&]() -> QCoro::Task<void> {
            co_await client->request(QStringLiteral("GET"), QStringLiteral("/api/v1/native/mail/workspaces/1002/mailboxes"));
        };
        finish(warm());

        const double before = peakMiB();
        for (int round = 0; round < 3; ++round) {
            timer.restart();
            expected = plainHash(file);
            baseline = std::min(baseline, timer.nsecsElapsed() / 1e9);
            MailFileLinkState probe(client, check, base, QStringLiteral("large.bin"), mail::fileOpener(file), size,
                                    std::nullopt);
            timer.restart();
            finish(probe.lookup());
            hashing = std::min(hashing, timer.nsecsElapsed() / 1e9);
        }
        MailFileLinkState state(client, check, base, QStringLiteral("large.bin"), mail::fileOpener(file), size,
                                std::nullopt);
        finish(state.lookup());
        if (state.checksum() != expected) {
            std::fprintf(stderr, "checksum differs: %s (%s)\n", qPrintable(state.checksum()), qPrintable(state.error()));
            code = 1;
        }

        // The three uploads below, once with the service checking what it receives and once with it
        // taking the bytes unchecked.
        struct Uploads {
            double parts = 1e9;      // in parts, one connection cut and resumed
            double plain = 1e9;      // the file manager's plain upload
            double plainParts = 1e9; // plain requests of the part size, one after another
        };
        QString dropped;
        qint64 droppedAt = -1;
        double after = 0;
        int parts = 0;
        qint64 partBytes = 0;
        onService([&] { partBytes = devservice::mailFilesArea(*service).partSize; });
        auto measure = [&](bool checked) {
            Uploads best;
            const QString tag = checked ? QStringLiteral("checked") : QStringLiteral("unchecked");
            // One part's connection is cut after 3 MiB of it; the second press resumes from there.
            // Measured three times, each with a file of other bytes (the service would offer a stored
            // one again), and the best kept, as for the plain upload below.
            for (int round = 0; round < 3; ++round) {
                const bool first = checked && round == 0;
                const QString other = home.filePath(QStringLiteral("other-%1.bin").arg(round));
                if (!first)
                    writeFile(other, size, quint64(round + (checked ? 0 : 3)));
                MailFileLinkState fresh(client, check, base, QStringLiteral("large.bin"),
                                        mail::fileOpener(first ? file : other), size, std::nullopt);
                MailFileLinkState& sending = first ? state : fresh;
                if (!first)
                    finish(sending.lookup());
                onService([&] {
                    auto& area = devservice::mailFilesArea(*service);
                    area.partsBeforeDrop = 5;
                    area.dropParts = 1;
                    area.dropKeepBytes = 3 << 20;
                });
                timer.restart();
                finish(sending.insert(std::nullopt));
                if (first) {
                    dropped = sending.error();
                    droppedAt = sending.offset().value_or(-1);
                }
                finish(sending.insert(std::nullopt));
                best.parts = std::min(best.parts, timer.nsecsElapsed() / 1e9);
                if (first) {
                    after = peakMiB();
                    onService([&] { parts = devservice::mailFilesArea(*service).partsReceived; });
                }
                if (!sending.result()) {
                    std::fprintf(stderr, "upload failed: %s\n", qPrintable(sending.error()));
                    code = 1;
                }
                QFile::remove(other);
            }

            // The file manager's plain upload of the same file (best of 3, as for the checksum).
            for (int round = 0; round < 3; ++round) {
                auto device = std::make_shared<QFile>(file);
                device->open(QIODevice::ReadOnly);
                RequestOptions options;
                options.headers = {
                    {QStringLiteral("x-corvanedeploy-object-path"), QStringLiteral("plain-%1-%2.bin").arg(tag).arg(round)},
                    {QStringLiteral("x-corvanedeploy-upload-size"), QString::number(size)},
                    {QStringLiteral("content-type"), QStringLiteral("application/octet-stream")},
                    {QStringLiteral("content-length"), QString::number(size)}};
                options.body = ByteStreamBody{device, nullptr};
                timer.restart();
                auto putting = [&]() -> QCoro::Task<void> {
                    co_await client->request(QStringLiteral("PUT"),
                                             QStringLiteral("/api/v1/storage/spaces/space-1/objects"),
                                             std::move(options));
                };
                finish(putting());
                best.plain = std::min(best.plain, timer.nsecsElapsed() / 1e9);
            }

            // The order's own cost: the same plain upload cut into requests of the service's part size,
            // each answered before the next is sent, as the parts must go (best of 3).
            for (int round = 0; round < 3; ++round) {
                timer.restart();
                auto putting = [&]() -> QCoro::Task<void> {
                    const std::unique_ptr<mail::ByteStream> source = mail::fileOpener(file)();
                    for (qint64 at = 0, piece = 0; at < size; at += partBytes, ++piece) {
                        const qint64 length = std::min(partBytes, size - at);
                        RequestOptions options;
                        options.headers = {
                            {QStringLiteral("x-corvanedeploy-object-path"),
                             QStringLiteral("plain-%1-%2-%3.bin").arg(tag).arg(round).arg(piece)},
                            {QStringLiteral("x-corvanedeploy-upload-size"), QString::number(length)},
                            {QStringLiteral("content-type"), QStringLiteral("application/octet-stream")},
                            {QStringLiteral("content-length"), QString::number(length)}};
                        options.body = ByteStreamBody{nullptr, source->range(at, length)};
                        co_await client->request(QStringLiteral("PUT"),
                                                 QStringLiteral("/api/v1/storage/spaces/space-1/objects"),
                                                 std::move(options));
                    }
                };
                finish(putting());
                best.plainParts = std::min(best.plainParts, timer.nsecsElapsed() / 1e9);
            }
            return best;
        };
        const Uploads checked = measure(true);
        onService([&] {
            devservice::mailFilesArea(*service).checkContent = false;
            service->keepBodiesUnhashed([](const QByteArray&, const QString&) { return true; });
        });
        const Uploads unchecked = measure(false);
        onService([&] { devservice::mailFilesArea(*service).checkContent = true; });

        MailFileLinkState again(client, check, base, QStringLiteral("large.bin"), mail::fileOpener(file), size,
                                std::nullopt);
        finish(again.lookup());
        const bool reusable = again.matches().size() == 1;
        if (reusable)
            finish(again.insert(nlohmann::ordered_json::parse(
                QJsonDocument::fromVariant(again.matches().first()).toJson().toStdString())));
        const bool reused = again.result() && state.result() && again.result()->url == state.result()->url;
        if (!reused)
            code = 1;

        line("file size", double(mib), "MiB");
        line("baseline OpenSSL read and hash (best of 3)", baseline, "s");
        line("dialog checksum and lookup request (best of 3)", hashing, "s");
        line("dialog checksum throughput", double(mib) / hashing, "MiB/s");
        line("checksum throughput / baseline", baseline / hashing, "ratio (goal >= 0.6)");
        auto uploads = [&](const char* how, const Uploads& u) {
            std::printf("-- the service %s\n", how);
            line("upload in parts (dropped once, resumed; best of 3)", u.parts, "s");
            line("upload throughput", double(mib) / u.parts, "MiB/s");
            line("file manager's plain upload (best of 3)", u.plain, "s");
            line("plain upload throughput", double(mib) / u.plain, "MiB/s");
            std::printf("upload in parts / plain upload: %.3f ratio (goal >= 0.8: %s)\n", u.plain / u.parts,
                        u.plain / u.parts >= 0.8 ? "met" : "missed");
            std::printf("plain upload in requests of %lld MiB, one after another (best of 3): %.3f s; / plain "
                        "upload: %.3f ratio (what that order allows); upload in parts / it: %.3f ratio\n",
                        static_cast<long long>(partBytes >> 20), u.plainParts, u.plain / u.plainParts,
                        u.plainParts / u.parts);
        };
        uploads("checking each upload's SHA-256 (its one hash stream bounds both uploads)", checked);
        uploads("taking the bytes unchecked (the client's own transfer)", unchecked);
        std::printf("dropped connection: \"%s\" at confirmed offset %lld; parts received %d\n", qPrintable(dropped),
                    static_cast<long long>(droppedAt), parts);
        std::printf("link: %s\n", state.result() ? qPrintable(state.result()->url) : "(none)");
        std::printf("second share reused the stored file: %s\n", reused ? "yes" : "no");
        line("peak memory before the dialog", before, "MiB");
        line("peak memory after the upload", after, "MiB");
        line("peak memory growth / file size", (after - before) / double(mib), "ratio");
        client->close();
    }
    QMetaObject::invokeMethod(service, [service] { delete service; }, Qt::BlockingQueuedConnection);
    serviceThread.quit();
    serviceThread.wait();
    return code;
}
