#pragma once

// The arithmetic of the list and reader split: the list width from the address's share or the
// width the user dragged to, its bounds, the share written back and the divider's spoken value.

#include <QObject>
#include <QQmlEngine>
#include <QVariant>

#include <optional>

namespace cr {

class ResizableMailPaneRules : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MailPaneRules)
    QML_SINGLETON
public:
    static constexpr double defaultShare = 0.34;
    static constexpr double minShare = 0.2;
    static constexpr double maxShare = 0.65;
    static constexpr double minListWidth = 280;
    static constexpr double readerReserve = 340;
    static constexpr double keyStep = 16;
    static constexpr double dividerWidth = 12;

    using QObject::QObject;

    // The share the address's split text stands for (0.34 when absent or not a number).
    static double shareOf(const std::optional<QString>& split);
    static double clampWidth(double width, double available);
    static double listWidth(const std::optional<QString>& split, std::optional<double> dragged, double available);
    // The address's form: width / available with exactly three decimals.
    static QString splitText(double width, double available);
    // "<n> percent", rounded half away from zero.
    static QString percentText(double width, double available);

    // QML: split is a text or null, dragged a number or null.
    Q_INVOKABLE double width(const QVariant& split, const QVariant& dragged, double available) const;
    Q_INVOKABLE double clamp(double width, double available) const { return clampWidth(width, available); }
    Q_INVOKABLE QString split(double width, double available) const { return splitText(width, available); }
    Q_INVOKABLE QString percent(double width, double available) const { return percentText(width, available); }
};

} // namespace cr
