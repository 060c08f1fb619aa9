#pragma once

// The cart's own side of the commerce and billing endpoints: billing accounts, storage destinations,
// item quotes, orders, payment quotes, payment batches with a status a test can switch, and the direct
// lifetime-storage purchase. Every step is counted by its request or idempotency key, so tests see a
// step that was sent twice.

#include "dev_service.h"

#include <QString>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace devservice {

struct CartArea {
    static constexpr const char* key = "cart";

    CartArea();

    // Billing accounts by workspace public id: rows of {id, label, isDefault}.
    std::map<QString, Json> billingAccounts;
    Json suggestedIdentity;
    // Storage destinations by workspace: rows of {id, name, kind}.
    std::map<QString, Json> destinations;
    // Item quotes by "service" or "service/kind".
    std::map<QString, Json> itemQuotes;
    // Services whose quote answers 422.
    std::set<QString> failQuote;
    // Prepare answers without an order id.
    bool prepareWithoutOrder = false;
    // What a status check answers: "pending", "fulfilled" (the batch's items leave the cart), "failed"
    // or anything else; failStatus answers the next check with 500.
    QString paymentStatus = QStringLiteral("pending");
    int failStatus = 0;
    qint64 walletMinor = 10000;
    // Pay and purchase answers: a checkout link on this origin unless withoutLink; a set checkoutUrl
    // answers as it stands.
    bool withoutLink = false;
    QString checkoutUrl;
    // Holds pay answers back (a test tears the client down meanwhile); release answers them.
    bool holdPay = false;
    std::vector<std::pair<std::shared_ptr<Responder>, Json>> heldPays;

    // Counts by key: prepares by item id, payment quotes by the order list, pays by request id, status
    // checks by batch id, account creations by request id, purchases by item id.
    std::map<QString, int> prepares, paymentQuotes, pays, statusChecks, accountCreates, purchases;
    // Every cart request (commerce operations of this area and billing kinds) in arrival order.
    QList<Json> requests;
    // Batches by request id: {batchId, orderIds}; orders by id: item id.
    std::map<QString, Json> batches;
    std::map<QString, QString> orders;
    std::map<QString, QString> mailOrders; // by the e-mail prepare's requestId
    int nextOrder = 9001;
    int nextBatch = 1;
    int nextAccount = 1;

    int total(const std::map<QString, int>& counts) const;
    // The bodies of requests whose input.action (or kind) is this.
    QList<Json> requestsWith(const QString& action) const;
};

CartArea& cartArea(DevService& service);

} // namespace devservice
