// Windows: COM is initialised from platform_win.cpp; this file keeps the COM headers in one place.
#include <objbase.h>
