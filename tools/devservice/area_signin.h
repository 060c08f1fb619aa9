#pragma once

// Phone sign-in, registration and browser sign-in of the local service. Tests reach the state
// through signInState(service).

#include "dev_service.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace devservice {

struct SignInChallenge {
    QString id;
    QString mobile;
    QString countryCode;
    QString channel; // "whatsapp" or "firebase"
    QString idToken; // the identity token that the phone-proof page was given (SMS)
    bool used = false;
};

struct SignInState {
    static constexpr const char* key = "signin";

    // The one code that WhatsApp "sends" and the phone-proof page accepts in development.
    QString developmentCode = QStringLiteral("246810");
    // Known phones (country code + number) and their users; other phones register.
    QHash<QString, QString> usersByPhone;
    // Phones whose code request signs in at once (a trusted device of the service).
    QStringList instantPhones;
    QHash<QString, SignInChallenge> challenges;
    QHash<QString, QString> registrationPhones; // registration token -> phone
    QHash<QString, QString> browserCodes;       // one-time code -> PKCE challenge
    QList<Json> accounts;                       // created accounts (e-mail, acceptances)
    Json documents = Json::array();
    int resendCount = 0;

    SignInState();
};

SignInState& signInState(DevService& service);

} // namespace devservice
