#pragma once

// Orders and workspace packages of the local service: each workspace's orders in pages, newest
// first, with a receipt per payment; the public package catalogue, coupons and priced quotes, the
// legal documents a purchase accepts, checkouts whose status tests move by hand, and the set-up
// that turns a paid checkout into a new workspace of the signed-in account.

#include "dev_service.h"

#include <QString>

#include <map>

namespace devservice {

struct OrdersArea {
    static constexpr const char* key = "orders";

    OrdersArea();

    // Orders by workspace public id, newest first. Every order has a "seq" (the page cursor) and the
    // fields the client reads; a page holds pageSize orders and names the next older one by "nextBefore".
    std::map<QString, Json> orders;
    int pageSize = 3;
    // Inputs of every "invoices" operation, in arrival order.
    QList<Json> invoiceInputs;
    // Receipt bodies by payment id; a payment without one gets a receipt made from its order.
    std::map<QString, QByteArray> receipts;

    Json catalogue;       // {items: [packages with prices]}
    Json coupons;         // code -> {percentOff, label}
    Json legalDocuments;  // [{id, title, version, contentHash, body}]
    Json providers;       // payment provider names
    QList<Json> quoteRequests;
    QList<Json> purchaseRequests;
    QList<Json> setupRequests;
    // Quotes by token.
    std::map<std::string, Json> quotes;
    // Checkouts by their six-digit id, in creation order of the ids.
    std::map<int, Json> checkouts;
    int nextCheckout = 480001;
    // Whether the buyer has no workspace yet (the set-up then asks for their profile).
    bool firstWorkspace = false;
    // The status a "checkout" payment request moves its checkout to.
    QString statusAfterPaymentRequest = QStringLiteral("payment_pending");

    // The payment-status switch: awaiting_payment, payment_pending, payment_failed,
    // workspace_setup_pending, completed or anything else.
    void setStatus(int checkoutId, const QString& status);
    // Adds an order at the top of a workspace's list (the newest).
    Json& addOrder(const QString& workspace, Json order);
};

OrdersArea& ordersArea(DevService& service);

} // namespace devservice
