// Serial ports in the host's run: no port can be opened yet, so the natives
// refuse and the hooks own no descriptor.
#include "shell/hostnatives.h"

StatusCode SerialPortNative(EngineContext*, int, int, void*) { return kNotSupported; }

StatusCode ReadSerialPort(EngineContext*, int32_t, char*, int32_t, int32_t*, void*) { return kBadFileId; }

StatusCode WriteSerialPort(EngineContext*, int32_t, const char*, int32_t, void*) { return kBadFileId; }

StatusCode CloseSerialPort(EngineContext*, int32_t, void*) { return kBadFileId; }

StatusCode ControlSerialPort(EngineContext*, int32_t, int32_t, int32_t*, void*) { return kBadFileId; }
