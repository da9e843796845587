// The shell meets the application runtime at four seams, each an interface
// of the runtime's entry points with the runtime's own signatures:
// - RuntimeInterface (here): the application object's: creating the block,
//   restoring the image, extensions, the interpreter's slices;
// - StartupRuntime (shell/app.h): the settings start-up hands over once;
// - FigureRuntime (shell/figureruntime.h): the document's, its figure
//   commands' and the application menus';
// - ViewRuntime (shell/figureview.h): the figure view's drawing, mouse,
//   keys, idle handler, Copy, Print and undo.
// Each has a Linked class that forwards to runtime/. A test puts a fake in
// its place, or derives from the Linked class and overrides the calls it
// watches.
#pragma once

#include <cstdint>

#include "runtime/runtimehost.h"

class RuntimeInterface {
 public:
  virtual ~RuntimeInterface() = default;

  virtual StatusCode CreateRuntime(RuntimeBlock** out, void* memory, int64_t size, int32_t word1, int32_t word2) = 0;
  virtual void SetMemoryGrowthCallback(RuntimeBlock* block, MemoryGrowthCallback callback, void* userData) = 0;
  // The host's growth keeps the block where it lies.
  virtual void SetMemoryGrowthInPlace(RuntimeBlock* block, bool inPlace) = 0;
  virtual void SetInputDialogCallback(RuntimeBlock* block, InputDialogCallback callback, void* userData) = 0;
  virtual void SetRunningStatusCallback(RuntimeBlock* block, RunningStatusCallback callback, void* userData) = 0;
  virtual StatusCode RestoreApplicationImage(RuntimeBlock** block, EngineStateReader read,
                                             ImagePositionCallback position, void* stream,
                                             ExtensionNameCallback extension, void* extensionData) = 0;
  virtual StatusCode GetInstanceTitle(RuntimeBlock* block, int32_t instance, const char** text, int32_t* length) = 0;
  // Loads the extension libraries of a folder whose names match the filter;
  // the loader's status.
  virtual StatusCode LoadRuntimeExtensions(RuntimeBlock* block, int32_t installArgument, const char* folder,
                                           bool singleFile, const char* filter, int32_t filterLength,
                                           ExtensionReportFn report, void* reportData) = 0;
  // A run of natives in front of every library installed so far.
  virtual StatusCode InstallRuntimeNativeLibrary(RuntimeBlock* block, const NativeFunctionRecord* records) = 0;
  // Resumes runnable interpreter threads and posted calls; returns at once
  // when there are none.
  virtual StatusCode RunInterpreterSlice(RuntimeBlock* block) = 0;
};

class LinkedRuntime : public RuntimeInterface {
 public:
  StatusCode CreateRuntime(RuntimeBlock** out, void* memory, int64_t size, int32_t word1, int32_t word2) override;
  void SetMemoryGrowthCallback(RuntimeBlock* block, MemoryGrowthCallback callback, void* userData) override;
  void SetMemoryGrowthInPlace(RuntimeBlock* block, bool inPlace) override;
  void SetInputDialogCallback(RuntimeBlock* block, InputDialogCallback callback, void* userData) override;
  void SetRunningStatusCallback(RuntimeBlock* block, RunningStatusCallback callback, void* userData) override;
  StatusCode RestoreApplicationImage(RuntimeBlock** block, EngineStateReader read, ImagePositionCallback position,
                                     void* stream, ExtensionNameCallback extension, void* extensionData) override;
  StatusCode GetInstanceTitle(RuntimeBlock* block, int32_t instance, const char** text, int32_t* length) override;
  StatusCode LoadRuntimeExtensions(RuntimeBlock* block, int32_t installArgument, const char* folder, bool singleFile,
                                   const char* filter, int32_t filterLength, ExtensionReportFn report,
                                   void* reportData) override;
  StatusCode InstallRuntimeNativeLibrary(RuntimeBlock* block, const NativeFunctionRecord* records) override;
  StatusCode RunInterpreterSlice(RuntimeBlock* block) override;
};
