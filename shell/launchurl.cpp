// "launchurl": web, mail, news and file addresses go to the desktop's default
// handler for their scheme, without a shell in between. Any other text is
// refused, so that a program cannot start local programs through it.
#include <dlfcn.h>

#include <cstring>

#include "engine/values/room.h"
#include "shell/hostnatives.h"

namespace {

// Compared case-sensitively with the address's beginning.
constexpr const char* kSchemes[] = {"http:", "https:", "ftp:", "gopher:", "nntp:", "news:", "mailto:", "file:"};

// GIO's calls, by their C signatures (gboolean is int; the launch context
// and the error are opaque here).
using LaunchDefaultForUri = int (*)(const char* uri, void* context, void** error);
using FreeError = void (*)(void* error);

struct Gio {
  LaunchDefaultForUri launch = nullptr;
  FreeError freeError = nullptr;
};

// GIO is loaded at the first address launched, not linked: the console host
// shares this native and starts without the desktop's libraries. The library
// stays loaded for the rest of the program.
const Gio& LoadGio() {
  static const Gio gio = [] {
    Gio g;
    void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return g;
    g.launch = reinterpret_cast<LaunchDefaultForUri>(dlsym(library, "g_app_info_launch_default_for_uri"));
    g.freeError = reinterpret_cast<FreeError>(dlsym(library, "g_error_free"));
    if (g.launch == nullptr || g.freeError == nullptr) g = Gio{};
    return g;
  }();
  return gio;
}

bool LaunchWithDefaultHandler(const char* url) {
  const Gio& gio = LoadGio();
  if (gio.launch == nullptr) return false;
  void* error = nullptr;
  const int launched = gio.launch(url, nullptr, &error);
  if (error != nullptr) gio.freeError(error);
  return launched != 0;
}

UrlLauncher gLauncher = &LaunchWithDefaultHandler;

bool KnownScheme(const char* url) {
  for (const char* scheme : kSchemes)
    if (std::strncmp(url, scheme, std::strlen(scheme)) == 0) return true;
  return false;
}

}  // namespace

UrlLauncher SetUrlLauncher(UrlLauncher launcher) {
  const UrlLauncher previous = gLauncher;
  gLauncher = launcher != nullptr ? launcher : &LaunchWithDefaultHandler;
  return previous;
}

bool LaunchUrl(const char* url) { return gLauncher(url); }

StatusCode LaunchUrlNative(EngineContext* ctx, int, int nargout, void*) {
  if (!IsCharArg(ctx, 0)) return kWrongType;
  // Every room the call takes is taken before the address is launched: a
  // repeat after a later shortage would launch it again, from the bytes the
  // address was replaced by. The answer's place comes first.
  const int answers = nargout != 0 ? 1 : 0;
  if (nargout >= 1) {
    if (StatusCode st = PushLogicalScalar(ctx, 0); st != kOk) return st;
  } else if (nargout < 0) {
    if (StatusCode st = PushVoidValue(ctx); st != kOk) return st;
  }
  uint8_t* bytes = nullptr;
  int64_t length = 0;
  if (StatusCode st = EncodeUtf8CharArgInPlace(ctx, answers, &bytes, &length); st != kOk) {
    if (answers != 0) (void)DropArgsUnderResults(ctx, 0, 1);
    return ReportedStatus(st);
  }
  const auto* url = reinterpret_cast<const char*>(bytes);
  // A NUL inside would launch a different, shorter address than the one given.
  const bool launched = std::strlen(url) == static_cast<size_t>(length) && KnownScheme(url) && gLauncher(url);
  if (nargout >= 1 && launched) {
    (void)DropArgsUnderResults(ctx, 0, 1);
    (void)InCheckedRoom(ctx, [&] { return PushLogicalScalar(ctx, 1); });  // where the false answer lay
  }
  return DropArgsUnderResults(ctx, answers, 1);
}
