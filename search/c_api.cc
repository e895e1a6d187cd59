// The exported C entry points of the Varnex library (see
// platform/automation_c.h).
#include "platform/automation_c_bridge.h"

AUTOMATION_DEFINE_C_ABI(varnex)
