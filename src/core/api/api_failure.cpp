/*
 * Picks the fixed text for a failure, so other exceptions' own words don't reach the result. An
 * ApiFailure passes its message through unchanged, while a null pointer or another exception type
 * gives the generic text. The status table is separate and matches exact codes.
 */
#include "core/api/api_failure.h"

namespace cr {

QString safeFailureText(std::exception_ptr error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so this check must stay first.
    if (!error)
        return failure::genericAction;
    try {
        std::rethrow_exception(error);
    } catch (const ApiFailure& f) {
        return f.message();
    } catch (...) {
        return failure::genericAction;
    }
}

QString safeFailureText(const std::exception& error) {
    // The dynamic type decides, so an ApiFailure caught as std::exception keeps its message.
    if (const auto* f = dynamic_cast<const ApiFailure*>(&error))
        return f->message();
    return failure::genericAction;
}

QString failureTextForStatus(int status) {
    switch (status) {
    case 400:
    case 422:
        return QStringLiteral("Check the entered details and try again.");
    case 401:
        return QStringLiteral("Your session has expired. Sign in again.");
    case 402:
        return QStringLiteral("Review your workspace billing before continuing.");
    case 403:
        return QStringLiteral("You do not have permission to perform this action.");
    case 404:
    case 410:
        return QStringLiteral("This item is no longer available. Refresh and try again.");
    case 409:
        return QStringLiteral("This item has changed. Refresh before trying again.");
    case 413:
        return QStringLiteral("This file is too large for this action.");
    case 415:
        return QStringLiteral("This file type is not supported for this action.");
    case 423:
        return QStringLiteral("This item is busy. Try again shortly.");
    case 429:
        return QStringLiteral("Too many attempts. Wait a moment and try again.");
    // Unlisted codes land here, so 500 and 418 read alike.
    default:
        return QStringLiteral("Unable to complete this request. Please try again shortly.");
    }
}

} // namespace cr
