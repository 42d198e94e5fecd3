// Data logging of the current loop and the dump of the log buffers after a run.
#include "main.h"

void dump_buffer(void) {}
