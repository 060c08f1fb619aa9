// Precompiled for the test programs: the interface layers. QtTest stays out: its headers read
// QT_TESTCASE_BUILDDIR, which differs between the test programs and would void the shared header.
#include "ui.h"
