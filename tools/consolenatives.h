// What the console host `rvo` gives the host's native run (its console hooks
// to stdout and stderr, its file reader, its quit), the run of natives that
// only the console host has, installed after the static table so that no
// shared native number shifts, and the reader of the script it runs, which
// rvo-figure shares so that both take the same sources.
#pragma once

#include <cstddef>
#include <string>

#include "shell/hostnatives.h"

// The console's window side: drawnow has nothing to draw; quit is kept until
// the running command returns.
class ConsoleHost final : public NativeHost {
 public:
  void DrawNow() override {}
  void Quit() override { quitRequested_ = true; }
  bool QuitRequested() const { return quitRequested_; }

 private:
  bool quitRequested_ = false;
};

// Descriptors 1 and 4 (help) to stdout, 2 to stderr, the quiet 3 dropped;
// LF line ends.
ConsoleHooks ConsoleStandardHooks();
// The console host's setup of the shared run.
HostNativeSetup ConsoleNativeSetup(ConsoleHost* host, bool lapack);
// "+readfn" and the last "+fclose", which takes closing all as done, ended by
// the end record.
const NativeFunctionRecord* GetConsoleOwnNatives();

// The longest source text a host runs: endless input stops here rather than
// filling memory.
constexpr size_t kMaxSourceBytes = size_t{64} << 20;
// Reads a script file of at most limit bytes: false, with the reason told on
// stderr after "program: ", when it cannot be read or is longer (which is
// known before all of it is read).
bool ReadScriptFile(const char* program, const char* name, size_t limit, std::string* text);
