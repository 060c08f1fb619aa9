#pragma once

// One input of a server-driven form and the pure rules of that form: the checks of each input and
// the request body built from the typed texts.

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace cr {

struct InputSpec {
    QString key;
    QString label;
    QString initial;
    bool required = true;
    bool number = false;
    bool toggle = false;
    bool list = false;
    bool nullable = false;
    bool secret = false;
    bool multiline = false;
    // Shown but not editable; the body keeps the default under its key.
    bool readOnly = false;
    // Option key to label, in the order offered; none for inputs that are not a choice.
    std::optional<QList<QPair<QString, QString>>> options;

    enum class Kind { Switch, Choice, Text };
    Kind kind() const { return toggle ? Kind::Switch : options ? Kind::Choice : Kind::Text; }
    // Full width whatever the form's width.
    bool fullWidth() const { return kind() == Kind::Switch || (kind() == Kind::Text && multiline); }
    // The label of the chosen option, or "Choose <label>" while none (or an unknown key) is chosen.
    QString choiceText(const QString& chosenKey) const;

    // The short form: a required plain text input.
    static InputSpec text(QString key, QString label, QString initial = {});
    // From a page's plain description ({key, label, initial, required, ..., options}); options may
    // be an object or a list of [key, label] pairs. A missing required counts as true, as in the
    // short form.
    static InputSpec fromJs(const QJSValue& value);
};

namespace formtext {
inline const QString impactTile = QStringLiteral("I understand and accept the impact of this action.");
inline const QString impactRefused = QStringLiteral("Confirm the impact before continuing.");
inline const QString accountChanged = QStringLiteral("The active account changed. Reopen this form.");
inline const QString saved = QStringLiteral("Saved.");
inline const QString actionAccepted = QStringLiteral("Action accepted.");
inline const QString enterANumber = QStringLiteral("Enter a number.");
} // namespace formtext

// The message shown under an input for its text, or empty when it passes.
QString validateInput(const InputSpec& field, const QString& text);

// The body of one submit: a copy of defaults; acceptedImpact when impact is set; then each field in
// order from its trimmed text (texts by key). A written value replaces a default of the same key in
// its place.
nlohmann::ordered_json buildApiFormBody(const QList<InputSpec>& fields, const QHash<QString, QString>& texts,
                                        const nlohmann::ordered_json& defaults, bool impact);

} // namespace cr
