// The option set of the response plots: its table, the native that builds an
// option structure from it, and the reader the generators share.
#include <cstring>

#include "control/control.h"

// Options the response plots accept, with their kinds; the record with the empty name and
// kOptionEnd closes the table for the option readers.
const OptionDefaultRecord kResponseOptions[] = {
    {"Delay", kOptionReal, 0, {}},  {"NegFreq", kOptionLogical, 0, {}},
    {"Range", kOptionEmpty, 1, {}}, {"tOnly", kOptionLogical, 1, {}},
    {"", kOptionEnd, 0, {}},
};

StatusCode ResponsesetNative(EngineContext* ctx, int nargin, int, void*) {
  return ApplyOptionSet(ctx, nargin, kResponseOptions);
}

namespace {

constexpr char kDelayIgnored[] = "Delay option is ignored for discrete-time responses.";

// "Range" as [min, max], [0, 0] when empty; the pushed value is dropped
// whatever happens.
[[nodiscard]] StatusCode ReadRange(EngineContext* ctx, int position, double* range) {
  // The option's value is pushed on top, made floating-point and read as argument 0; only its real
  // parts are used, and an empty value leaves range as the caller set it.
  if (StatusCode st = PushOptionValue(ctx, position, "Range", kResponseOptions); st != kOk) return st;
  StatusCode st = ConvertArgsToFloat(ctx, 0, false, nullptr);
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  double *re = nullptr, *im = nullptr;
  if (st == kOk) st = GetDoubleArrayArg(ctx, 0, &ndims, dims, &count, &re, &im);
  if (st == kOk && count == 2) {
    range[0] = re[0];
    range[1] = re[1];
  } else if (st == kOk && count != 0) {
    // A Range of any size other than zero or two elements is rejected.
    st = kBadSize;
  }
  (void)DropArgsUnderResults(ctx, 0, 1);
  return st;
}

}  // namespace

StatusCode ReadResponseOptions(EngineContext* ctx, int optionPosition, bool discrete, double* delay, bool* negFreq,
                               bool* tOnly, double* range) {
  // Each wanted output is reset before anything is read, so a negative position, or a failure
  // part-way, leaves defaults in those not yet read; a null pointer skips that option altogether.
  if (delay) *delay = 0;
  if (negFreq) *negFreq = false;
  if (tOnly) *tOnly = false;
  if (range) range[0] = range[1] = 0;
  if (optionPosition < 0) return kOk;
  if (delay) {
    if (StatusCode st = GetRealOption(ctx, optionPosition, "Delay", kResponseOptions, 0, delay); st != kOk) return st;
    // The warning goes to descriptor 2, but the delay that was read is still returned unchanged.
    if (discrete && *delay != 0) {
      if (StatusCode st = WriteToDescriptor(ctx, 2, kDelayIgnored, -1); st != kOk) return st;
      if (StatusCode st = WriteNewlineToDescriptor(ctx, 2); st != kOk) return st;
    }
  }
  if (negFreq) {
    if (StatusCode st = GetBooleanOption(ctx, optionPosition, "NegFreq", kResponseOptions, false, negFreq); st != kOk)
      return st;
  }
  if (range) {
    if (StatusCode st = ReadRange(ctx, optionPosition, range); st != kOk) return st;
  }
  if (tOnly) {
    if (StatusCode st = GetBooleanOption(ctx, optionPosition, "tOnly", kResponseOptions, false, tOnly); st != kOk)
      return st;
  }
  return kOk;
}
