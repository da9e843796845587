// The host's run of native records in its one order, the desktop's console
// hooks, and the natives that reach the host's windows (drawnow, quit).
#include "shell/hostnatives.h"

#include <cstring>

#include "corelib/corelib.h"
#include "numeric/numeric.h"
#include "shell/dialogs.h"

namespace {

// The record is zeroed first and strncpy copies at most sizeof r.name - 1 bytes, so the name
// always ends in NUL; longer names are cut short. The counts default to 0.
NativeFunctionRecord Record(NativeHandler handler, void* userData, const char* name, uint8_t minInputs = 0,
                            uint8_t maxInputs = 0, uint8_t minOutputs = 0, uint8_t maxOutputs = 0) {
  NativeFunctionRecord r{};
  r.handler = handler;
  r.userData = userData;
  std::strncpy(r.name, name, sizeof r.name - 1);
  r.minInputs = minInputs;
  r.maxInputs = maxInputs;
  r.minOutputs = minOutputs;
  r.maxOutputs = maxOutputs;
  return r;
}

// A header is a record with no handler and no user data, only a name, and it opens a group in the
// run.
NativeFunctionRecord Header(const char* name) { return Record(nullptr, nullptr, name); }

// What hasfeature answers true for: one name a line.
constexpr char kFeatures[] = "fileio";

// A host without windows: its natives find an object all the same, never the
// engine's default user data, which belongs to someone else.
class NoWindows final : public NativeHost {
 public:
  void DrawNow() override {}
  void Quit() override {}
};
// The object is static, so as user data it lasts for the whole process and outlives every engine.
NoWindows gNoWindows;

[[nodiscard]] StatusCode DrawNowNative(EngineContext*, int, int, void* userData) {
  // userData is whatever BuildHostNativeTable set for this record: setup.application or
  // gNoWindows, never null.
  static_cast<NativeHost*>(userData)->DrawNow();
  return kOk;
}

[[nodiscard]] StatusCode QuitNative(EngineContext*, int, int, void* userData) {
  static_cast<NativeHost*>(userData)->Quit();
  return kOk;
}

// getfile and putfile of a host without file dialogs. A null user data would
// not do: a runtime hands such natives its call context in its place.
[[nodiscard]] StatusCode NoFileDialogNative(EngineContext*, int, int, void*) { return kNotSupported; }

}  // namespace

StatusCode AcceptConsoleOutput(EngineContext*, int32_t descriptor, const char*, int32_t, void*) {
  // Descriptors from kStdoutDescriptor through kQuietDescriptor are accepted and their bytes
  // dropped. Any other descriptor gets kBadFileId, so the request goes on to later hooks.
  return descriptor >= kStdoutDescriptor && descriptor <= kQuietDescriptor ? kOk : kBadFileId;
}

StatusCode AcceptConsoleOutput(EngineContext*, int32_t descriptor, int32_t, void*) {
  // This is the buffering overload, and it accepts the same descriptor range as the write hook.
  return descriptor >= kStdoutDescriptor && descriptor <= kQuietDescriptor ? kOk : kBadFileId;
}

StatusCode AcceptConsoleControl(EngineContext*, int32_t descriptor, int32_t, int32_t*, void*) {
  // Only standard output and standard error are accepted here; the quiet descriptor is not.
  return descriptor == kStdoutDescriptor || descriptor == kStderrDescriptor ? kOk : kBadFileId;
}

ConsoleHooks DesktopConsoleHooks() {
  // The static_cast picks the right AcceptConsoleOutput overload for each hook type. Style byte 2
  // means CR LF line ends.
  return {static_cast<WriteHook>(&AcceptConsoleOutput), 2, static_cast<BufferingHook>(&AcceptConsoleOutput),
          &AcceptConsoleControl};
}

StatusCode RejectDescriptor(EngineContext*, int32_t, const char*, int32_t, void*) { return kBadFileId; }

void BuildHostNativeTable(const HostNativeSetup& setup, HostNativeRun* out) {
  // A null application is replaced so that drawnow and quit always find an object.
  void* app = setup.application != nullptr ? setup.application : &gNoWindows;
  // HostFileOpenNative ignores its user data, but it gets a non-null value because a runtime hands
  // natives with null user data its call context instead.
  void* fopenMark = reinterpret_cast<void*>(uintptr_t{1});
  const NativeFunctionRecord* lapack = GetLapackNativeTable();
  const NativeFunctionRecord head[] = {
      // A hook's first count byte is its style byte.
      Record(AsNativeHandler(setup.console.write), nullptr, "+write", setup.console.lineEnd),
      Record(AsNativeHandler(setup.console.buffering), nullptr, "+iocbuffering"),
      Record(AsNativeHandler(setup.console.control), nullptr, "+iocontrol"),
      Record(AsNativeHandler(&ReadLibraryFromSearchPath), reinterpret_cast<void*>(setup.readSource), "+readlib"),
      Record(&PathNative, nullptr, "path", 0, 2, 0, 1),
      Header("@Korvatil"),
      Record(&DrawNowNative, app, "drawnow"),
      Record(&QuitNative, app, "quit"),
      Record(&HelpNative, nullptr, "help", 0, 1, 0, 1),
      Record(&LookforNative, nullptr, "lookfor", 1, 1, 0, 0),
      Record(&HasFeatureNative, const_cast<char*>(kFeatures), "hasfeature", 1, 1, 1, 1),
      Record(AsNativeHandler(&RejectDescriptor), nullptr, "+write", 2),
      Header("@RVO"),
      Record(&HostFileOpenNative, fopenMark, "fopen", 1, 2, 1, 1),
      Record(AsNativeHandler(&ReadHostFile), nullptr, "+read"),
      Record(AsNativeHandler(&WriteHostFile), nullptr, "+write", 1),
      Record(AsNativeHandler(&CloseHostFile), nullptr, "+fclose"),
      Record(AsNativeHandler(&ControlHostFile), nullptr, "+iocontrol"),
      Header("@KVdlg"),
      Record(setup.dialogs != nullptr ? &GetFileNative : &NoFileDialogNative, setup.dialogs, "getfile", 0, 2, 1, 1),
      Record(setup.dialogs != nullptr ? &PutFileNative : &NoFileDialogNative, setup.dialogs, "putfile", 0, 2, 1, 1),
      Header("@RVO"),
      Record(&ClockNative, nullptr, "clock", 0, 0, 1, 1),
      Record(&TicNative, nullptr, "tic"),
      Record(&TocNative, nullptr, "toc", 0, 0, 1, 1),
      Header("@debug"),
      Record(&DbStackNative, nullptr, "dbstack", 0, 1, 0, 1),
      Record(&DbHaltNative, nullptr, "dbhalt"),
      Record(&DbStopNative, nullptr, "dbstop", 1, 2, 0, 0),
      Record(&DbClearNative, nullptr, "dbclear", 0, 2, 0, 0),
      Record(&DbStatusNative, nullptr, "dbstatus", 0, 1, 0, 0),
      Record(&DbContNative, nullptr, "dbcont"),
      Record(&DbStepNative, nullptr, "dbstep", 0, 1, 0, 0),
      Record(&DbQuitNative, nullptr, "dbquit"),
      Record(&DbTypeNative, nullptr, "dbtype", 0, 1, 0, 0),
      Record(&EchoNative, nullptr, "echo", 1, 3, 0, 0),
      Header("@thread"),
      Record(&ThreadNewNative, nullptr, "threadnew", 1, kAnyCount, 1, 1),
      Record(&ThreadKillNative, nullptr, "threadkill", 1, 1, 0, 0),
      Record(&ThreadSleepNative, nullptr, "threadsleep", 1, 2, 0, 0),
      Record(&ThreadSetNative, nullptr, "threadset", 0, kAnyCount, 1, 1),
      Record(&SemaphoreNewNative, nullptr, "semaphorenew", 0, 0, 1, 1),
      Record(&SemaphoreDeleteNative, nullptr, "semaphoredelete", 1, 1, 0, 0),
      Record(&SemaphoreLockNative, nullptr, "semaphorelock", 1, 1, 0, 1),
      Record(&SemaphoreUnlockNative, nullptr, "semaphoreunlock", 1, 1, 0, 0),
  };
  // The tail follows the lapack run. It holds 14 records, so 45 + 21 + 14 gives
  // kHostNativeRecordCount, 80.
  const NativeFunctionRecord tail[] = {
      Header("@lnchurl"),
      Record(&LaunchUrlNative, nullptr, "launchurl", 1, 1, 0, 1),
      Header("@serial"),
      Record(&SerialDevOpenNative, nullptr, "serialdevopen", 1, 2, 1, 1),
      Record(&SerialDevSetNative, nullptr, "serialdevset", 0, kAnyCount, 1, 1),
      Record(&SerialDevNameNative, nullptr, "serialdevname", 0, 1, 1, 1),
      Record(AsNativeHandler(&ReadSerialPort), nullptr, "+read"),
      Record(AsNativeHandler(&WriteSerialPort), nullptr, "+write", 1),
      Record(AsNativeHandler(&CloseSerialPort), nullptr, "+fclose"),
      Record(AsNativeHandler(&ControlSerialPort), nullptr, "+iocontrol"),
      Record(&SerialDevOpenNative, nullptr, "opendevice", 1, 2, 1, 1),
      Record(&FlushDeviceNative, nullptr, "flushdevice", 1, 1, 0, 0),
      Record(&CloseDeviceNative, nullptr, "closedevice", 1, 1, 0, 0),
      Record(&SerialDevNameNative, nullptr, "devicename", 1, 1, 1, 1),
  };
  static_assert(std::size(head) == kHostLapackFirst);
  static_assert(std::size(head) + kHostLapackRecords + std::size(tail) == kHostNativeRecordCount);

  // Everything is cleared first, so every slot after the last one written, including the extra
  // last one, is an end record.
  out->fill(NativeFunctionRecord{});
  size_t n = 0;
  for (const NativeFunctionRecord& r : head) (*out)[n++] = r;
  // Without lapack the tail moves up by 21 places and n stops at 59; the rest stay end records.
  if (setup.lapack)
    for (int k = 0; k < kHostLapackRecords; ++k) (*out)[n++] = lapack[k];
  // The tail is written at whatever index n reached after the head and the optional lapack run.
  for (const NativeFunctionRecord& r : tail) (*out)[n++] = r;
}
