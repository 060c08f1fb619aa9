#pragma once

// The start-up values of the root scope; the module's entry overrides each one.

#include "core/native/native_components.h"
#include "core/providers.h"

#include <optional>

namespace cr {

inline const Provider<std::optional<QString>> startupMailRouteProvider{
    QStringLiteral("startupMailRoute"), [](ProviderRef&) { return std::make_shared<std::optional<QString>>(); }};

inline const Provider<bool> liveModeProvider{QStringLiteral("liveMode"),
                                             [](ProviderRef&) { return std::make_shared<bool>(false); }};

inline const Provider<bool> desktopWindowProvider{QStringLiteral("desktopWindow"),
                                                  [](ProviderRef&) { return std::make_shared<bool>(false); }};

// The process's native components; none by default (tests that need them override this).
struct NativeComponentsHandle {
    NativeComponents* components = nullptr;
};
inline const Provider<NativeComponentsHandle> nativeComponentsProvider{
    QStringLiteral("nativeComponents"),
    [](ProviderRef&) { return std::make_shared<NativeComponentsHandle>(); }};

// Default: an empty broadcast stream.
inline const Provider<LinkStream> incomingLinksProvider{QStringLiteral("incomingLinks"),
                                                        [](ProviderRef&) { return makeShared<LinkStream>(); }};

} // namespace cr
