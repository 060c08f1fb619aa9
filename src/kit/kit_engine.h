#pragma once

// Makes an engine ready for the kit's QML: the types of the navigation and kit modules, the
// resources' import path and the icon images. Attaching a scope and a theme is up to the caller.

class QQmlEngine;

namespace cr {

void prepareKitEngine(QQmlEngine* engine);

} // namespace cr
