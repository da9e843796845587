// Opening the system's LAPACK and BLAS at the first call that needs them, once
// per process whatever the number of engines and threads, and what a run is
// told when the library does not open.
//
// LAPACK's error routine stays ours when the library is opened this late: the
// executable exports xerbla_ (numeric/CMakeLists.txt), and the dynamic loader
// binds the library's calls to the executable's definition before its own.
#include "numeric/lapacklibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#ifndef RVO_LAPACK_LIBRARY
#error "RVO_LAPACK_LIBRARY names the LAPACK library to open (numeric/CMakeLists.txt)"
#endif

namespace {

struct RoutineRow {
  const char* name;
  size_t offset;
};

constexpr RoutineRow kRoutines[] = {
    {"dgetrf_", offsetof(LapackRoutines, dgetrf_)}, {"zgetrf_", offsetof(LapackRoutines, zgetrf_)},
    {"dgesv_", offsetof(LapackRoutines, dgesv_)},   {"zgesv_", offsetof(LapackRoutines, zgesv_)},
    {"dgelss_", offsetof(LapackRoutines, dgelss_)}, {"zgelss_", offsetof(LapackRoutines, zgelss_)},
    {"dpotrf_", offsetof(LapackRoutines, dpotrf_)}, {"zpotrf_", offsetof(LapackRoutines, zpotrf_)},
    {"dlange_", offsetof(LapackRoutines, dlange_)}, {"zlange_", offsetof(LapackRoutines, zlange_)},
    {"dgecon_", offsetof(LapackRoutines, dgecon_)}, {"zgecon_", offsetof(LapackRoutines, zgecon_)},
    {"dgeev_", offsetof(LapackRoutines, dgeev_)},   {"zgeev_", offsetof(LapackRoutines, zgeev_)},
    {"dsyevr_", offsetof(LapackRoutines, dsyevr_)}, {"zheevr_", offsetof(LapackRoutines, zheevr_)},
    {"dgesvd_", offsetof(LapackRoutines, dgesvd_)}, {"zgesvd_", offsetof(LapackRoutines, zgesvd_)},
    {"dgegv_", offsetof(LapackRoutines, dgegv_)},   {"zgegv_", offsetof(LapackRoutines, zgegv_)},
    {"dgees_", offsetof(LapackRoutines, dgees_)},   {"zgees_", offsetof(LapackRoutines, zgees_)},
    {"dgges_", offsetof(LapackRoutines, dgges_)},   {"zgges_", offsetof(LapackRoutines, zgges_)},
    {"dgehrd_", offsetof(LapackRoutines, dgehrd_)}, {"zgehrd_", offsetof(LapackRoutines, zgehrd_)},
    {"dorghr_", offsetof(LapackRoutines, dorghr_)}, {"zunghr_", offsetof(LapackRoutines, zunghr_)},
    {"dgebal_", offsetof(LapackRoutines, dgebal_)}, {"zgebal_", offsetof(LapackRoutines, zgebal_)},
    {"dgeqrf_", offsetof(LapackRoutines, dgeqrf_)}, {"zgeqrf_", offsetof(LapackRoutines, zgeqrf_)},
    {"dgeqpf_", offsetof(LapackRoutines, dgeqpf_)}, {"zgeqpf_", offsetof(LapackRoutines, zgeqpf_)},
    {"dorgqr_", offsetof(LapackRoutines, dorgqr_)}, {"zung2r_", offsetof(LapackRoutines, zung2r_)},
    {"dgemm_", offsetof(LapackRoutines, dgemm_)},   {"dsyrk_", offsetof(LapackRoutines, dsyrk_)},
    {"zgemm_", offsetof(LapackRoutines, zgemm_)},
};
// A routine added to the table's type without a row would stay null.
static_assert(std::size(kRoutines) * sizeof(void*) == sizeof(LapackRoutines));

constexpr char kNoLapackId[] = "RVO:noLapack";

// What a run without the library is told, each text followed by the reason:
// the error of a call only LAPACK answers, and the one notice that the rest
// went to the own kernels.
enum LapackMessage { kNoLapackError, kOwnKernelsNotice };
constexpr const char* kLapackMessages[] = {
    "The LAPACK library is not available: ",
    "The LAPACK library is not available; its natives use the numerical library's own kernels: ",
};

// The process's one opening. gOpen is the fast path of every call after the
// first; the rest changes only under gLock.
std::mutex gLock;
std::atomic<const LapackRoutines*> gOpen{nullptr};
LapackRoutines gRoutines{};
const char* gFile = RVO_LAPACK_LIBRARY;
bool gTried = false;
char gWhy[320] = "";
std::atomic<bool> gNoticed{false};

// The message followed by the reason the library did not open.
void ComposeMessage(LapackMessage which, char* out, int size) {
  std::lock_guard<std::mutex> hold(gLock);
  std::snprintf(out, size, "%s%s", kLapackMessages[which], gWhy);
}

}  // namespace

namespace numeric {

bool OpenLapackLibrary(const char* file, LapackRoutines* out, char* why, int size) {
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    std::snprintf(why, size, "%s", reason != nullptr ? reason : file);
    return false;
  }
  for (const RoutineRow& row : kRoutines) {
    void* routine = dlsym(library, row.name);
    if (routine == nullptr) {
      std::snprintf(why, size, "%s has no routine %s", file, row.name);
      dlclose(library);
      return false;
    }
    std::memcpy(reinterpret_cast<char*>(out) + row.offset, &routine, sizeof routine);
  }
  return true;
}

const LapackRoutines* OpenLapack() {
  if (const LapackRoutines* open = gOpen.load(std::memory_order_acquire); open != nullptr) return open;
  std::lock_guard<std::mutex> hold(gLock);
  if (!gTried) {
    gTried = true;
    if (OpenLapackLibrary(gFile, &gRoutines, gWhy, sizeof gWhy)) gOpen.store(&gRoutines, std::memory_order_release);
  }
  return gOpen.load(std::memory_order_relaxed);
}

StatusCode RequireLapack() { return OpenLapack() != nullptr ? kOk : kLapackAbsent; }

StatusCode RaiseNoLapack(EngineContext* ctx) {
  char message[sizeof gWhy + 128];
  ComposeMessage(kNoLapackError, message, sizeof message);
  return RaiseErrorWithIdentifier(ctx, kNoLapackId, -1, message, -1);
}

void NoteOwnKernels(EngineContext* ctx) {
  if (gNoticed.exchange(true)) return;
  char message[sizeof gWhy + 128];
  ComposeMessage(kOwnKernelsNotice, message, sizeof message);
  // A notice that cannot be written changes no result.
  if (WriteToDescriptor(ctx, kStderrDescriptor, message, -1) == kOk)
    (void)WriteNewlineToDescriptor(ctx, kStderrDescriptor);
}

const LapackRoutines& Lapack() { return *gOpen.load(std::memory_order_acquire); }

void SetLapackLibraryFile(const char* file) {
  std::lock_guard<std::mutex> hold(gLock);
  gFile = file != nullptr ? file : RVO_LAPACK_LIBRARY;
  gTried = false;
  gWhy[0] = 0;
  gOpen.store(nullptr, std::memory_order_release);
  gNoticed.store(false);
}

}  // namespace numeric
