// Precompiled for the test programs: the interface layers and QtTest.
#include "ui.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
