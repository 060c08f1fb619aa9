/*
 * Gives the API tests secret stores that work through files or refuse writes on demand, a storage
 * service over TLS, and a record of Qt's messages. The file store keeps nothing in memory, so two
 * processes given the same folder see each other's entries at once. Starting the TLS service
 * changes this process's default TLS settings, so a client has to connect after that call. The
 * message record lives in globals behind one mutex, because Qt's handler is a plain function, and
 * so just one capture may exist at a time.
 */
#include "api_test_support.h"
#include "core/api/http_trust.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

namespace apitest {

FileSecureStorage::FileSecureStorage(QString dir, QObject* parent)
    : cr::SecureStorage(parent), dir_(std::move(dir)) {
    QDir().mkpath(dir_);
}

QString FileSecureStorage::pathOf(const QString& key) const {
    // Hex makes any key a valid file name and can be turned back by readAll(): "a/b" becomes
    // "612f62".
    return QDir(dir_).filePath(QString::fromLatin1(key.toUtf8().toHex()));
}

QCoro::Task<std::optional<QString>> FileSecureStorage::read(QString key) {
    QFile f(pathOf(key));
    // A file that cannot be opened counts as an absent entry, not as an error.
    if (!f.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    co_return QString::fromUtf8(f.readAll());
}

QCoro::Task<void> FileSecureStorage::write(QString key, QString value) {
    // The text goes to a temporary file that commit() renames into place, so the other process
    // reads the old value or the new one, never a part.
    QSaveFile f(pathOf(key));
    if (!f.open(QIODevice::WriteOnly) || f.write(value.toUtf8()) < 0 || !f.commit())
        throw std::runtime_error("test store write failed");
    co_return;
}

QCoro::Task<void> FileSecureStorage::remove(QString key) {
    QFile::remove(pathOf(key));
    co_return;
}

QCoro::Task<QList<QPair<QString, QString>>> FileSecureStorage::readAll(QString prefix) {
    QList<QPair<QString, QString>> out;
    for (const QString& name : QDir(dir_).entryList(QDir::Files)) {
        const QString key = QString::fromUtf8(QByteArray::fromHex(name.toLatin1()));
        if (!key.startsWith(prefix))
            continue;
        QFile f(QDir(dir_).filePath(name));
        if (f.open(QIODevice::ReadOnly))
            out.append({key, QString::fromUtf8(f.readAll())});
    }
    co_return out;
}

QCoro::Task<void> FailingSecureStorage::write(QString key, QString value) {
    // The throw comes before the base class is called, so an earlier value stays stored.
    if (failWrites)
        throw std::runtime_error("The secure store refused the write.");
    co_await MemorySecureStorage::write(std::move(key), std::move(value));
}

std::unique_ptr<devservice::DevService> startTlsStorage() {
    QFile certFile(QStringLiteral(CR_API_TEST_DATA "/storage-test.crt"));
    QFile keyFile(QStringLiteral(CR_API_TEST_DATA "/storage-test.key"));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        throw std::runtime_error("the test certificate is missing");
    const QSslCertificate cert(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Ec, QSsl::Pem);
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.addCaCertificate(cert);
    QSslConfiguration::setDefaultConfiguration(client);
    cr::trustStreamedAuthorities(cert.toPem());

    QSslConfiguration server = QSslConfiguration::defaultConfiguration();
    server.setLocalCertificate(cert);
    server.setPrivateKey(key);
    // The service does not ask its clients for a certificate of their own.
    server.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto storage = std::make_unique<devservice::DevService>();
    if (!storage->listenTls(server))
        throw std::runtime_error("the storage stand-in could not listen");
    return storage;
}

namespace {
QMutex captureMutex;
QStringList* captured = nullptr;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        // The lock ends before the previous handler runs, so a handler that logs again cannot
        // block on this mutex.
        QMutexLocker lock(&captureMutex);
        if (captured)
            captured->append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

MessageCapture::MessageCapture() {
    QMutexLocker lock(&captureMutex);
    captured = new QStringList;
    previousHandler = qInstallMessageHandler(captureHandler);
}

MessageCapture::~MessageCapture() {
    // The handler is put back before the list is freed. A message already inside captureHandler()
    // then finds a null pointer, not a deleted list.
    qInstallMessageHandler(previousHandler);
    QMutexLocker lock(&captureMutex);
    delete captured;
    captured = nullptr;
}

QStringList MessageCapture::messages() const {
    QMutexLocker lock(&captureMutex);
    return captured ? *captured : QStringList();
}

} // namespace apitest
