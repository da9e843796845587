// The attached application's whole load: container, restore, title.
#include "shell/attachedapp.h"

#include <cstdio>
#include <memory>

#include "platform/hostprocess.h"
#include "shell/container.h"
#include "shell/utf8text.h"

bool LoadEmbeddedApplication(HostObject& host, const std::string& path, AttachedApplication* app) {
  // An empty path means the running executable; when that cannot be found either, the load fails.
  const std::string file = path.empty() ? GetExecutablePath() : path;
  if (file.empty()) return false;
  // The unique_ptr closes the file on every return, after the restore has read through stream.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (f == nullptr) return false;
  ContainerStream stream;
  std::string header;
  if (!OpenApplicationContainer(f.get(), &stream, &header)) return false;
  app->header = std::move(header);
  // A non-zero restore result fails the load, although app->header has already been set.
  if (host.RestoreImage(&ReadApplicationChunk, &SeekApplicationStream, &stream) != 0) return false;
  app->title.clear();
  const char* text = nullptr;
  int32_t length = 0;
  // Without a runtime, the creation status takes the place of the title's status. A failure or an
  // empty title leaves app->title empty, and the load still succeeds.
  const StatusCode st = host.runtime() != nullptr
                            ? host.runtimeInterface().GetInstanceTitle(host.runtime(), 0, &text, &length)
                            : host.creationStatus();
  if (st == kOk && text != nullptr && length > 0)
    app->title = NormaliseRuntimeText({text, static_cast<size_t>(length)});
  return true;
}
