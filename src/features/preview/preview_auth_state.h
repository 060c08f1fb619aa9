#pragma once

// The preview sign-in's rules and its one effect: the phone and code checks, the calling-code table
// and finish, which signs the view-state store in and goes on to a safe "next" or to /emails.
// Nothing here reaches the service.

#include "core/providers.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>

namespace cr {

class ProviderScope;

class PreviewAuthState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QStringList countries READ countries CONSTANT)
    Q_PROPERTY(QString samplePhone READ samplePhone CONSTANT)
    Q_PROPERTY(QString previewCode READ previewCode CONSTANT)
public:
    static inline const QString defaultCountry = QStringLiteral("India (+91)");
    static inline const QString code = QStringLiteral("570829");

    explicit PreviewAuthState(QObject* parent = nullptr);
    void classBegin() override;
    void componentComplete() override {}
    // Tests and hosts without an engine give the scope directly.
    void setScope(ProviderScope* scope) { scope_ = scope; }

    // The calling-code table's labels, in the picker's order.
    static const QStringList& countryLabels();
    QStringList countries() const { return countryLabels(); }
    QString samplePhone() const;
    QString previewCode() const { return code; }

    // The text in the label's parentheses ("+91" for "India (+91)"); empty for an unknown label.
    Q_INVOKABLE static QString dialCode(const QString& label);
    // Field messages; empty when the text passes.
    Q_INVOKABLE static QString phoneError(const QString& dialCode, const QString& text);
    Q_INVOKABLE static QString codeError(const QString& text);
    Q_INVOKABLE static QString nameError(const QString& text);
    Q_INVOKABLE static QString emailError(const QString& text);
    // Where a sign-in goes for a "next" value: the same sections as the live sign-in, else /emails.
    Q_INVOKABLE static QString nextTarget(const QString& next);

    // Signs the store in with dial code + phone, keeps name and e-mail for a registration that has
    // both, and goes to nextTarget(next). Answers the location gone to.
    Q_INVOKABLE QString finish(const QString& dialCode, const QString& phone, bool registering,
                               const QString& name, const QString& email, const QString& next);

private:
    ProviderScope* scope() const;
    QPointer<ProviderScope> scope_;
};

} // namespace cr
