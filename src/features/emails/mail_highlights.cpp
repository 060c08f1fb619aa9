#include "features/emails/mail_highlights.h"

#include "features/emails/mail_external_io.h"
#include "navigation/app_context.h"

#include <QRegularExpression>
#include <QUrl>

namespace cr {

namespace mail {

std::optional<QString> mailCode(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral("(?:verification|verify|security|login|sign[ -]?in|one[ -]?time|otp|code)[^0-9]{0,160}([0-9]{4,8})(?![0-9])"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

QStringList mailActionLinks(const QString& html) {
    static const QRegularExpression anchor(QStringLiteral("<a\\b[^>]*href=[\"']([^\"']+)[\"'][^>]*>([\\s\\S]*?)</a>"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression words(QStringLiteral("verif|confirm|reset|sign.?in|log.?in|activat"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList kept;
    auto it = anchor.globalMatch(html);
    while (it.hasNext() && kept.size() < 3) {
        const auto m = it.next();
        QString address = m.captured(1);
        address.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        const QUrl url(address, QUrl::TolerantMode);
        if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty() ||
            !url.userInfo().isEmpty())
            continue;
        if (!words.match(m.captured(2) + QLatin1Char(' ') + address).hasMatch())
            continue;
        if (kept.contains(address))
            continue;
        kept << address;
    }
    return kept;
}

} // namespace mail

void MailHighlightsState::setText(const QString& v) {
    if (v == text_)
        return;
    text_ = v;
    update();
}

void MailHighlightsState::setHtml(const QString& v) {
    if (v == html_)
        return;
    html_ = v;
    update();
}

void MailHighlightsState::update() {
    code_ = mail::mailCode(text_).value_or(QString());
    links_.clear();
    for (const QString& link : mail::mailActionLinks(html_))
        links_ << QVariant(QVariantMap{{QStringLiteral("url"), link},
                                       {QStringLiteral("host"), QUrl(link, QUrl::TolerantMode).host()}});
    Q_EMIT changed();
}

void MailHighlightsState::copy(const QString& text) const { mail::copyText(text); }

bool MailHighlightsState::open(const QString& url) const {
    return mail::openExternal(AppContext::scopeOf(this), QUrl(url, QUrl::TolerantMode));
}

} // namespace cr
