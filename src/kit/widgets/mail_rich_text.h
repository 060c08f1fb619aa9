#pragma once

// The editor's document: a delta document kept in a QTextDocument. Every delta attribute is stored
// as it is in a property of its character run (inline) or its block (line), and what is drawn
// (weights, sizes, colours, lists, rules) is derived from those properties only, so delta ->
// document -> delta is exact and the document never takes foreign formats as content. The editor's
// text area lends its own QTextDocument (attach); until then the document keeps one of its own.

#include "kit/widgets/mail_delta.h"

#include <QColor>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QTimer>

#include <memory>

namespace cr {

class MailRichHighlighter;
class ThemeState;

// The text styles that the editor and the body view share, for one form of the theme.
struct MailRichStyles {
    QColor text;
    QColor codeText;
    QColor codeBackground;
    QColor quoteText;
    QColor quoteBar;
    QColor link;
    QColor placeholder;
};
MailRichStyles mailStyles(bool dark);

namespace mail {
// Writes a delta into a document (as one step that undo does not see) and reads it back.
void writeDelta(QTextDocument& document, const Delta& delta);
Delta readDelta(const QTextDocument& document);
// The link editor's check: empty when the address may be stored, else the message to show.
QString linkInputError(const QString& text);
bool colorInputValid(const QString& text);
} // namespace mail

class MailRichDocument : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The text area's document; null goes back to the document's own.
    Q_PROPERTY(QQuickTextDocument* textDocument READ textDocument WRITE attach NOTIFY attachedChanged)
    Q_PROPERTY(QVariantList delta READ delta WRITE setDelta NOTIFY changed)
    Q_PROPERTY(bool readOnly READ readOnly WRITE setReadOnly NOTIFY readOnlyChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY stylesChanged)
    Q_PROPERTY(QColor placeholderColor READ placeholderColor NOTIFY stylesChanged)
    Q_PROPERTY(QColor quoteBarColor READ quoteBarColor NOTIFY stylesChanged)
    Q_PROPERTY(QColor codeBackground READ codeBackground NOTIFY stylesChanged)
    // What the view draws behind the text, in document coordinates: one entry per quote (its bar)
    // and per code block (its panel), each a map of kind ("quote" or "code"), x, y, width, height.
    Q_PROPERTY(QVariantList decorations READ decorations NOTIFY decorationsChanged)
    // The selection as the editor reports it (positions of the text area).
    Q_PROPERTY(int selectionStart READ selectionStart NOTIFY selectionChanged)
    Q_PROPERTY(int selectionEnd READ selectionEnd NOTIFY selectionChanged)
    // The attributes at the selection: those of every character and line it covers.
    Q_PROPERTY(QVariantMap style READ style NOTIFY styleChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY historyChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY historyChanged)
    Q_PROPERTY(QString plainText READ plainText NOTIFY changed)
public:
    explicit MailRichDocument(QObject* parent = nullptr);
    ~MailRichDocument() override;

    void classBegin() override;
    void componentComplete() override {}

    QQuickTextDocument* textDocument() const { return area_; }
    void attach(QQuickTextDocument* area);
    QTextDocument& document() { return *doc_; }

    QVariantList delta() const { return mail::deltaToVariant(deltaValue()); }
    // A list that is not a document leaves the document as it was and emits rejected.
    void setDelta(const QVariantList& ops);
    mail::Delta deltaValue() const;
    void load(const mail::Delta& delta);

    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool v);
    bool dark() const { return dark_; }
    void setDark(bool v);
    QColor placeholderColor() const { return styles_.placeholder; }
    QColor quoteBarColor() const { return styles_.quoteBar; }
    QColor codeBackground() const { return styles_.codeBackground; }
    QVariantList decorations() const { return decorations_; }
    int selectionStart() const { return start_; }
    int selectionEnd() const { return end_; }
    QVariantMap style() const;
    bool canUndo() const { return doc_->isUndoAvailable(); }
    bool canRedo() const { return doc_->isRedoAvailable(); }
    QString plainText() const { return mail::deltaToPlainText(deltaValue()); }

    // The editor reports its selection here; a collapsed selection keeps a format picked for the
    // next typed text until the caret moves away.
    Q_INVOKABLE void select(int start, int end);
    // The document as the plain body (mailDocument without a delta) or a stored delta.
    Q_INVOKABLE void loadText(const QString& text);
    Q_INVOKABLE bool active(const QString& key, const QVariant& value) const;
    // Sets (a null value removes) an attribute on the selection or on a range.
    Q_INVOKABLE void format(const QString& key, const QVariant& value);
    Q_INVOKABLE void formatRange(int index, int length, const QString& key, const QVariant& value);
    Q_INVOKABLE void toggle(const QString& key, const QVariant& value);
    // Replaces the selection by a divider; answers the caret position right after it.
    Q_INVOKABLE int insertDivider();
    Q_INVOKABLE void clearFormatting();
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    // The link of the character at a position of the text area, or empty.
    Q_INVOKABLE QString linkAt(int position) const;
    Q_INVOKABLE QString html() const { return mail::deltaToMailHtml(deltaValue()); }

Q_SIGNALS:
    void attachedChanged();
    void changed();
    void readOnlyChanged();
    void stylesChanged();
    void selectionChanged();
    void styleChanged();
    void historyChanged();
    // The document asks the editor to move its selection.
    void selectionRequested(int start, int end);
    void rejected(const QString& reason);
    void decorationsChanged();

private:
    void bind(QTextDocument* doc);
    void restyle();
    void updateDecorations();
    void watchLayout();
    void contentsChanged(int position, int removed, int added);
    void applyInline(int from, int to, const QString& key, const QVariant& value);
    void applyBlock(int from, int to, const QString& key, const QVariant& value);
    QVariantMap inlineAt(int position) const;

    std::unique_ptr<QTextDocument> own_;
    QTextDocument* doc_ = nullptr;
    QPointer<QQuickTextDocument> area_;
    MailRichStyles styles_;
    MailRichHighlighter* highlighter_ = nullptr;
    bool dark_ = false;
    bool readOnly_ = false;
    int start_ = 0;
    int end_ = 0;
    // The format the next typed text takes at a collapsed selection, and where.
    std::optional<QVariantMap> pending_;
    int pendingAt_ = -1;
    bool writing_ = false;
    QMetaObject::Connection themeWatch_;
    QTimer decorTimer_;
    QVariantList decorations_;
    QMetaObject::Connection layoutWatch_[2];
};

// The two sheets' input checks, for QML.
class MailRichRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString linkError(const QString& text) const { return mail::linkInputError(text); }
    Q_INVOKABLE bool colorValid(const QString& text) const { return mail::colorInputValid(text); }
};

// The document for a stored delta, or for a plain body when there is none.
std::unique_ptr<MailRichDocument> mailDocument(const QString& text, const QVariantList* delta, bool readOnly = false);

} // namespace cr
