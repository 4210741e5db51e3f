// A bus library that hands out objects it could never take back: the panel
// must refuse it before creating anything.
#include "bus/QzBus.h"

extern "C" __attribute__((visibility("default"))) TVyxMSBus* _CreateClassInstance()
{
    return nullptr;
}
