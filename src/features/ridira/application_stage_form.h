#pragma once
// The form of one deployment stage in the application wizard: its own directories, commands, port
// and domains, its environment values with their build acknowledgements, a storage space and up to
// five linked databases. It talks to no server; saving gives the stage's configuration map.
#include <QJSValue>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace cr {

namespace stageformtext {
inline const QString badPort = QStringLiteral("Use a port from 1 to 65535.");
inline const QString parentDirectory = QStringLiteral("Parent directories are not allowed.");
inline const QString badPrefix = QStringLiteral("Use 2–40 uppercase letters, numbers or underscores.");
inline const QString tooManyDatabases = QStringLiteral("Use at most five databases per stage.");
} // namespace stageformtext

class ApplicationStageFormState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QJSValue stageConfiguration READ stageConfigurationJs WRITE setStageConfigurationJs NOTIFY changed)
    Q_PROPERTY(QJSValue wizardOptions READ wizardOptionsJs WRITE setWizardOptionsJs NOTIFY changed)
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QStringList fieldKeys READ fieldKeys CONSTANT)
    Q_PROPERTY(QString storageLabel READ storageLabel NOTIFY changed)
public:
    using Json = nlohmann::ordered_json;

    explicit ApplicationStageFormState(QObject* parent = nullptr);

    QJSValue stageConfigurationJs() const { return stageConfigurationJs_; }
    void setStageConfigurationJs(const QJSValue& value);
    QJSValue wizardOptionsJs() const { return wizardOptionsJs_; }
    void setWizardOptionsJs(const QJSValue& value);
    // For C++ callers.
    void setup(const Json& stageConfiguration, const Json& wizardOptions);
    int revision() const { return revision_; }
    static const QStringList& fieldKeysList();
    QStringList fieldKeys() const { return fieldKeysList(); }
    QString storageLabel() const;

    Q_INVOKABLE QString fieldLabel(const QString& key) const;
    Q_INVOKABLE QString fieldText(const QString& key) const { return fields_.value(key); }
    Q_INVOKABLE void setFieldText(const QString& key, const QString& text);
    // The message standing under a field after the last validation ("" when none); a linked
    // database's prefix field is "prefix:" followed by its id.
    Q_INVOKABLE QString message(const QString& key) const { return messages_.value(key); }

    // {key, label, secret, build, ack, value}, in order.
    Q_INVOKABLE QVariantList environmentRows() const;
    Q_INVOKABLE void setEnvironmentValue(int index, const QString& value);
    Q_INVOKABLE void setEnvironmentAck(int index, bool ack);

    // "No existing space" first, then the options' spaces.
    Q_INVOKABLE QVariantList spaceOptions() const;
    Q_INVOKABLE QString selectedSpace() const { return selectedSpace_; }
    Q_INVOKABLE void pickSpace(const QString& id);

    // {id, name, linked} per database of the options; the linked ones as {id, prefix}, in order.
    Q_INVOKABLE QVariantList databaseRows() const;
    Q_INVOKABLE QVariantList linkedRows() const;
    Q_INVOKABLE void setDatabaseLinked(const QString& id, bool linked);
    Q_INVOKABLE void setPrefix(const QString& id, const QString& prefix);

    // Validates; on success saved() carries the configuration. Refused with more than five
    // databases (a notice is shown).
    Q_INVOKABLE bool save();
    // The configuration, or none when a check fails (the messages are then set).
    std::optional<Json> result(QString* notice = nullptr);

Q_SIGNALS:
    void changed();
    void saved(const QJSValue& configuration);

private:
    void bump();

    QJSValue stageConfigurationJs_;
    QJSValue wizardOptionsJs_;
    Json options_ = Json::object();
    QHash<QString, QString> fields_;
    struct Row {
        Json record;
        QString value;
    };
    std::vector<Row> environment_;
    QString selectedSpace_;
    std::vector<std::pair<QString, QString>> linked_;
    QHash<QString, QString> messages_;
    int revision_ = 0;
};

} // namespace cr
