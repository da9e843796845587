// The application runtime's public face, whole: the host's side
// (runtime/runtimehost.h), the natives' side (runtime/runtimenative.h) and
// what both share (runtime/runtimebase.h). A file that only hosts the
// runtime includes the first, one that only defines natives the second, and
// one that does both this header.
#pragma once

#include "engine/engine.h"
#include "runtime/runtimebase.h"
#include "runtime/runtimehost.h"
#include "runtime/runtimenative.h"
