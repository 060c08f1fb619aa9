#pragma once

// Commerce and billing of the local service: the store configuration, add-on quotes in several
// currencies and exponents, the account-wide cart with its version, the subscription of each
// workspace, and billing actions that answer with a checkout link (or, on request, a hostile one).

#include "dev_service.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace devservice {

struct CommerceArea {
    static constexpr const char* key = "commerce";

    CommerceArea();

    Json configuration;
    // Quotes by "service" or "service/kind"; a missing one answers 404.
    std::map<QString, Json> quotes;
    Json mailCatalogue;
    // The cart: one list for the account; every write must carry the version it read.
    int cartVersion = 1;
    Json cartItems = Json::array();
    Json cartWishlist = Json::array();
    int cartWrites = 0;
    // Subscriptions by workspace public id; a workspace without one gets a copy of the seed.
    Json subscriptionSeed;
    std::map<QString, Json> subscriptions;
    // Bodies of every billing action in arrival order, and of the plain subscription and term forms.
    QList<Json> billingRequests;
    QList<Json> formRequests;
    // What billing actions answer: a checkout link on this origin unless needsPayment is off; a
    // set checkoutUrl answers as it stands (tests give hostile links with it).
    bool needsPayment = true;
    QString checkoutUrl;
    int nextOrder = 7001;
    int checkoutViews = 0;
    // The next this many configuration reads answer 500.
    int failConfiguration = 0;
    // Commerce operations and billing kinds answered by other areas: a handler returns false when the
    // name is not one of its own.
    using Extension = std::function<bool(const QString& name, const Json& body, std::shared_ptr<Responder>)>;
    std::vector<Extension> operations;
    std::vector<Extension> billingKinds;

    Json& subscription(const QString& workspace);
};

CommerceArea& commerceArea(DevService& service);

} // namespace devservice
