#pragma once
// A storage space's billing reply as a read-only summary: the usage figures that are present, and
// one card per paid allocation with its size, monthly price and term. Prices use the allocation's
// own currency exponent, so a currency without minor units is not shown a hundred times too small.
#include <QJSValue>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace cr::usage {

using Json = nlohmann::ordered_json;

inline const QString noDetails = QStringLiteral("No storage usage or allocation details are available yet.");
inline const QString priceUnavailable = QStringLiteral("Price unavailable");

struct Metric {
    QString label;
    QString value;
};
struct Allocation {
    QString title;
    QString size;  // empty when not shown
    QString price; // "<amount> / month", empty when not shown
    QString term;  // empty when not shown
};
struct Summary {
    QList<Metric> metrics;
    QList<Allocation> allocations;
};

// A usage figure as a number: a JSON number, or a text that parses as one.
std::optional<double> metricValue(const Json& value);
// Decimals of a currency's minor unit: the record's exponent (0 to 3) when it has one, else the
// currency's own; none when the record's exponent is unusable.
std::optional<int> minorExponent(const Json& allocation);
QString allocationTitle(const Json& storageClass);
Summary summarize(const Json& billing);

} // namespace cr::usage

namespace cr {

class StorageUsage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // {metrics: [{label, value}], allocations: [{title, size, price, term}], empty}
    Q_INVOKABLE QJSValue summary(const QJSValue& billing) const;
};

} // namespace cr
