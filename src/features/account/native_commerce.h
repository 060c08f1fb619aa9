#pragma once

// The commerce endpoint and money: the one call that the store, the cart and the invoices share,
// the converters that make any reply value safe to read, the money texts (always from integers, so
// large amounts never pick up floating-point error), quote sums, product titles, and putting a
// product into the account-wide cart.

#include "core/api/api_client.h"
#include "core/providers.h"
#include "kit/money_text.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace cr {

inline const QString commercePath = QStringLiteral("/api/v1/native/commerce");

namespace commercetext {
inline const QString chooseWorkspace = QStringLiteral("Choose a workspace first.");
inline const QString accountChanged = QStringLiteral("Your account changed. Reopen Store.");
inline const QString mixedCurrencies =
    QStringLiteral("These items use different billing currencies. Review them separately.");
inline const QString priceUnavailable = QStringLiteral("Price unavailable");
inline const QString sumUnavailable =
    QStringLiteral("A price of these items is unavailable. Refresh and try again.");
} // namespace commercetext

// The object elements of a list, copied, in order; anything else gives none.
std::vector<Json> commerceRows(const Json& value);

// The store's own catalogue prices: INR with two decimals; anything that is not a number counts 0.
QString commerceMoney(const Json& amountMinor);

// The sum of several quotes: currency, exponent, subtotalMinor, taxMinor, totalMinor. Throws
// ApiFailure (status 0) on mixed currencies or exponents, and when a quote's price is unavailable.
Json commerceSummary(const std::vector<Json>& quotes);

QString commerceLabel(const Json& product);
QString commerceResourceLabel(const QString& kind);

// The workspace id as the number the commerce body needs, or none when it is not a plain decimal.
std::optional<qint64> workspaceNumber(const QString& workspace);

// POST /api/v1/native/commerce with {operation, input, workspaceId?}; commerceMap of the reply data.
QCoro::Task<Json> commerceCall(ProviderScope& scope, QString operation, Json input = Json::object(),
                               std::optional<qint64> workspace = std::nullopt);

// Appends the product to the account-wide cart for the current workspace: a read, then a whole-list
// write carrying the version read. Refuses when there is no workspace or the account changed between.
QCoro::Task<void> addCommerceItem(ProviderScope& scope, Json product);

} // namespace cr
