/*
 * Holds a form's texts and error messages in two maps keyed by field label, so fields with the
 * same label share one text and one message. Loading fields resets both maps, and submitting
 * rebuilds the messages from the current texts. Both end in bump(), whose signal tells bindings to
 * read the maps again.
 */
#include "kit/record_form_state.h"

namespace cr {

RecordFormState::RecordFormState(QObject* parent) : QObject(parent) {}

RecordFormState::RecordFormState(QList<FormFieldSpec> fields, QString submit, QString notice, QObject* parent)
    : QObject(parent), submit_(std::move(submit)), notice_(std::move(notice)) {
    setFields(std::move(fields));
}

void RecordFormState::setFieldsJs(const QJSValue& value) {
    fieldsJs_ = value;
    QList<FormFieldSpec> fields;
    // A value without a length, such as undefined, gives 0 and so an empty form.
    const int n = value.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < n; ++i)
        fields.append(FormFieldSpec::fromJs(value.property(quint32(i))));
    setFields(std::move(fields));
}

void RecordFormState::setFields(QList<FormFieldSpec> fields) {
    fields_ = std::move(fields);
    texts_.clear();
    messages_.clear();
    // Two fields with one label share one value: the first one's.
    for (const FormFieldSpec& f : fields_)
        if (!texts_.contains(f.label))
            texts_.insert(f.label, f.value);
    Q_EMIT configChanged();
    bump();
}

void RecordFormState::setSubmitLabel(const QString& submit) {
    submit_ = submit;
    Q_EMIT configChanged();
}

void RecordFormState::setNotice(const QString& notice) {
    notice_ = notice;
    Q_EMIT configChanged();
}

void RecordFormState::setText(const QString& label, const QString& text) {
    // An unknown label reads as empty, so giving it empty text stores nothing and signals nothing.
    if (texts_.value(label) == text)
        return;
    texts_.insert(label, text);
    bump();
}

bool RecordFormState::submit() {
    // Old messages go first, so a field that now passes loses its message even when another field
    // still fails.
    messages_.clear();
    for (const FormFieldSpec& f : fields_) {
        const QString m = validateFormField(f, texts_.value(f.label));
        if (!m.isEmpty() && !messages_.contains(f.label))
            messages_.insert(f.label, m);
    }
    bump();
    if (!messages_.isEmpty())
        return false;
    Q_EMIT accepted();
    return true;
}

void RecordFormState::bump() {
    ++revision_;
    Q_EMIT stateChanged();
}

} // namespace cr
