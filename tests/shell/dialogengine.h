// An engine with the host's native run installed, the dialogs given or not,
// and what the language prints kept in a string: for tests of "getfile" and
// "putfile" on any dialog backend.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corelib/corelib.h"
#include "runtime/nativetable.h"
#include "shell/dialogs.h"
#include "shell/hostnatives.h"

// Holds 2^18 doubles as the engine's memory. out is static because Capture is a plain function
// with no instance pointer. Every DialogEngine therefore shares one output string, and Run clears
// it before each command line.
struct DialogEngine {
  std::vector<double> block = std::vector<double>(size_t{1} << 18);
  EngineContext* ctx = nullptr;
  HostNativeRun run{};
  static inline std::string out;

  static StatusCode Capture(EngineContext*, int32_t descriptor, const char* bytes, int32_t length, void*) {
    // Only the stdout and stderr descriptors are captured; any other descriptor is refused with
    // kBadFileId.
    if (descriptor != kStdoutDescriptor && descriptor != kStderrDescriptor) return kBadFileId;
    // A negative length means bytes is NUL-terminated.
    if (length < 0) length = static_cast<int32_t>(std::strlen(bytes));
    out.append(bytes, static_cast<size_t>(length));
    return kOk;
  }

  explicit DialogEngine(DialogBackend* dialogs) {
    HostNativeSetup setup{DesktopConsoleHooks(), nullptr, nullptr, false};
    setup.dialogs = dialogs;
    BuildHostNativeTable(setup, &run);
    // Replaces the first entry of the host table with Capture, so the language's printed text
    // lands in out instead of the console hooks.
    run[0].handler = AsNativeHandler(static_cast<WriteHook>(&Capture));
    run[0].minInputs = 1;
    EXPECT_EQ(InitEngineContext(block.data(), block.size() * sizeof(double), &ctx), kOk);
    EXPECT_EQ(InstallCoreLibrary(ctx, GetCoreLibraryTable()), kOk);
    EXPECT_EQ(InstallNativeLibrary(ctx, run.data(), false), kOk);
    EXPECT_EQ(InstallStaticNativeTable(ctx, false), kOk);
    SetTextCharset(ctx, 'u');
    EXPECT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  }

  StatusCode Run(const std::string& text) {
    out.clear();
    // Evaluation can suspend, so the interpreter is resumed until it returns any other status, and
    // that status is what the tests check.
    StatusCode st = EvaluateCommandLine(ctx, text.data(), static_cast<int32_t>(text.size()), true);
    while (st == kSuspended) st = RunInterpreter(ctx, 0);
    return st;
  }
};
