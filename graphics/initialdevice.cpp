// The runtime's device before a host installs one. It sits apart from the
// screen and printer operations so that a host that draws nothing links no
// drawing library.
#include "graphics/device.h"

const DrawingDevice kInitialRuntimeDevice = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, 0,       0,       0,
                                             0,       1,       1,       8,       8,       0};
