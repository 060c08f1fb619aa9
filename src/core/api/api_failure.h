#pragma once

// The one failure that screens show. Its message is always one of the client's fixed texts, never a
// text the server wrote.

#include <QString>

#include <exception>
#include <string>

namespace cr {

class ApiFailure : public std::exception {
public:
    ApiFailure(QString message, int status)
        : message_(std::move(message)), status_(status), what_(message_.toStdString()) {}

    const QString& message() const { return message_; }
    int status() const { return status_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString message_;
    int status_ = 0;
    std::string what_;
};

// The text a screen shows for any caught failure.
QString safeFailureText(std::exception_ptr error);
QString safeFailureText(const std::exception& error);

// The status-to-message table of an unsuccessful JSON call.
QString failureTextForStatus(int status);

namespace failure {
inline const QString genericAction = QStringLiteral("Unable to complete this action. Please try again.");
inline const QString configureHttps =
    QStringLiteral("Enter an HTTPS server address (HTTP is allowed only on localhost).");
inline const QString configureFirst = QStringLiteral("Configure your Corvane Ridira server first.");
inline const QString invalidPath = QStringLiteral("Invalid API path.");
inline const QString signInToContinue = QStringLiteral("Sign in to continue.");
inline const QString sessionChanged = QStringLiteral("Session changed.");
inline const QString uploadRenewed = QStringLiteral("Your session was renewed. Retry this upload.");
inline const QString cancelled = QStringLiteral("Request cancelled.");
inline const QString unreachable =
    QStringLiteral("Unable to reach Corvane Ridira. Check your connection and try again.");
inline const QString signInAgain = QStringLiteral("Sign in again.");
inline const QString invalidDownloadUrl = QStringLiteral("Invalid download URL.");
inline const QString downloadFailed = QStringLiteral("Download failed.");
inline const QString downloadInterrupted =
    QStringLiteral("Download interrupted. Check your connection and try again.");
inline const QString downloadTooLarge = QStringLiteral("Download exceeds the allowed size.");
} // namespace failure

} // namespace cr
