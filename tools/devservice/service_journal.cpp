/*
 * Turns requests into JSON lines on disk and those lines back into requests at the next start,
 * reseeding a random generator per request so that a replayed handler draws the same numbers. The
 * constructor prepares the folders, the base seed and the generator; attach() replays the old
 * lines and then hooks record() to the service's observer. The generator sits in one process-wide
 * slot, which the journal object fills and clears and the free functions read. The order is
 * therefore journal, service, attach, requests.
 */
#include "service_journal.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <random>
#include <unistd.h>

namespace devservice {

namespace {

// Null unless a journal is alive. Returned by reference so that the constructor can fill the slot
// and the destructor empty it; two journals at once would share it.
std::unique_ptr<QRandomGenerator>& journalRandom() {
    static std::unique_ptr<QRandomGenerator> generator;
    return generator;
}

// Requests that change nothing (reads) or only serve the client's own tests are not kept.
bool journalKeeps(const Request& request) {
    if (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS")
        return false;
    return !request.path.startsWith(QLatin1String("/api/v1/native/test/"));
}

// Latin-1 maps each byte to the code point of the same number, so any header bytes become valid
// UTF-8, which dump() requires. Byte E9 is stored as C3 A9, and journalBytes() turns it back into
// E9.
std::string journalText(const QByteArray& bytes) {
    return QString::fromLatin1(bytes).toStdString();
}

QByteArray journalBytes(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()).toLatin1() : QByteArray();
}

// A hard link costs no copying and outlives the removal of the other name, but a write in place
// shows through both. The copy serves where linking fails, such as across file systems; an
// existing target makes both fail.
bool linkOrCopy(const QString& from, const QString& to) {
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}

} // namespace

// The reference to the journal's own generator is valid only while that journal lives, so callers
// should fetch it anew rather than keep it.
QRandomGenerator& serviceRandom() {
    if (auto& own = journalRandom())
        return *own;
    return *QRandomGenerator::system();
}

QUuid serviceUuid() {
    QByteArray bytes(16, Qt::Uninitialized);
    // Four 32-bit words fill the 16 bytes; the two lines below then fix 6 bits, for example AB to
    // 4B in byte 6 and FF to BF in byte 8.
    serviceRandom().fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    bytes[6] = char((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = char((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(bytes);
}

ServiceJournal::ServiceJournal(const QString& folder) : folder_(folder) {
    QDir root(folder_);
    root.mkpath(QStringLiteral("journal/bodies"));
    // The working folder is rebuilt from the journal on every start.
    QDir(stateDir()).removeRecursively();
    root.mkpath(QStringLiteral("state"));

    QFile seed(root.filePath(QStringLiteral("journal/seed")));
    if (seed.open(QIODevice::ReadOnly))
        base_ = seed.readAll().trimmed().toULongLong();
    seed.close();
    // Zero means that no seed could be read. The "| 1" below keeps a new seed from ever being
    // zero.
    if (base_ == 0) {
        base_ = QRandomGenerator::system()->generate64() | 1;
        if (seed.open(QIODevice::WriteOnly | QIODevice::Truncate))
            seed.write(QByteArray::number(base_) + '\n');
    }
    // The generator must be in place before reseed(), which dereferences it.
    journalRandom() = std::make_unique<QRandomGenerator>();
    // What the areas make while the service is built comes out the same on every start.
    reseed(0, 2);
    file_.setFileName(root.filePath(QStringLiteral("journal/requests.jsonl")));
}

ServiceJournal::~ServiceJournal() {
    journalRandom().reset();
}

QString ServiceJournal::stateDir() const {
    return QDir(folder_).filePath(QStringLiteral("state"));
}

// Each stream depends only on the base seed, the index and the kind, not on how much earlier
// requests drew. Kind 0 is a recorded request, 1 a read and 2 the building of the service, so
// request 5 and read 5 differ. The 64-bit values are split because seed_seq keeps 32 bits of each
// element.
void ServiceJournal::reseed(quint64 index, quint32 kind) {
    std::seed_seq seq{quint32(base_), quint32(base_ >> 32), quint32(index), quint32(index >> 32), kind};
    journalRandom()->seed(seq);
}

int ServiceJournal::attach(DevService& service) {
    int replayed = 0;
    if (file_.open(QIODevice::ReadOnly)) {
        while (!file_.atEnd()) {
            const QByteArray line = file_.readLine().trimmed();
            if (line.isEmpty())
                continue;
            const Json entry = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
            if (!entry.is_object())
                break; // a line cut short by a stop: what came before stands
            Request request;
            request.method = journalBytes(entry["method"]);
            request.path = QString::fromStdString(entry.value("path", std::string()));
            request.rawPath = QString::fromStdString(entry.value("rawPath", std::string()));
            request.rawQuery = QString::fromStdString(entry.value("rawQuery", std::string()));
            const Json query = entry.value("query", Json::array());
            for (const Json& pair : query)
                if (pair.is_array() && pair.size() == 2)
                    request.query.append({QString::fromStdString(pair[0].get<std::string>()),
                                          QString::fromStdString(pair[1].get<std::string>())});
            const Json headers = entry.value("headers", Json::object());
            for (const auto& [name, value] : headers.items())
                request.headers.insert(QString::fromStdString(name).toLatin1(), journalBytes(value));
            request.body = QByteArray::fromBase64(journalBytes(entry.value("body", Json())));
            request.bodyLength = entry.value("bodyLength", qint64(0));
            request.bodySha256 = journalBytes(entry.value("bodySha256", Json()));
            const quint64 index = entry.value("index", quint64(0));
            if (entry.contains("bodyFile")) {
                const QString kept =
                    QDir(folder_).filePath(QString::fromStdString(entry["bodyFile"].get<std::string>()));
                // The handler gets its own name for the body in the working folder, so moving or
                // deleting it leaves the journal's file in place.
                const QString given = QDir(stateDir()).filePath(QStringLiteral("replay-body-%1").arg(index));
                if (!linkOrCopy(kept, given))
                    continue;
                request.bodyFile = given;
            }
            // The same index and kind that record() used when the request first came in.
            reseed(index, 0);
            service.replay(std::move(request));
            // New entries continue above the highest index replayed: after 1, 2 and 5 the next is
            // 6.
            recorded_ = std::max(recorded_, index);
            ++replayed;
        }
        file_.close();
        // Answers that handlers give a turn later change nothing, but let them run now.
        QCoreApplication::processEvents();
    }
    file_.open(QIODevice::WriteOnly | QIODevice::Append);
    // The observer captures this journal, so it must outlive the service's last request.
    service.observe([this](const Request& request) { record(request); });
    return replayed;
}

void ServiceJournal::record(const Request& request) {
    if (!journalKeeps(request)) {
        // Reads count separately, so they do not shift the recorded indexes: a POST, a GET and a
        // POST take request 1, read 1 and request 2, and the replay sees 1 and 2.
        reseed(++reads_, 1);
        return;
    }
    const quint64 index = ++recorded_;
    reseed(index, 0);
    Json entry = Json::object();
    entry["index"] = index;
    entry["method"] = journalText(request.method);
    entry["path"] = request.path.toStdString();
    entry["rawPath"] = request.rawPath.toStdString();
    entry["rawQuery"] = request.rawQuery.toStdString();
    Json query = Json::array();
    for (const auto& [k, v] : request.query)
        query.push_back(Json::array({k.toStdString(), v.toStdString()}));
    entry["query"] = query;
    Json headers = Json::object();
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        headers[journalText(it.key())] = journalText(it.value());
    entry["headers"] = headers;
    entry["body"] = journalText(request.body.toBase64());
    entry["bodyLength"] = request.bodyLength;
    entry["bodySha256"] = journalText(request.bodySha256);
    if (!request.bodyFile.isEmpty()) {
        // Kept outside the state folder, which the next start wipes, and stored relative to the
        // data folder.
        const QString kept = QStringLiteral("journal/bodies/%1").arg(index);
        if (linkOrCopy(request.bodyFile, QDir(folder_).filePath(kept)))
            entry["bodyFile"] = kept.toStdString();
    }
    // dump() without an indent escapes line breaks inside strings, so each entry is exactly one
    // line, as attach() reads them.
    const std::string line = entry.dump() + "\n";
    file_.write(line.data(), qint64(line.size()));
    // The observer runs before the handler, so the flush puts the entry in the system's hands
    // before the change is made, even if the process is then killed.
    file_.flush();
}

} // namespace devservice
