/*
 * Registers the kit's QML types and accessibility support on an engine's behalf and adds its
 * import path and image providers.
 */
#include "kit/kit_engine.h"

#include "kit/widgets/brand_image_provider.h"
#include "kit/widgets/icon_provider.h"
#include "kit/widgets/kit_accessibility.h"

#include <QQmlEngine>

namespace cr {

namespace qml {
void register_cr_kit();
}

void prepareKitEngine(QQmlEngine* engine) {
    qml::register_cr_kit();
    installKitAccessibility();
    // Every module's qmldir sits below qrc:/CorvaneRidira/.
    engine->addImportPath(QStringLiteral("qrc:/"));
    // Adding only what is absent lets the function run again on the same engine. The engine owns
    // the provider it is given.
    if (!engine->imageProvider(QStringLiteral("icon")))
        engine->addImageProvider(QStringLiteral("icon"), new IconProvider);
    if (!engine->imageProvider(QStringLiteral("brand")))
        engine->addImageProvider(QStringLiteral("brand"), new BrandImageProvider);
}

} // namespace cr
