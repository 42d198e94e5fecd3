// The application global the core reads, defined by the image's main module in the
// firmware; the tests set it.
#include "compiler.h"

Bool g_isControllerEngaged = false;
