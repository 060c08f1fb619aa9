/*
 * Works out how wide the mail list is from the stored share or a dragged width, and turns a width
 * back into share text and a percentage.
 */
#include "kit/widgets/resizable_mail_pane.h"

#include <algorithm>
#include <cmath>

namespace cr {

double ResizableMailPaneRules::shareOf(const std::optional<QString>& split) {
    if (!split)
        return defaultShare;
    bool ok = false;
    const double v = split->trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : defaultShare;
}

double ResizableMailPaneRules::clampWidth(double width, double available) {
    // Below 620 pixels the bounds cross; the list then keeps its minimum.
    const double upper = std::max(minListWidth, available - readerReserve);
    return std::clamp(width, minListWidth, upper);
}

double ResizableMailPaneRules::listWidth(const std::optional<QString>& split, std::optional<double> dragged,
                                          double available) {
    // Only a stored share is held to 0.2 to 0.65; a dragged width meets the pixel bounds alone.
    // With 800 available, "0.9" becomes 0.65, so 520, which clampWidth lowers to 800 - 340 = 460.
    const double width = dragged ? *dragged : available * std::clamp(shareOf(split), minShare, maxShare);
    return clampWidth(width, available);
}

QString ResizableMailPaneRules::splitText(double width, double available) {
    return available > 0 ? QString::number(width / available, 'f', 3) : QString();
}

QString ResizableMailPaneRules::percentText(double width, double available) {
    const double share = available > 0 ? width / available * 100 : 0;
    return QString::number(qint64(std::round(share))) + QStringLiteral(" percent");
}

double ResizableMailPaneRules::width(const QVariant& split, const QVariant& dragged, double available) const {
    std::optional<QString> s;
    if (split.isValid() && !split.isNull())
        s = split.toString();
    std::optional<double> d;
    if (dragged.isValid() && !dragged.isNull())
        d = dragged.toDouble();
    return listWidth(s, d, available);
}

} // namespace cr
