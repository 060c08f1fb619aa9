#pragma once

// The theme the window shows: the user's choice (system, light or dark) resolved against the
// desktop's preference, with a 200 ms linear cross-fade between the two forms.

#include "kit/theme/app_theme.h"

#include <QPointer>
#include <QQmlPropertyMap>
#include <QVariantAnimation>

namespace cr {

class SystemAppearance;

class ThemeState : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(QString choice READ choice WRITE setChoice NOTIFY choiceChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool reducedMotion READ reducedMotion NOTIFY reducedMotionChanged)
    // The desktop's text scaling (1 is normal size), followed live.
    Q_PROPERTY(double textScale READ textScale NOTIFY textScaleChanged)
    // Colour roles by name (Theme.color.primary); values cross-fade on a change of form.
    Q_PROPERTY(QQmlPropertyMap* color READ color CONSTANT)
    Q_PROPERTY(QColor buttonText READ buttonText NOTIFY colorsChanged)
    Q_PROPERTY(int controlRadius READ controlRadius CONSTANT)
    Q_PROPERTY(int buttonMinWidth READ buttonMinWidth CONSTANT)
    Q_PROPERTY(int buttonMinHeight READ buttonMinHeight CONSTANT)
    Q_PROPERTY(int inputPaddingH READ inputPaddingH CONSTANT)
    Q_PROPERTY(int inputPaddingV READ inputPaddingV CONSTANT)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(int cardMarginBelow READ cardMarginBelow CONSTANT)
    Q_PROPERTY(int bottomBarHeight READ bottomBarHeight CONSTANT)
    Q_PROPERTY(int topBarTitleSize READ topBarTitleSize CONSTANT)
    Q_PROPERTY(int bottomBarLabelSize READ bottomBarLabelSize CONSTANT)
    Q_PROPERTY(double navIndicatorOpacity READ navIndicatorOpacity CONSTANT)
public:
    static inline const QString system = QStringLiteral("system");
    static inline const QString light = QStringLiteral("light");
    static inline const QString darkChoice = QStringLiteral("dark");

    // appearance: the desktop's preference; none means light with animations.
    explicit ThemeState(SystemAppearance* appearance, QObject* parent = nullptr);
    ~ThemeState() override;

    // The Theme singleton of an engine's QML is the theme attached to that engine.
    void attach(QQmlEngine* engine);
    static ThemeState* ofEngine(const QJSEngine* engine);
    // The theme of the engine that created object; null for objects made outside QML.
    static ThemeState* of(const QObject* object);
    static ThemeState* create(QQmlEngine* engine, QJSEngine*);

    // Anything but "light" or "dark" counts as "system".
    static QString normalizeChoice(const QString& value);

    QString choice() const { return choice_; }
    void setChoice(const QString& choice);
    bool dark() const { return shown_ == Brightness::Dark; }
    Brightness brightness() const { return shown_; }
    bool reducedMotion() const;
    double textScale() const;
    // The flip of the top bar and drawer: the opposite of what is shown, as an explicit choice.
    Q_INVOKABLE QString toggle();

    QQmlPropertyMap* color() { return &colorMap_; }
    QColor colorOf(ThemeRole role) const;
    QColor buttonText() const;
    bool animating() const { return animation_.state() == QAbstractAnimation::Running; }

    int controlRadius() const { return AppTheme::controlRadius; }
    int buttonMinWidth() const { return AppTheme::buttonMinWidth; }
    int buttonMinHeight() const { return AppTheme::buttonMinHeight; }
    int inputPaddingH() const { return AppTheme::inputPaddingH; }
    int inputPaddingV() const { return AppTheme::inputPaddingV; }
    int cardRadius() const { return AppTheme::cardRadius; }
    int cardMarginBelow() const { return AppTheme::cardMarginBelow; }
    int bottomBarHeight() const { return AppTheme::bottomBarHeight; }
    int topBarTitleSize() const { return AppTheme::topBarTitleSize; }
    int bottomBarLabelSize() const { return AppTheme::bottomBarLabelSize; }
    double navIndicatorOpacity() const { return AppTheme::navIndicatorOpacity; }

Q_SIGNALS:
    void choiceChanged();
    void darkChanged();
    void reducedMotionChanged();
    void textScaleChanged();
    void colorsChanged();

private:
    void resolve();
    void applyProgress(double t);

    QPointer<SystemAppearance> appearance_;
    QString choice_ = system;
    Brightness shown_ = Brightness::Light;
    ThemeData light_;
    ThemeData dark_;
    ThemeData from_;
    double progress_ = 1.0;
    QQmlPropertyMap colorMap_;
    QVariantAnimation animation_;
};

} // namespace cr
