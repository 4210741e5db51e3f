// The driver's one device. libindidriver supplies main() and the event loop
// and reaches the device through the INDI entry points it dispatches.
//
// The device lives as long as the process and is never destroyed: INDI's
// loop ends the process with exit(), when Qt's own globals may already be
// gone, so the Qt objects of the device layer must not be torn down then.
// The port closes with the process; a disconnect sends nothing anyway.
#include "QzDriver.h"

static qz::indi::QzDriver* const qzDriver = new qz::indi::QzDriver();
