// Measures the backup engine against the local service on loopback (the service on a thread of its
// own in this process): first backups of many small and a few large files, the unchanged second run,
// verified restores of both sets, and the plain read-and-hash baseline of the same bytes. A restore also
// writes every byte, so a plain copy of the same files is measured beside it, and a copy that waits for
// each file on the disk (what the disk alone costs).
// With --service process the service runs in a child process instead, and the peak memory printed is
// the client's alone (the service's own is printed beside it).
// The restores and their baselines run --passes times, each pass into a fresh folder after a sync: on
// a machine whose disk is shared, one pass of a flushing restore scatters by a quarter either way. The
// best pass shows what the client itself costs, the median what a run may expect.
//   backup_bench [--small-files N] [--small-kib K] [--large-files N] [--large-mib M] [--passes N]
//                [--service thread|process]
// With --table the bench measures instead, with the service in a child process and the medians of
// --passes passes (each a fresh service, plan and restore folder): first backups and verified
// restores of --table-small small files (20,000 by default) and of a tenth of them (the growth from
// one to the other), and of one --table-large-mib file (1 GiB by default) against a one-core SHA-256
// pass over it; beside each, restic (when installed) backing up the same folder into, and restoring
// it from, a repository in memory-backed storage (/dev/shm), with the processor time of each side.
// Beside the large file's restore, a plain copy of it to the same disk: what its writes alone cost.
// Run it pinned, e.g. taskset -c 4-7 backup_bench --table: the service and restic inherit the cores.
//   backup_bench --table [--table-small N] [--table-large-mib M] [--passes N]

#include "area_auth.h"
#include "core/api/api_client.h"
#include "core/backup/backup_content_io.h"
#include "core/backup/backup_engine.h"
#include "core/heap_arenas.h"
#include "core/session/secure_storage_factory.h"
#include "dev_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace cr;

namespace {

template <class T> void finish(QCoro::Task<T>&& task) {
    bool done = false;
    std::exception_ptr error;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto t = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

void line(const char* name, double value, const char* unit) {
    std::printf("%s: %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

// The best and the median of the passes' times (seconds).
struct Passes {
    QList<double> seconds;
    double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double median() const {
        QList<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        const qsizetype n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

void writeTree(const QString& root, int files, qint64 size, int seed) {
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 x = 88172645463325252ull + quint64(seed);
    for (int f = 0; f < files; ++f) {
        const QString path = root + QStringLiteral("/d%1/f%2.bin").arg(f % 16).arg(f);
        QDir().mkpath(QFileInfo(path).absolutePath());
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
    }
}

QStringList filesOf(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(root).relativeFilePath(it.next()));
    out.sort();
    return out;
}

// Reading and hashing every file with OpenSSL alone, one after another.
double hashBaseline(const QString& root, qint64* bytes) {
    QElapsedTimer timer;
    timer.start();
    *bytes = 0;
    for (const QString& rel : filesOf(root)) {
        auto file = ContentFile::open(root + QLatin1Char('/') + rel);
        Sha256 sha;
        for (;;) {
            const QByteArray chunk = file->read(contentChunkBytes);
            if (chunk.isEmpty())
                break;
            sha.add(chunk);
            *bytes += chunk.size();
        }
        sha.hex();
    }
    return timer.nsecsElapsed() / 1e9;
}

// Copying every file and starting its write-back to the disk once it is written, or with a flush to
// the disk before it counts as written when flush is set.
double writeBaseline(const QString& root, const QString& target, bool flush) {
    QElapsedTimer timer;
    timer.start();
    for (const QString& rel : filesOf(root)) {
        QFile in(root + QLatin1Char('/') + rel);
        const QString path = target + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return -1;
        while (!in.atEnd())
            out.write(in.read(contentChunkBytes));
        out.flush();
        if (flush)
            ::fsync(out.handle());
        else
            ::sync_file_range(out.handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return timer.nsecsElapsed() / 1e9;
}

enum class CopyWay {
    // Each chunk's write-back starts once it is written, as a large file's restore writes it: the
    // copy never waits for the system's flush of a whole file's worth of dirty memory.
    Paced,
    // Each file is written beside its place, then moved in without replacing, as a small file's
    // restore places it: what the disk's own directories cost as they grow, without the client.
    Placed,
};

double copyTree(const QString& root, const QString& target, CopyWay way) {
    QElapsedTimer timer;
    timer.start();
    QByteArray chunk(contentChunkBytes, Qt::Uninitialized);
    for (const QString& rel : filesOf(root)) {
        const int in =
            ::open(QFile::encodeName(root + QLatin1Char('/') + rel).constData(), O_RDONLY | O_CLOEXEC);
        const QString path = target + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray place = QFile::encodeName(path);
        const QByteArray written = way == CopyWay::Placed ? place + ".part" : place;
        const int out = ::open(written.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (in < 0 || out < 0)
            return -1;
        off_t offset = 0;
        for (ssize_t n; (n = ::read(in, chunk.data(), size_t(chunk.size()))) > 0;) {
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out, chunk.constData() + done, size_t(n - done));
                if (w <= 0)
                    return -1;
                done += w;
            }
            if (way == CopyWay::Paced)
                ::sync_file_range(out, offset, n, SYNC_FILE_RANGE_WRITE);
            offset += n;
        }
        ::close(in);
        ::close(out);
        if (way == CopyWay::Placed &&
            ::renameat2(AT_FDCWD, written.constData(), AT_FDCWD, place.constData(), RENAME_NOREPLACE) != 0)
            return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

bool sameTree(const QString& a, const QString& b) {
    const QStringList left = filesOf(a);
    if (left != filesOf(b))
        return false;
    for (const QString& rel : left) {
        QFile x(a + QLatin1Char('/') + rel), y(b + QLatin1Char('/') + rel);
        if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly) || x.size() != y.size())
            return false;
        while (!x.atEnd())
            if (x.read(1 << 20) != y.read(1 << 20))
                return false;
    }
    return true;
}

double peakMiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// The high-water mark of this process's own memory since it started its program: the kernel keeps
// the largest resident size across exec, so a child started from the client would report the
// client's own peak (getrusage) instead of its own.
double ownPeakMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return peakMiB();
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return peakMiB();
}

double cpuSeconds(int who) {
    struct rusage usage;
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The service alone (the child of --service process): prints its origin and a signed-in session as
// one JSON line, serves until its input closes, then prints its own peak memory and ends.
int serve(int argc, char** argv, const QString& dataDir) {
    // Tuned as a server would be on its own machine: freed body buffers stay with the allocator for
    // the next request instead of going back to the system and coming again as fresh pages (a page
    // fault each). Only this process: the client's figures are not touched.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    QCoreApplication app(argc, argv);
    devservice::DevService service(dataDir);
    // A server keeps no copy of every request it was sent (the tests' log would count as its work).
    service.setLogging(false);
    if (!service.listen(QHostAddress::LocalHost, 0))
        return 1;
    auto& auth = devservice::authState(service);
    const devservice::AuthSession session = auth.seedSession(QStringLiteral("bench-user"));
    devservice::Json hello = devservice::Json::object();
    hello["origin"] = service.origin().toStdString();
    hello["userId"] = session.userId.toStdString();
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
    app.exec();
    std::printf("%.3f %.3f\n", ownPeakMiB(), cpuSeconds(RUSAGE_SELF));
    std::fflush(stdout);
    return 0;
}

// --table: the service in a child process of its own for each pass, started and ended around it.
struct ServiceChild {
    QProcess process;
    QTemporaryDir data{QDir(QStringLiteral("/dev/shm")).exists()
                           ? QStringLiteral("/dev/shm/cr-bench-service-XXXXXX")
                           : QDir::tempPath() + QStringLiteral("/cr-bench-service-XXXXXX")};
    QString origin, userId;
    devservice::Json signInData, signInMisc;
    double peak = 0, cpu = 0;

    bool start() {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), data.path()});
        if (!process.waitForStarted() || !process.waitForReadyRead(30000) || !process.canReadLine())
            return false;
        const QByteArray hello = process.readLine();
        const devservice::Json j =
            devservice::Json::parse(hello.constData(), hello.constData() + hello.size());
        origin = QString::fromStdString(j["origin"].get<std::string>());
        userId = QString::fromStdString(j["userId"].get<std::string>());
        signInData = j["data"];
        signInMisc = j["misc"];
        return true;
    }
    // The child's processor time so far, from the kernel's account of it.
    double cpuNow() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray line = stat.readAll();
        // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return (f.value(11).toDouble() + f.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
    }
    void stop() {
        process.closeWriteChannel();
        process.waitForFinished(60000);
        const QList<QByteArray> out = process.readAllStandardOutput().trimmed().split(' ');
        peak = out.value(0).toDouble();
        cpu = out.value(1).toDouble();
    }
};

// The processor time of the calling thread (the client's main thread, where its event loop runs).
double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One timed step: its wall time and the processor time of this process (the client) or of the
// children that ended during it (restic).
struct Step {
    double seconds = 0, cpu = 0;
};

struct Series {
    QList<double> seconds, cpu;
    void add(const Step& s) {
        seconds.append(s.seconds);
        cpu.append(s.cpu);
    }
    static double medianOf(QList<double> v) {
        if (v.isEmpty())
            return 0;
        std::sort(v.begin(), v.end());
        const qsizetype n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double median() const { return medianOf(seconds); }
    double cpuMedian() const { return medianOf(cpu); }
};

// The client: one service, a first backup of a fresh plan and a verified restore of its snapshot.
bool clientPass(const QString& source, const QString& target, Series* backup, Series* restore,
                Series* serviceCpu, Series* serviceSteps, Series* mainThread, double* servicePeak) {
    ServiceChild service;
    if (!service.start()) {
        std::fprintf(stderr, "the service process did not start\n");
        return false;
    }
    bool equal = false;
    {
        MemorySecureStorage storage;
        ApiClient client(&storage);
        client.configure(service.origin);
        finish(client.accept(ApiReply{service.signInData, service.signInMisc}));
        LocalBackupStore store;
        BackupEngine engine(&client, BackupDevice(&storage), &store);
        BackupPlan p;
        p.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        p.name = QStringLiteral("table");
        p.root = source;
        p.server = client.server();
        p.userId = service.userId;
        p.workspace = QStringLiteral("1");
        p.spaceId = QStringLiteral("space-1");
        p.schedule = BackupSchedule::interval(1, QStringLiteral("hours"));
        p.status = backup_status::ready;
        finish(store.save({p}));

        ::sync();
        QElapsedTimer timer;
        double cpu0 = cpuSeconds(RUSAGE_SELF);
        double serviceCpu0 = service.cpuNow();
        double main0 = threadCpuSeconds();
        timer.start();
        finish(engine.run(p));
        backup->add({timer.nsecsElapsed() / 1e9, cpuSeconds(RUSAGE_SELF) - cpu0});
        // seconds: the main thread's processor time in the backup, cpu: in the restore.
        Step mainStep{threadCpuSeconds() - main0, 0};
        // seconds: the service's processor time in the backup, cpu: in the restore.
        Step serviceStep{service.cpuNow() - serviceCpu0, 0};

        QList<OrderedJson> snapshots;
        auto listing = [&]() -> QCoro::Task<void> {
            auto list = engine.snapshots(p);
            snapshots = co_await list;
        };
        finish(listing());
        QDir().mkpath(target);
        ::sync();
        cpu0 = cpuSeconds(RUSAGE_SELF);
        serviceCpu0 = service.cpuNow();
        main0 = threadCpuSeconds();
        timer.restart();
        finish(engine.restore(p, snapshots.last(), target, {}));
        restore->add({timer.nsecsElapsed() / 1e9, cpuSeconds(RUSAGE_SELF) - cpu0});
        mainStep.cpu = threadCpuSeconds() - main0;
        mainThread->add(mainStep);
        serviceStep.cpu = service.cpuNow() - serviceCpu0;
        serviceSteps->add(serviceStep);
        client.close();
        equal = sameTree(source, target);
    }
    service.stop();
    serviceCpu->seconds.append(service.cpu);
    *servicePeak = std::max(*servicePeak, service.peak);
    QDir(target).removeRecursively();
    ::sync();
    if (!equal)
        std::fprintf(stderr, "a restored tree differs from the source\n");
    return equal;
}

// Runs restic with its repository and cache in `repo`; the step's time, or a negative one on failure.
Step runRestic(const QString& repo, const QStringList& args) {
    QProcess restic;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RESTIC_REPOSITORY"), repo + QStringLiteral("/repo"));
    env.insert(QStringLiteral("RESTIC_PASSWORD"), QStringLiteral("bench"));
    env.insert(QStringLiteral("RESTIC_CACHE_DIR"), repo + QStringLiteral("/cache"));
    restic.setProcessEnvironment(env);
    restic.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    restic.setStandardOutputFile(QProcess::nullDevice());
    const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    restic.start(QStringLiteral("restic"), args);
    if (!restic.waitForFinished(-1) || restic.exitStatus() != QProcess::NormalExit || restic.exitCode() != 0)
        return {-1, 0};
    return {timer.nsecsElapsed() / 1e9, cpuSeconds(RUSAGE_CHILDREN) - cpu0};
}

// restic: a fresh repository in memory-backed storage, a first backup and a verified restore.
bool resticPass(const QString& source, const QString& target, Series* backup, Series* restore) {
    QTemporaryDir repo(QDir(QStringLiteral("/dev/shm")).exists()
                           ? QStringLiteral("/dev/shm/cr-bench-restic-XXXXXX")
                           : QDir::tempPath() + QStringLiteral("/cr-bench-restic-XXXXXX"));
    if (runRestic(repo.path(), {QStringLiteral("init"), QStringLiteral("-q")}).seconds < 0)
        return false;
    ::sync();
    const Step b = runRestic(repo.path(), {QStringLiteral("backup"), QStringLiteral("-q"),
                                           QStringLiteral("--compression"), QStringLiteral("off"),
                                           QStringLiteral("--host"), QStringLiteral("bench"), source});
    QDir().mkpath(target);
    ::sync();
    const Step r =
        runRestic(repo.path(), {QStringLiteral("restore"), QStringLiteral("latest"), QStringLiteral("-q"),
                                QStringLiteral("--verify"), QStringLiteral("--target"), target});
    QDir(target).removeRecursively();
    ::sync();
    if (b.seconds < 0 || r.seconds < 0)
        return false;
    backup->add(b);
    restore->add(r);
    return true;
}

bool haveRestic() {
    QProcess probe;
    probe.start(QStringLiteral("restic"), {QStringLiteral("version")});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

struct Case {
    Series backup, restore, serviceCpu, serviceSteps, mainThread, resticBackup, resticRestore, hash, copy;
};

void ratioLine(const char* name, double value, double goal, bool atMost) {
    const bool met = atMost ? value <= goal : value >= goal;
    std::printf("%s: %.3f ratio (goal %s %.2f: %s)\n", name, value, atMost ? "<=" : ">=", goal,
                met ? "met" : "missed");
    std::fflush(stdout);
}

int table(const QString& home, int smallFiles, int largeMiB, int passes) {
    const bool restic = haveRestic();
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    std::printf("backup_bench --table: %d passes, medians; %d cores for the client, its service and restic\n",
                passes, CPU_COUNT(&cores));
    if (!restic)
        std::printf(
            "restic is not installed: the rows against restic are skipped (apt-get install restic)\n");
    std::printf(
        "restic: repository and cache in /dev/shm, no compression, restore with --verify; the service's "
        "objects in /dev/shm; sources and restores on %s\n",
        qPrintable(QDir::tempPath()));
    std::fflush(stdout);

    const int fewFiles = std::max(1, smallFiles / 10);
    const QString few = home + QStringLiteral("/table-few");
    const QString many = home + QStringLiteral("/table-many");
    const QString large = home + QStringLiteral("/table-large");
    const QString target = home + QStringLiteral("/table-restored");
    writeTree(few, fewFiles, 4 * 1024, 3);
    writeTree(many, smallFiles, 4 * 1024, 4);
    writeTree(large, 1, qint64(largeMiB) * 1024 * 1024, 5);
    ::sync();

    Case cFew, cMany, cLarge;
    double servicePeak = 0;
    bool ok = true;
    qint64 largeBytes = 0;
    for (int pass = 0; pass < passes && ok; ++pass) {
        for (auto [source, c] : {std::pair{few, &cFew}, std::pair{many, &cMany}, std::pair{large, &cLarge}}) {
            if (c == &cLarge) {
                QElapsedTimer t;
                t.start();
                const double cpu0 = cpuSeconds(RUSAGE_SELF);
                c->hash.add({hashBaseline(large, &largeBytes), cpuSeconds(RUSAGE_SELF) - cpu0});
                // What writing the same bytes costs on this disk, with the restore's write-back.
                QDir().mkpath(target);
                ::sync();
                const double copyCpu0 = cpuSeconds(RUSAGE_SELF);
                c->copy.add({copyTree(large, target, CopyWay::Paced), cpuSeconds(RUSAGE_SELF) - copyCpu0});
                QDir(target).removeRecursively();
                ::sync();
            } else {
                QDir().mkpath(target);
                ::sync();
                const double copyCpu0 = cpuSeconds(RUSAGE_SELF);
                const double took = copyTree(source, target, CopyWay::Placed);
                ok = ok && took > 0;
                c->copy.add({took, cpuSeconds(RUSAGE_SELF) - copyCpu0});
                QDir(target).removeRecursively();
                ::sync();
            }
            ok = ok && clientPass(source, target, &c->backup, &c->restore, &c->serviceCpu, &c->serviceSteps, &c->mainThread, &servicePeak);
            if (restic && !resticPass(source, target, &c->resticBackup, &c->resticRestore)) {
                std::fprintf(stderr, "restic failed\n");
                ok = false;
            }
        }
        std::fprintf(stderr, "pass %d of %d done\n", pass + 1, passes);
    }
    if (!ok)
        return 1;

    const auto caseLines = [&](const char* label, int files, const Case& c) {
        std::printf("-- %s\n", label);
        line("  client first backup", c.backup.median(), "s");
        line("  client first backup, processor", c.backup.cpuMedian(), "s");
        line("  client verified restore", c.restore.median(), "s");
        line("  client verified restore, processor", c.restore.cpuMedian(), "s");
        line("  service processor, whole pass", c.serviceCpu.median(), "s");
        line("  client main thread processor, backup", c.mainThread.median(), "s");
        line("  client main thread processor, restore", c.mainThread.cpuMedian(), "s");
        line("  service processor, backup", c.serviceSteps.median(), "s");
        line("  service processor, restore", c.serviceSteps.cpuMedian(), "s");
        if (files > 1) {
            line("  plain copy placing each file as a restore does", c.copy.median(), "s");
            line("  client backup throughput", files / c.backup.median(), "files/s");
            line("  client restore throughput", files / c.restore.median(), "files/s");
        }
        if (restic) {
            line("  restic first backup", c.resticBackup.median(), "s");
            line("  restic first backup, processor", c.resticBackup.cpuMedian(), "s");
            line("  restic verified restore", c.resticRestore.median(), "s");
            line("  restic verified restore, processor", c.resticRestore.cpuMedian(), "s");
            line("  client / restic processor, backup", c.backup.cpuMedian() / c.resticBackup.cpuMedian(),
                 "ratio");
            line("  client / restic processor, restore", c.restore.cpuMedian() / c.resticRestore.cpuMedian(),
                 "ratio");
        }
    };
    caseLines(qPrintable(QStringLiteral("%1 small files of 4 KiB").arg(fewFiles)), fewFiles, cFew);
    caseLines(qPrintable(QStringLiteral("%1 small files of 4 KiB").arg(smallFiles)), smallFiles, cMany);
    caseLines(qPrintable(QStringLiteral("one file of %1 MiB").arg(largeMiB)), 1, cLarge);
    line("  one-core SHA-256 pass over it", cLarge.hash.median(), "s");
    line("  plain copy of it (read, write, write-back of each chunk started)", cLarge.copy.median(), "s");

    std::printf("== against the goals (medians of %d passes)\n", passes);
    if (restic) {
        ratioLine("first backup, small files, client / restic",
                  cMany.backup.median() / cMany.resticBackup.median(), 1.0, true);
        ratioLine("verified restore, small files, client / restic",
                  cMany.restore.median() / cMany.resticRestore.median(), 1.0, true);
        // One request per file, and the service answers them on one thread: a step cannot end
        // before the service has done its part of it, whatever the client does.
        line("floor of the small backup against restic with this service (service processor in the "
             "backup / restic's backup)",
             cMany.serviceSteps.median() / cMany.resticBackup.median(), "ratio");
        line("floor of the small restore against restic with this service (service processor in the "
             "restore / restic's restore)",
             cMany.serviceSteps.cpuMedian() / cMany.resticRestore.median(), "ratio");
    }
    ratioLine("growth of the client's backup, few to many small files",
              cMany.backup.median() / cFew.backup.median(), 10.0, true);
    ratioLine("growth of the client's restore, few to many small files",
              cMany.restore.median() / cFew.restore.median(), 10.0, true);
    // The disk's directories grow too: placing ten times the files in them takes more than ten times
    // as long even without the client.
    line("growth of a plain copy placing each file as a restore does, few to many small files",
         cMany.copy.median() / cFew.copy.median(), "ratio");
    if (restic) {
        line("growth of restic's backup, few to many small files",
             cMany.resticBackup.median() / cFew.resticBackup.median(), "ratio");
        line("growth of restic's restore, few to many small files",
             cMany.resticRestore.median() / cFew.resticRestore.median(), "ratio");
    }
    const double throughput = smallFiles / cMany.restore.median();
    std::printf("small restore throughput: %.0f files/s (goal >= 2000: %s)\n", throughput,
                throughput >= 2000 ? "met" : "missed");
    ratioLine("verified restore of the large file / one-core hash pass",
              cLarge.hash.median() / cLarge.restore.median(), 0.9, false);
    // A restore writes every byte: where the disk's writes are slower than the hash, the copy bounds it.
    line("verified restore of the large file / plain copy of it", cLarge.copy.median() / cLarge.restore.median(),
         "ratio");
    line("ceiling of the restore's hash ratio on this disk (hash pass / the slower of hash and copy)",
         cLarge.hash.median() / std::max(cLarge.hash.median(), cLarge.copy.median()), "ratio");
    ratioLine("first backup of the large file / one-core hash pass",
              cLarge.hash.median() / cLarge.backup.median(), 0.45, false);
    line("peak resident memory (client alone)", peakMiB(), "MiB");
    line("peak resident memory of the service processes", servicePeak, "MiB");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argc, argv, QString::fromLocal8Bit(argv[2]));
    // The client's heap as the programs set it up.
    limitHeapArenas();
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/cr-bench-XXXXXX"));
    for (const char* var :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(var));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(var, dir.toLocal8Bit());
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-ridira"));
    int smallFiles = 2000, smallKiB = 4, largeFiles = 4, largeMiB = 64, passes = 5;
    int tableSmall = 20000, tableLargeMiB = 1024;
    bool serviceProcess = false, tableMode = false;
    QStringList args = app.arguments();
    if (args.removeAll(QStringLiteral("--table")) > 0)
        tableMode = true;
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const int v = args[i + 1].toInt();
        if (args[i] == QLatin1String("--table-small") && v > 0)
            tableSmall = v;
        else if (args[i] == QLatin1String("--table-large-mib") && v > 0)
            tableLargeMiB = v;
        else if (args[i] == QLatin1String("--service"))
            serviceProcess = args[i + 1] == QLatin1String("process");
        else if (args[i] == QLatin1String("--small-files"))
            smallFiles = v;
        else if (args[i] == QLatin1String("--small-kib"))
            smallKiB = v;
        else if (args[i] == QLatin1String("--large-files"))
            largeFiles = v;
        else if (args[i] == QLatin1String("--large-mib"))
            largeMiB = v;
        else if (args[i] == QLatin1String("--passes") && v > 0)
            passes = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    // Each set is backed up from a folder of its own, which holds no folder without a file.
    if (!tableMode && std::min(smallFiles, largeFiles) < 1) {
        std::fprintf(stderr, "--small-files and --large-files need at least 1\n");
        return 2;
    }

    if (tableMode)
        return table(home.path(), tableSmall, tableLargeMiB, passes);

    // The service on its own thread, as a real one runs apart from the client, or in a process of
    // its own.
    QThread serviceThread;
    // The service stands in for a remote server: its storage should not compete with the client's
    // own disk, so it keeps its objects in memory-backed storage where the machine has it.
    QTemporaryDir serviceData(QDir(QStringLiteral("/dev/shm")).exists()
                                  ? QStringLiteral("/dev/shm/cr-bench-service-XXXXXX")
                                  : home.filePath(QStringLiteral("service-XXXXXX")));
    devservice::DevService* service = nullptr;
    QProcess child;
    QString origin, userId;
    devservice::Json signInData, signInMisc;
    if (serviceProcess) {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), serviceData.path()});
        if (!child.waitForStarted() || !child.waitForReadyRead(30000) || !child.canReadLine()) {
            std::fprintf(stderr, "the service process did not start\n");
            return 1;
        }
        const QByteArray hello = child.readLine();
        const devservice::Json j =
            devservice::Json::parse(hello.constData(), hello.constData() + hello.size());
        origin = QString::fromStdString(j["origin"].get<std::string>());
        userId = QString::fromStdString(j["userId"].get<std::string>());
        signInData = j["data"];
        signInMisc = j["misc"];
    } else {
        service = new devservice::DevService(serviceData.path());
        service->moveToThread(&serviceThread);
        serviceThread.start();
        QMetaObject::invokeMethod(
            service,
            [&] {
                service->listen(QHostAddress::LocalHost, 0);
                auto& auth = devservice::authState(*service);
                const devservice::AuthSession session = auth.seedSession(QStringLiteral("bench-user"));
                userId = session.userId;
                signInData = auth.signInData(session);
                signInMisc = auth.signInMisc(session);
            },
            Qt::BlockingQueuedConnection);
        origin = service->origin();
    }

    int code = 0;
    {
        MemorySecureStorage storage;
        ApiClient client(&storage);
        client.configure(origin);
        finish(client.accept(ApiReply{signInData, signInMisc}));
        LocalBackupStore store;
        BackupEngine engine(&client, BackupDevice(&storage), &store);

        const QString small = home.filePath(QStringLiteral("source-small"));
        const QString large = home.filePath(QStringLiteral("source-large"));
        writeTree(small, smallFiles, qint64(smallKiB) * 1024, 1);
        writeTree(large, largeFiles, qint64(largeMiB) * 1024 * 1024, 2);
        // A real source folder is not waiting to be written back: without this the first flush of
        // the plan file would pay for writing the freshly made trees to disk.
        ::sync();

        const auto plan = [&](const QString& root, const QString& name) {
            BackupPlan p;
            p.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            p.name = name;
            p.root = root;
            p.server = client.server();
            p.userId = userId;
            p.workspace = QStringLiteral("1");
            p.spaceId = QStringLiteral("space-1");
            p.schedule = BackupSchedule::interval(1, QStringLiteral("hours"));
            p.status = backup_status::ready;
            return p;
        };
        const BackupPlan smallPlan = plan(small, QStringLiteral("small"));
        const BackupPlan largePlan = plan(large, QStringLiteral("large"));
        finish(store.save({smallPlan, largePlan}));

        qint64 smallBytes = 0, largeBytes = 0;
        const double smallHash = hashBaseline(small, &smallBytes);
        QElapsedTimer timer;
        timer.start();
        finish(engine.run(smallPlan));
        const double smallBackup = timer.nsecsElapsed() / 1e9;

        QList<OrderedJson> snapshots;
        const auto listSnapshots = [&](const BackupPlan& p) {
            auto listing = [&]() -> QCoro::Task<void> {
                auto list = engine.snapshots(p);
                snapshots = co_await list;
            };
            finish(listing());
        };
        listSnapshots(smallPlan);
        const OrderedJson smallSnapshot = snapshots.last();
        bool equal = true;
        // One timed restore into a fresh folder. The syncs keep what came before (and the removal's
        // write-back and discards) out of every pass.
        const auto restorePass = [&](const BackupPlan& p, const OrderedJson& snapshot, const QString& source,
                                     Passes* times) {
            const QString restored = home.filePath(QStringLiteral("restored"));
            QDir().mkpath(restored);
            ::sync();
            timer.restart();
            finish(engine.restore(p, snapshot, restored, {}));
            times->seconds.append(timer.nsecsElapsed() / 1e9);
            equal = equal && sameTree(source, restored);
            QDir(restored).removeRecursively();
            ::sync();
        };
        Passes smallRestore;
        for (int pass = 0; pass < passes; ++pass)
            restorePass(smallPlan, smallSnapshot, small, &smallRestore);

        const double firstHash = hashBaseline(large, &largeBytes);
        timer.restart();
        finish(engine.run(largePlan));
        const double largeBackup = timer.nsecsElapsed() / 1e9;

        timer.restart();
        finish(engine.run(largePlan));
        const double secondRun = timer.nsecsElapsed() / 1e9;

        listSnapshots(largePlan);
        const OrderedJson largeSnapshot = snapshots.last();
        Passes largeHash, restore, largeCopy, largeWrite;
        largeHash.seconds.append(firstHash);
        for (int pass = 0; pass < passes; ++pass) {
            if (pass > 0)
                largeHash.seconds.append(hashBaseline(large, &largeBytes));
            restorePass(largePlan, largeSnapshot, large, &restore);
            const QString copied = home.filePath(QStringLiteral("copied"));
            for (const bool flush : {false, true}) {
                ::sync();
                (flush ? largeWrite : largeCopy).seconds.append(writeBaseline(large, copied, flush));
                QDir(copied).removeRecursively();
                ::sync();
            }
        }

        const double mib = 1024.0 * 1024.0;
        const double largeMiBs = largeBytes / mib;
        line("passes of each restore", passes, "passes");
        line("small files", smallFiles, "files");
        line("small backup (first)", smallBackup, "s");
        line("small backup throughput", smallFiles / smallBackup, "files/s");
        line("small hash baseline", smallHash, "s");
        line("small restore with verification", smallRestore.best(), "s");
        line("small restore throughput", smallFiles / smallRestore.best(), "files/s");
        line("small restore throughput (median)", smallFiles / smallRestore.median(), "files/s");
        line("large data", largeMiBs, "MiB");
        line("large hash baseline", largeMiBs / largeHash.best(), "MiB/s");
        line("large backup (first)", largeMiBs / largeBackup, "MiB/s");
        line("large backup / hash baseline", largeHash.best() / largeBackup, "ratio");
        line("unchanged second run", secondRun, "s");
        line("restore with verification", largeMiBs / restore.best(), "MiB/s");
        line("restore / hash baseline", largeHash.best() / restore.best(), "ratio");
        line("restore / hash baseline (medians)", largeHash.median() / restore.median(), "ratio");
        line("large copy baseline", largeMiBs / largeCopy.best(), "MiB/s");
        line("restore / copy baseline", largeCopy.best() / restore.best(), "ratio");
        line("restore / copy baseline (medians)", largeCopy.median() / restore.median(), "ratio");
        line("large copy-and-flush baseline", largeMiBs / largeWrite.best(), "MiB/s");
        line("restore / copy-and-flush baseline", largeWrite.best() / restore.best(), "ratio");
        line("restore / copy-and-flush baseline (medians)", largeWrite.median() / restore.median(), "ratio");
        line("restored trees equal source", equal ? 1 : 0, "bool");
        line(serviceProcess ? "peak resident memory (client alone)" : "peak resident memory", peakMiB(),
             "MiB");
        if (!equal) {
            std::fprintf(stderr, "a restored tree differs from the source\n");
            code = 1;
        }
        client.close();
    }
    if (service) {
        QMetaObject::invokeMethod(
            service, [&] { delete service; }, Qt::BlockingQueuedConnection);
        serviceThread.quit();
        serviceThread.wait();
    } else {
        child.closeWriteChannel();
        child.waitForFinished(30000);
        const QByteArray peak = child.readAllStandardOutput().trimmed().split(' ').value(0);
        line("peak resident memory of the service process", peak.toDouble(), "MiB");
    }
    return code;
}
