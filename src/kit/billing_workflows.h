#pragma once

// Billing actions outside the cart post a short form to the billing endpoint; when the action needs
// an online payment the service answers with a link to its own checkout page, which is opened in the
// system browser only after the link has been checked against the service's origin.

#include "core/providers.h"
#include "core/json_read.h"
#include "kit/form_inputs.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace cr {

using Json = nlohmann::ordered_json;

inline const QString billingPath = QStringLiteral("/api/v1/native/billing");
inline const QString checkoutViewPath = QStringLiteral("/api/v1/native/billing/view");

namespace billingtext {
inline const QString invalidDestination = QStringLiteral("The checkout destination is invalid.");
inline const QString couldNotOpen = QStringLiteral("Checkout could not open. Check the pending payment before retrying.");
inline const QString completeInBrowser =
    QStringLiteral("Complete checkout in your browser, then refresh billing to check the verified status.");
} // namespace billingtext

// The link as the browser would open it, when it points at the checkout page of server: same scheme
// (https, or http on a loopback server), same host and port written plainly, no user information, no
// percent-encoded or backslash tricks in the authority or path, and exactly the checkout path.
std::optional<QUrl> acceptedCheckoutLink(const QString& link, const QString& server);

// The payment-provider choice of a billing form, from a reply's paymentProviders.
InputSpec providerField(const Json& reply, bool required = true);

// After a billing form closed with the reply's data: checks and opens its checkout link. Returns the
// notice to show, or none when no online payment was needed.
std::optional<QString> checkoutHandOver(ProviderScope& scope, const Json& data);

} // namespace cr
