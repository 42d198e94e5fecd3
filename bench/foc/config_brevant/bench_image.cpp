// The application globals the brevant core configuration writes: Id and Iq of every call.
#include <stdint.h>

float g_motorId = 0.0f;
float g_motorIq = 0.0f;
