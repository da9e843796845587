// korvatil-attach: attaches an application written in the language to a copy
// of korvatil, the program beside this one, so that the copy opens it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/runtimehost.h"
#include "tools/appcontainer.h"
#include "tools/appsource.h"
#include "tools/sourcefile.h"

namespace {

constexpr const char* kUsage = "usage: korvatil-attach APP.rvl -o OUTPUT\n";

int Fail(const std::string& what) {
  std::fprintf(stderr, "korvatil-attach: %s\n", what.c_str());
  return 1;
}

// Whether the two names lead to one file, through links too.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat x {
  }, y{};
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (input.empty() && !arg.empty() && arg[0] != '-') {
      input = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (input.empty() || output.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path program = self.parent_path() / "korvatil";
  if (ec || !fs::exists(program)) return Fail("no korvatil beside this program");
  // The output is replaced whole: neither the source nor the program it
  // copies may be lost under it.
  if (SameFile(output, input)) return Fail(output + ": the output is the source " + input + "; give another output");
  if (SameFile(output, program.string())) return Fail(output + ": the output is korvatil itself; give another output");

  std::string text, error;
  if (!ReadSourceFile(input, kMaxSourceBytes, &text, &error)) return Fail(error);
  // The source as rvo runs it: the line numbers of what it refuses stay those of the file.
  text.erase(0, SourceByteOrderMark(text));
  AppSource app;
  if (!ParseAppSource(text, fs::path(input).stem().string(), &app, &error) ||
      !ReadAppDataFiles(&app, fs::path(input).parent_path().string(), &error))
    return Fail(input + ": " + error);
  // Nor may the data the image carries; and a device or a pipe is no file
  // to replace (a folder fails at the write).
  for (const AppItem& item : app.items)
    if (item.kind == kItemEmbeddedData && SameFile(output, (fs::path(input).parent_path() / item.text).string()))
      return Fail(output + ": the output is the data file " + item.text + " of the source; give another output");
  if (struct stat s{}; stat(output.c_str(), &s) == 0 && !S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode))
    return Fail(output + ": the output is no regular file; give another output");
  std::vector<std::vector<uint8_t>> chunks;
  if (!BuildAppImage(app, &chunks, &error)) return Fail(input + ": " + error);
  if (!WriteAttachedExecutable(program.string(), output, "Application: " + AppTitle(app) + "\r\n", chunks, &error))
    return Fail(error);
  return 0;
}
