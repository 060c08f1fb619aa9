#pragma once

// The mail client's short notice: one line for 2.5 s; a new notice replaces the one showing at once
// instead of waiting behind it.

#include "core/providers.h"

#include <QObject>
#include <QQmlEngine>
#include <QTimer>

#include <chrono>

namespace cr {

class MailNotice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Read through the mail page")
    Q_PROPERTY(QString text READ text NOTIFY changed)
    // Counts the notices shown, so that the same text twice still shows twice.
    Q_PROPERTY(int serial READ serial NOTIFY changed)
public:
    static constexpr std::chrono::milliseconds shownFor{2500};

    explicit MailNotice(QObject* parent = nullptr);

    QString text() const { return text_; }
    int serial() const { return serial_; }
    Q_INVOKABLE void show(const QString& text);
    Q_INVOKABLE void hide();

Q_SIGNALS:
    void changed();

private:
    QString text_;
    int serial_ = 0;
    QTimer timer_;
};

inline const Provider<MailNotice> mailNoticeProvider{QStringLiteral("mailNotice"),
                                                     [](ProviderRef&) { return makeShared<MailNotice>(); }};

// mailNotice(context, text): through the scope of the object's engine.
void mailNotice(const QObject* context, const QString& text);

} // namespace cr
