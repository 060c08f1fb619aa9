/*
 * Chooses software drawing by the first source that decides: a named Qt Quick backend, then an RHI
 * backend, then on Linux the software override or a lack of device nodes.
 */
#include "scene_choice.h"

#include <QDir>
#include <QFileInfo>

namespace cr::host {

namespace {

bool setTrue(const QString& value) {
    return !value.isEmpty() && value != QLatin1String("0") && value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// A render or display node of a DRM driver, or the NVIDIA driver's own control node.
bool graphicsDevice(const QString& devRoot) {
    const QDir dri(devRoot + QStringLiteral("/dri"));
    // Device nodes are not regular files, so QDir::Files without QDir::System would miss them.
    if (!dri.entryList({QStringLiteral("renderD*"), QStringLiteral("card*")}, QDir::System | QDir::Files).isEmpty())
        return true;
    return QFileInfo::exists(devRoot + QStringLiteral("/nvidiactl"));
}

} // namespace

bool softwareScene(const QProcessEnvironment& env, const QString& devRoot) {
    // QMLSCENE_DEVICE counts only when QT_QUICK_BACKEND is unset; if that is set but empty, the
    // later checks decide.
    const QString backend = env.value(QStringLiteral("QT_QUICK_BACKEND"), env.value(QStringLiteral("QMLSCENE_DEVICE")));
    if (!backend.isEmpty())
        return backend == QLatin1String("software") || backend == QLatin1String("softwarecontext");
    if (!env.value(QStringLiteral("QSG_RHI_BACKEND")).isEmpty())
        return false;
#if defined(Q_OS_LINUX)
    return setTrue(env.value(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"))) || !graphicsDevice(devRoot);
#else
    Q_UNUSED(devRoot);
    return false;
#endif
}

} // namespace cr::host
