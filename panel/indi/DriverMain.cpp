// The driver's one device. libindidriver supplies main() and the event loop
// and reaches the device through the INDI entry points it dispatches.
#include "QzDriver.h"

#include <memory>

static std::unique_ptr<qz::indi::QzDriver> qzDriver(new qz::indi::QzDriver());
