#include "kit/kit_engine.h"

#include "kit/widgets/icon_provider.h"

#include <QQmlEngine>

namespace cr {

namespace qml {
void register_cr_kit();
}

void prepareKitEngine(QQmlEngine* engine) {
    qml::register_cr_kit();
    // Every module's qmldir sits below qrc:/CorvaneRidira/.
    engine->addImportPath(QStringLiteral("qrc:/"));
    if (!engine->imageProvider(QStringLiteral("icon")))
        engine->addImageProvider(QStringLiteral("icon"), new IconProvider);
}

} // namespace cr
