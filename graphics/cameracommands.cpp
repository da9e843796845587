// The camera commands: they set or read the current subplot's camera through
// the operations of the 3-D view, which do all the arithmetic. Angles are in
// radians except the view angle, in degrees.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "graphics/graphics.h"

namespace {

// Every view angle from here on is a straight angle or more, whose tangent
// turns the zoom factor negative or infinite.
constexpr double kLargestViewAngle = 180;

bool SameWord(const char* text, int64_t length, const char* word) {
  return static_cast<int64_t>(std::strlen(word)) == length && std::memcmp(text, word, length) == 0;
}

// A double array of exactly three elements: kWrongType for other kinds, kBadSize for
// another count.
[[nodiscard]] StatusCode ReadTriple(EngineContext* ctx, double* v) {
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  double* re = nullptr;
  if (IsCharArg(ctx, 0) || GetDoubleArrayArg(ctx, 0, &ndims, dims, &count, &re, nullptr) != kOk) return kWrongType;
  if (count != 3) return kBadSize;
  std::memcpy(v, re, 3 * sizeof(double));
  return kOk;
}

[[nodiscard]] StatusCode PopScalars(EngineContext* ctx, int n, const char* types, double* out) {
  if (StatusCode st = CheckArgTypes(ctx, n, types); st != kOk) return st;
  for (int k = n - 1; k >= 0; --k) {
    if (StatusCode st = PopRealScalar(ctx, &out[k]); st != kOk) return st;
  }
  return kOk;
}

// Which of `words` the option text on top is (-1: none), narrowed as a name
// in a copy above it: a later step may run short of room, and its repeat
// reads the text again. NarrowNameArgInPlace's statuses as they come.
[[nodiscard]] StatusCode MatchOptionWord(EngineContext* ctx, std::initializer_list<const char*> words, int* which) {
  if (StatusCode st = DuplicateValues(ctx, 0, 1); st != kOk) return st;
  const char* text = nullptr;
  int64_t length = 0;
  const StatusCode st = NarrowNameArgInPlace(ctx, 0, &text, &length);
  *which = -1;
  int k = 0;
  for (const char* word : words) {
    if (st == kOk && *which < 0 && SameWord(text, length, word)) *which = k;
    ++k;
  }
  (void)DropArgsUnderResults(ctx, 0, 1);
  return st;
}

// A setting call used as a statement leaves the void value.
bool LeavesVoid(int nargin, int nargout) { return nargin > 0 && nargout < 0; }
bool ShowsSetting(int nargin, int nargout) { return nargout > 0 || (nargin == 0 && nargout < 0); }

}  // namespace

StatusCode ApplyCameraVector(EngineContext* ctx, char which, int nargin, int nargout, SubplotRecord* sp) {
  double* vector = which == 'p' ? sp->position : which == 't' ? sp->target : sp->up;
  const uint32_t bit = which == 'p' ? kCameraAutoPosition : which == 't' ? kCameraAutoTarget : kCameraAutoUp;
  if (nargin > 0) {
    if (IsCharArg(ctx, 0)) {
      int word = -1;
      if (StatusCode st = MatchOptionWord(ctx, {"auto", "manual"}, &word); st != kOk) return st;
      if (word == 0) {
        sp->cameraFlags |= bit;
        ComputeView3D(sp);
      } else if (word == 1) {
        // Frozen where the automatic rule has it now.
        ComputeView3D(sp);
        sp->cameraFlags &= ~bit;
      } else {
        return kUnknownOpt;
      }
    } else {
      double v[3];
      if (StatusCode st = ReadTriple(ctx, v); st != kOk) return st;
      std::memcpy(vector, v, sizeof v);
      sp->cameraFlags &= ~bit;
    }
    if (StatusCode st = DropArgsUnderResults(ctx, 0, 1); st != kOk) return st;
    ComputeView3D(sp);
  }
  if (LeavesVoid(nargin, nargout)) return PushVoidValue(ctx);
  if (!ShowsSetting(nargin, nargout)) return kOk;
  double* re = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, 3, 1, &re, nullptr); st != kOk) return st;
  std::memcpy(re, vector, 3 * sizeof(double));
  return kOk;
}

StatusCode ApplyCamDolly(EngineContext* ctx, SubplotRecord* sp) {
  double v[3];
  if (StatusCode st = ReadTriple(ctx, v); st != kOk) return st;
  if (StatusCode st = DropArgsUnderResults(ctx, 0, 1); st != kOk) return st;
  TranslateCamera(sp, v, false);
  return kOk;
}

StatusCode ApplyCamPan(EngineContext* ctx, SubplotRecord* sp) {
  double a[2];
  if (StatusCode st = PopScalars(ctx, 2, "rr", a); st != kOk) return st;
  PanCamera(sp, a[0], a[1]);
  return kOk;
}

StatusCode ApplyCamOrbit(EngineContext* ctx, int nargin, SubplotRecord* sp) {
  double a[2] = {0, 0};
  if (StatusCode st = PopScalars(ctx, nargin, "r[r", a); st != kOk) return st;
  OrbitCamera(sp, a[0], a[1]);
  return kOk;
}

StatusCode ApplyCamRoll(EngineContext* ctx, SubplotRecord* sp) {
  double a = 0;
  if (StatusCode st = PopScalars(ctx, 1, "r", &a); st != kOk) return st;
  RollCamera(sp, a);
  return kOk;
}

StatusCode ApplyCamZoom(EngineContext* ctx, SubplotRecord* sp) {
  double f = 0;
  if (StatusCode st = CheckArgTypes(ctx, 1, "r"); st != kOk) return st;
  if (StatusCode st = GetRealScalarArg(ctx, 0, &f); st != kOk) return st;
  // A factor of 0, a negative or NaN one would leave a zoom that no later
  // factor brings back.
  if (!(std::isfinite(f) && f > 0)) return kBadArg;
  if (StatusCode st = DropArgsUnderResults(ctx, 0, 1); st != kOk) return st;
  ZoomCamera(sp, f);
  return kOk;
}

StatusCode ApplyCamViewAngle(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp) {
  if (nargin > 0) {
    double degrees = 0;
    if (StatusCode st = CheckArgTypes(ctx, 1, "r"); st != kOk) return st;
    if (StatusCode st = GetRealScalarArg(ctx, 0, &degrees); st != kOk) return st;
    // Small and negative angles mean orthographic projection.
    if (!std::isfinite(degrees) || degrees >= kLargestViewAngle) return kBadArg;
    if (StatusCode st = DropArgsUnderResults(ctx, 0, 1); st != kOk) return st;
    SetViewAngle(sp, degrees);
  }
  if (LeavesVoid(nargin, nargout)) return PushVoidValue(ctx);
  if (!ShowsSetting(nargin, nargout)) return kOk;
  return PushRealScalar(ctx, GetViewAngle(sp));
}

StatusCode ApplyCamProjection(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp) {
  if (nargin > 0) {
    if (!IsCharArg(ctx, 0)) return kWrongType;
    int word = -1;
    if (StatusCode st = MatchOptionWord(ctx, {"o", "orthographic", "p", "perspective"}, &word); st != kOk) return st;
    if (word < 0) return kUnknownOpt;
    const bool orthographic = word < 2;
    if (StatusCode st = DropArgsUnderResults(ctx, 0, 1); st != kOk) return st;
    SetProjection(sp, orthographic);
  }
  if (LeavesVoid(nargin, nargout)) return PushVoidValue(ctx);
  if (nargout == 0) return kOk;
  return PushStringFromBytes(ctx, -1, IsPerspective(sp) ? "perspective" : "orthographic");
}
