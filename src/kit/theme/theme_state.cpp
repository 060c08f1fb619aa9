/*
 * Resolves the choice of system, light or dark to one form and fades the colours towards it.
 * setChoice() and the desktop's changed signal both lead to resolve(), which takes the colours now
 * on screen as the start, switches shown_ and runs the animation. Each animation step calls
 * applyProgress(), which refills the map that QML reads. The colours at any moment follow from
 * from_, shown_ and progress_ together.
 */
#include "kit/theme/theme_state.h"

#include "kit/theme/system_appearance_io.h"
#include "navigation/engine_objects.h"

namespace cr {

namespace {
constexpr const char* themeKey = "crTheme";

QColor mix(const QColor& a, const QColor& b, double t) {
    // Returning the end colour itself makes a finished fade show the table's exact value, with no
    // rounding from the blend.
    if (t >= 1.0)
        return b;
    // With t at 0.25, a channel that goes from 0.2 to 0.6 gives 0.3. Alpha is blended the same
    // way.
    auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                            lerp(a.alphaF(), b.alphaF()));
}
} // namespace

ThemeState::ThemeState(SystemAppearance* appearance, QObject* parent)
    : QObject(parent), appearance_(appearance), light_(AppTheme::create(Brightness::Light)),
      dark_(AppTheme::create(Brightness::Dark)) {
    animation_.setDuration(200);
    animation_.setEasingCurve(QEasingCurve::Linear);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    connect(&animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { applyProgress(v.toDouble()); });
    if (appearance_)
        connect(appearance_, &SystemAppearance::changed, this, [this] {
            // changed() does not say which setting moved, so both are announced, and resolve()
            // returns early when the form stays the same.
            Q_EMIT reducedMotionChanged();
            Q_EMIT textScaleChanged();
            resolve();
        });
    // Applies the same rule as resolve() but sets the form directly, so the window starts in it
    // without a fade.
    shown_ = (choice_ == darkChoice || (choice_ == system && appearance_ && appearance_->prefersDark()))
                 ? Brightness::Dark
                 : Brightness::Light;
    from_ = shown_ == Brightness::Dark ? dark_ : light_;
    applyProgress(1.0);
}

ThemeState::~ThemeState() = default;

void ThemeState::attach(QQmlEngine* engine) {
    engineobjects::attach(engine, themeKey, this);
}

ThemeState* ThemeState::ofEngine(const QJSEngine* engine) {
    return qobject_cast<ThemeState*>(engineobjects::find(engine, themeKey));
}

ThemeState* ThemeState::of(const QObject* object) {
    return qobject_cast<ThemeState*>(engineobjects::findFor(object, themeKey));
}

ThemeState* ThemeState::create(QQmlEngine* engine, QJSEngine*) {
    ThemeState* t = ofEngine(engine);
    // The QML engine would otherwise take ownership of the singleton it gets from create() and
    // delete an object that C++ owns.
    if (t)
        QJSEngine::setObjectOwnership(t, QJSEngine::CppOwnership);
    return t;
}


QString ThemeState::normalizeChoice(const QString& value) {
    if (value == light || value == darkChoice)
        return value;
    return system;
}

void ThemeState::setChoice(const QString& choice) {
    const QString normalized = normalizeChoice(choice);
    // Compared after normalizing, so an unknown word while the choice is "system" changes nothing.
    if (normalized == choice_)
        return;
    choice_ = normalized;
    Q_EMIT choiceChanged();
    resolve();
}

bool ThemeState::reducedMotion() const { return appearance_ && appearance_->reducedMotion(); }
double ThemeState::textScale() const { return appearance_ ? appearance_->textScale() : 1.0; }

QString ThemeState::toggle() {
    setChoice(dark() ? light : darkChoice);
    return choice_;
}

void ThemeState::resolve() {
    const bool wantDark = choice_ == darkChoice || (choice_ == system && appearance_ && appearance_->prefersDark());
    const Brightness target = wantDark ? Brightness::Dark : Brightness::Light;
    if (target == shown_)
        return;
    // Fade from whatever is on screen now, even mid-fade.
    ThemeData now = from_;
    // The blend has to be taken before shown_ changes, since colorOf() mixes towards the form
    // shown_ names. A reversal at progress 0.5 thus starts from the half-mixed colours instead of
    // jumping.
    for (size_t i = 0; i < now.colors.size(); ++i)
        now.colors[i] = colorOf(ThemeRole(i));
    from_ = now;
    shown_ = target;
    Q_EMIT darkChanged();
    // A fade still running would go on delivering its own progress values.
    animation_.stop();
    if (reducedMotion()) {
        applyProgress(1.0);
        return;
    }
    // After a finished fade progress_ is 1, which would show the new form at once; 0 puts the
    // start colours in the map first.
    applyProgress(0.0);
    animation_.start();
}

QColor ThemeState::colorOf(ThemeRole role) const {
    const ThemeData& to = shown_ == Brightness::Dark ? dark_ : light_;
    return mix(from_.color(role), to.color(role), progress_);
}

QColor ThemeState::buttonText() const {
    return colorOf(shown_ == Brightness::Light ? ThemeRole::primary : ThemeRole::secondary);
}

void ThemeState::applyProgress(double t) {
    progress_ = t;
    // Inserting under an existing name updates that property, so bindings on it follow. The signal
    // afterwards serves buttonText, which is not in the map.
    for (size_t i = 0; i < size_t(ThemeRole::Count); ++i)
        colorMap_.insert(AppTheme::roleName(ThemeRole(i)), colorOf(ThemeRole(i)));
    Q_EMIT colorsChanged();
}

} // namespace cr
