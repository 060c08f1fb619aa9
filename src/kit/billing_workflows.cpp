/*
 * Builds the provider choice of a billing form and handles the checkout link in its reply.
 * checkoutHandOver reads the link from the data, has acceptedCheckoutLink compare it with the API
 * client's server, launches it and picks the notice for the outcome. The link is examined both as
 * written and as QUrl parses it, and both readings must agree before it is opened.
 */
#include "kit/billing_workflows.h"

#include "core/api/api_client.h"
#include "core/api/api_failure.h"
#include "core/json_read.h"
#include "core/startup_providers.h"
#include "kit/kit_values.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QRegularExpression>

namespace cr {

namespace {

// The pieces of an absolute link as written, before any decoding.
struct RawLink {
    QString scheme;
    QString authority;
    QString path;
};
// Splits by pattern alone, so the authority and path keep their exact spelling. The path ends at
// the first ? or #, so a query or fragment takes no part in the path comparison.
std::optional<RawLink> splitRaw(const QString& link) {
    static const QRegularExpression shape(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)([^?#]*)"));
    const auto m = shape.match(link);
    if (!m.hasMatch())
        return std::nullopt;
    return RawLink{m.captured(1).toLower(), m.captured(2), m.captured(3)};
}

bool loopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace

std::optional<QUrl> acceptedCheckoutLink(const QString& link, const QString& server) {
    if (link.isEmpty() || link.size() > 8192)
        return std::nullopt;
    // Blanks, control characters and backslashes are read differently by different parsers.
    for (const QChar c : link)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == QLatin1Char('\\'))
            return std::nullopt;
    const std::optional<RawLink> raw = splitRaw(link);
    const QUrl origin(server, QUrl::StrictMode);
    if (!raw || !origin.isValid() || origin.host().isEmpty())
        return std::nullopt;
    // Only a plain host[:port]: no user information, no encoded or international spellings.
    static const QRegularExpression plainAuthority(QStringLiteral("^[A-Za-z0-9.-]+(:[0-9]{1,5})?$"));
    if (!plainAuthority.match(raw->authority).hasMatch() || raw->path != checkoutViewPath)
        return std::nullopt;
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString scheme = origin.scheme().toLower();
    if (raw->scheme != scheme || url.scheme().toLower() != scheme)
        return std::nullopt;
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && loopback(origin.host())))
        return std::nullopt;
    // A missing port counts as the scheme's default, so an https link without a port matches a
    // server written with :443.
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    // The host as written, too: parsers differ on shorthand numeric hosts.
    const QString writtenHost = raw->authority.section(QLatin1Char(':'), 0, 0);
    if (writtenHost.compare(origin.host(), Qt::CaseInsensitive) != 0 ||
        url.host().compare(origin.host(), Qt::CaseInsensitive) != 0 ||
        url.port(defaultPort) != origin.port(defaultPort))
        return std::nullopt;
    // The raw path was compared above; the parsed one must give the same result, since the parsed
    // url is what gets opened.
    if (url.path(QUrl::FullyEncoded) != checkoutViewPath)
        return std::nullopt;
    return url;
}

InputSpec providerField(const Json& reply, bool required) {
    InputSpec field;
    field.key = QStringLiteral("provider");
    field.label = QStringLiteral("Payment provider");
    field.required = required;
    QList<QPair<QString, QString>> options;
    // Entries without a text are skipped, the rest keep the reply's order, and the first becomes
    // the preselected value.
    for (const Json& p : json::list(reply, "paymentProviders")) {
        const QString name = json::text(p);
        if (!name.isEmpty())
            options.append({name, readable(name)});
    }
    if (!options.isEmpty())
        field.initial = options.first().first;
    field.options = options;
    return field;
}

std::optional<QString> checkoutHandOver(ProviderScope& scope, const Json& data) {
    // An absent or null member means no payment is needed, whereas a member that is not a string
    // counts as a failed action.
    const Json* member = json::member(data, "browserCheckoutUrl");
    if (!member || member->is_null())
        return std::nullopt;
    // Without a web origin at all (no text, not an http or https link, no host) it is no checkout
    // link of any site: the action failed, and the user is told no more than that.
    const std::optional<QString> link = json::string(*member);
    if (!link)
        return failure::genericAction;
    // This parse only selects the message: an ftp link gets the generic failure, an https link to
    // another host passes here and is then refused as an invalid destination.
    const QUrl written(*link);
    const QString scheme = written.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || written.host().isEmpty())
        return failure::genericAction;
    const QString server = scope.read(apiClientProvider).server();
    const std::optional<QUrl> url = acceptedCheckoutLink(*link, server);
    if (!url)
        return billingtext::invalidDestination;
    // The launcher of the native components takes precedence; without one the desktop's own
    // handler opens the link.
    const NativeComponents* components = scope.read(nativeComponentsProvider).components;
    UrlLauncher* launcher = components ? components->urlLauncher() : nullptr;
    const bool opened = launcher ? launcher->launch(*url) : QDesktopServices::openUrl(*url);
    return opened ? billingtext::completeInBrowser : billingtext::couldNotOpen;
}

} // namespace cr
