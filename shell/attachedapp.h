// Loading the application attached to an executable into the host's runtime.
#pragma once

#include <string>

#include "shell/host.h"

struct AttachedApplication {
  std::string header;  // the container's descriptive lines, as stored
  std::string title;   // the first instance's title, UTF-8; empty when it has none
};

// Opens the file (the running executable when path is empty), restores its
// container through the host and reads the title. False, nothing shown, when
// the file cannot be read, its container is damaged or the restore fails.
bool LoadEmbeddedApplication(HostObject& host, const std::string& path, AttachedApplication* app);
