// Build step: korvatil-demo, a copy of the product executable with the
// demonstration application attached.
#include <cstdio>
#include <string>

#include "tools/demoapplication.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: attach-demo EXECUTABLE OUTPUT\n");
    return 2;
  }
  std::vector<std::vector<uint8_t>> chunks;
  std::string error;
  if (!BuildDemoImage({}, &chunks, &error) ||
      !WriteAttachedExecutable(argv[1], argv[2], std::string("Application: ") + kDemoTitle + "\r\n", chunks, &error)) {
    std::fprintf(stderr, "attach-demo: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
