// The system's LAPACK and BLAS, opened at the first call that needs them: the
// library, its Fortran run-time and the threads it starts cost a run many
// times what the rest of the start costs, so a run that never reaches them
// does not pay for them. Internal to numeric/.
#pragma once

#include "engine/nativeface.h"
#include "numeric/lapack.h"
#include "numeric/numeric.h"

// The routines the numerical library calls, each of the type lapack.h gives it.
struct LapackRoutines {
  decltype(&::dgetrf_) dgetrf_;
  decltype(&::zgetrf_) zgetrf_;
  decltype(&::dgesv_) dgesv_;
  decltype(&::zgesv_) zgesv_;
  decltype(&::dgelss_) dgelss_;
  decltype(&::zgelss_) zgelss_;
  decltype(&::dpotrf_) dpotrf_;
  decltype(&::zpotrf_) zpotrf_;
  decltype(&::dlange_) dlange_;
  decltype(&::zlange_) zlange_;
  decltype(&::dgecon_) dgecon_;
  decltype(&::zgecon_) zgecon_;
  decltype(&::dgeev_) dgeev_;
  decltype(&::zgeev_) zgeev_;
  decltype(&::dsyevr_) dsyevr_;
  decltype(&::zheevr_) zheevr_;
  decltype(&::dgesvd_) dgesvd_;
  decltype(&::zgesvd_) zgesvd_;
  decltype(&::dgegv_) dgegv_;
  decltype(&::zgegv_) zgegv_;
  decltype(&::dgees_) dgees_;
  decltype(&::zgees_) zgees_;
  decltype(&::dgges_) dgges_;
  decltype(&::zgges_) zgges_;
  decltype(&::dgehrd_) dgehrd_;
  decltype(&::zgehrd_) zgehrd_;
  decltype(&::dorghr_) dorghr_;
  decltype(&::zunghr_) zunghr_;
  decltype(&::dgebal_) dgebal_;
  decltype(&::zgebal_) zgebal_;
  decltype(&::dgeqrf_) dgeqrf_;
  decltype(&::zgeqrf_) zgeqrf_;
  decltype(&::dgeqpf_) dgeqpf_;
  decltype(&::zgeqpf_) zgeqpf_;
  decltype(&::dorgqr_) dorgqr_;
  decltype(&::zung2r_) zung2r_;
  decltype(&::dgemm_) dgemm_;
  decltype(&::dsyrk_) dsyrk_;
  decltype(&::zgemm_) zgemm_;
};

namespace numeric {

// Opens the shared library `file` (as the dynamic loader finds a bare name)
// and finds every routine in it. On failure nothing stays open and `why`
// (size bytes, NUL-terminated) says what failed: the loader's reason, or the
// first routine the library lacks.
[[nodiscard]] bool OpenLapackLibrary(const char* file, LapackRoutines* out, char* why, int size);

// The routines of the system's library, opened at the first call of any
// thread; null when it does not open (that answer stays until
// SetLapackLibraryFile, numeric.h), for callers that have a path of their own
// without it.
const LapackRoutines* OpenLapack();

// 0 once the routines are open, else kLapackAbsent. A "!lapack" native asks
// before its first call of a routine.
[[nodiscard]] StatusCode RequireLapack();

// Raises RVO:noLapack with the reason the library did not open, for a call
// that no static native can take.
[[nodiscard]] StatusCode RaiseNoLapack(EngineContext* ctx);

// Says on descriptor 2, once per process, that the own kernels answer in
// LAPACK's place, and why.
void NoteOwnKernels(EngineContext* ctx);

// The open routines: only after OpenLapack answered a table or RequireLapack 0.
const LapackRoutines& Lapack();

}  // namespace numeric
