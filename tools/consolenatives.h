// What the console host `rvo` gives the host's native run (its console hooks
// to stdout and stderr, its file reader, its quit), the run of natives that
// only the console host has, installed after the static table so that no
// shared native number shifts, and the reader of the script it runs, which
// rvo-figure shares so that both take the same sources.
#pragma once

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
