// "launchurl": web, mail, news and file addresses go to the desktop's default
// handler for their scheme, without a shell in between. Any other text is
// refused, so that a program cannot start local programs through it.
#include <gio/gio.h>

#include <cstring>

#include "shell/hostnatives.h"

namespace {

// Compared case-sensitively with the address's beginning.
constexpr const char* kSchemes[] = {"http:", "https:", "ftp:", "gopher:", "nntp:", "news:", "mailto:", "file:"};

bool LaunchWithDefaultHandler(const char* url) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(url, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return launched != FALSE;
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
  uint8_t* bytes = nullptr;
  int64_t length = 0;
  if (StatusCode st = EncodeUtf8CharArg(ctx, 0, &bytes, &length); st != kOk) return ReportedStatus(st);
  const auto* url = reinterpret_cast<const char*>(bytes);
  // A NUL inside would launch a different, shorter address than the one given.
  const bool launched = std::strlen(url) == static_cast<size_t>(length) && KnownScheme(url) && gLauncher(url);
  if (StatusCode st = DropArgsUnderResults(ctx, 0, 1); st != kOk) return st;
  if (nargout >= 1) return PushLogicalScalar(ctx, launched ? 1 : 0);
  if (nargout < 0) return PushVoidValue(ctx);
  return kOk;
}
