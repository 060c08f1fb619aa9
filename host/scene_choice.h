#pragma once

// How the window draws. Where the only OpenGL at hand is a software rasterizer (no graphics device,
// or one the user told to rasterize in software), Qt Quick's own software renderer draws the same
// window in far less memory and time: the rasterizer compiles every kind of drawing into machine
// code and keeps it, and loading it alone maps some 50 MiB.

#include <QProcessEnvironment>
#include <QString>

namespace cr::host {

// True when the window should use the software renderer. QT_QUICK_BACKEND and QSG_RHI_BACKEND
// keep Qt's own choice; devRoot is where the device nodes are looked for.
bool softwareScene(const QProcessEnvironment& env, const QString& devRoot = QStringLiteral("/dev"));

} // namespace cr::host
