// Compile check of the SAM E70 register definitions: every layout static_assert in the
// headers must hold in each build that includes them.  Built by
// platform/chip/tools/check.sh; it defines nothing.
#include "chip.h"
