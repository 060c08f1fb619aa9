#pragma once

// Message bodies as delta documents: a list of inserts (text, or the one block embed, a divider),
// each with attributes from a closed vocabulary. The composer stores drafts in this form and sends
// the HTML and plain text written from it; received HTML comes in through fromMailHtml, which keeps
// only what the vocabulary can say, so nothing remote, no script and no foreign style survives.

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <stdexcept>

namespace cr::mail {

// Attribute keys, as stored.
namespace delta {
inline const QString bold = QStringLiteral("bold");
inline const QString italic = QStringLiteral("italic");
inline const QString underline = QStringLiteral("underline");
inline const QString strike = QStringLiteral("strike");
inline const QString code = QStringLiteral("code");
inline const QString list = QStringLiteral("list");
inline const QString blockquote = QStringLiteral("blockquote");
inline const QString codeBlock = QStringLiteral("code-block");
inline const QString header = QStringLiteral("header");
inline const QString size = QStringLiteral("size");
inline const QString align = QStringLiteral("align");
inline const QString color = QStringLiteral("color");
inline const QString link = QStringLiteral("link");
inline const QString divider = QStringLiteral("divider");
} // namespace delta

// Whether a key belongs to whole lines (the others belong to runs of characters).
bool isBlockAttribute(const QString& key);

// One insert. A divider has no text; a text insert may hold line feeds, and the line feed carries
// the attributes of its line.
struct DeltaOp {
    QString text;
    bool divider = false;
    QVariantMap attributes;
    bool operator==(const DeltaOp&) const = default;
};
using Delta = QList<DeltaOp>;

// A stored delta that is not a list of inserts.
struct InvalidDelta : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// From and to the stored form ({"insert": text or {"divider": ""}, "attributes": {...}}).
Delta deltaFromVariant(const QVariantList& ops); // throws InvalidDelta
QVariantList deltaToVariant(const Delta& delta);

// Adjacent text inserts with equal attributes merged, empty ones dropped, the final line feed assured.
Delta normalizedDelta(const Delta& delta);

// The document for a plain text: carriage returns dropped, one line feed appended.
Delta plainDelta(const QString& text);
// A stored delta, or the plain text when there is none (the stored form of mailDocument).
Delta mailDelta(const QString& text, const QVariantList* stored);

// The attribute values the vocabulary allows; anything else is dropped on the way in.
bool validColor(const QString& value);
bool validSize(const QString& value);

// What goes out: e-mail HTML (only the vocabulary's elements, links checked again) and plain text.
QString deltaToMailHtml(const Delta& delta);
QString deltaToPlainText(const Delta& delta);

// Received or quoted HTML into a delta: parsed, hidden parts and everything that is not text
// dropped, only the vocabulary's formatting kept.
Delta fromMailHtml(const QString& html);

} // namespace cr::mail
