// Precompiled for the test programs: the interface layers and QtTest. Every test program is defined
// in tests/CMakeLists.txt's directory, so QtTest's per-directory definitions agree among them.
#include "ui.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
