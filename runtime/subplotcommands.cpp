// The commands that change the presentation of the selected subplots without
// the application's help: scale types, plot options, the scale lock and the
// 3-D camera modes, from the Figure menu and the built-in keys. Each change
// ends in an undo state that records the subplots, so undo brings them back.
#include <utility>

#include "runtime/runtime.h"

namespace {

// The subplots a command acts on: the only one of a 1 x 1 layout, selected or
// not, else the selected ones among those the layout has.
uint32_t Targets(const InstanceRecord* r) {
  if (r->rows == 1 && r->columns == 1) return 1;
  const int32_t n = SubplotCount(r);
  return r->selection & (n >= 32 ? ~0u : (1u << n) - 1u);
}

template <class F>
void ForEachTarget(InstanceRecord* r, F f) {
  const uint32_t t = Targets(r);
  for (int32_t k = 0; k < kMaxSubplots; ++k)
    if ((t >> k & 1u) != 0) f(&r->subplots[k]);
}

// The scale bits a user may change: log x, log y and dB y, only where a 2-D
// mapping exists for them to act on.
int32_t ChangeableScaleBits(const SubplotRecord* s) { return s->hasScale != 0 && s->is3D == 0 ? kScaleAxisTypes : 0; }

// Common, union and differing bits of the targets' words, the first target
// setting common and union.
struct BitFold {
  bool any = false;
  uint32_t common = 0, all = 0, differing = 0;
  void Add(uint32_t v) {
    if (!any) {
      any = true;
      common = all = v;
      return;
    }
    differing |= v ^ common;
    common &= v;
    all |= v;
  }
};

template <class T>
void Put(T* out, T v) {
  if (out != nullptr) *out = v;
}

// The end of every command that changed subplots: an undo state that
// records them, then the display rebuilt from them.
StatusCode RecordAndRedraw(RuntimeBlock** pp, int32_t instance) {
  if (StatusCode st = OpenVariableState(RuntimeVariableStore(*pp), instance); st != kOk) return st;
  if (StatusCode st = RecordSubplotState(pp, instance); st != kOk) return st;
  return UpdateInstanceDisplay(pp, instance);
}

// Qualifying targets of the scale lock: those with a mapping that show a
// figure, or any in a plain-code application.
bool CanLock(const SubplotRecord* s, bool plainCode) { return s->hasScale != 0 && (plainCode || s->figureShown >= 0); }

template <class F>
StatusCode SetCameraOnTargets(RuntimeBlock** pp, int32_t instance, F f) {
  InstanceRecord* r = FindInstanceRecord(*pp, instance);
  if (r == nullptr) return kNonexistentInstance;
  if (Targets(r) == 0) return kOk;
  ForEachTarget(r, f);
  return RecordAndRedraw(pp, instance);
}

}  // namespace

StatusCode RecordSubplotState(RuntimeBlock** pp, int32_t instance) {
  StatusCode st = StoreSubplotStateVariables(*pp, instance);
  while (IsGrowAndRetryStatus(st) && GrowForRetry(pp, st)) st = StoreSubplotStateVariables(*pp, instance);
  return st;
}

void GetSelectedScaleFlags(RuntimeBlock* block, int32_t instance, int32_t* common, int32_t* allowed,
                           int32_t* differing) {
  BitFold flags;
  int32_t changeable = 0;
  if (InstanceRecord* r = FindInstanceRecord(block, instance); r != nullptr) {
    ForEachTarget(r, [&](SubplotRecord* s) {
      int32_t f = 0;
      GetScaleFlags(s, &f);
      flags.Add(static_cast<uint32_t>(f));
      changeable |= ChangeableScaleBits(s);
    });
    if ((r->optionBits & 0x10) != 0) changeable &= ~0x1F8000;
  }
  Put(common, static_cast<int32_t>(flags.common));
  Put(allowed, changeable);
  Put(differing, static_cast<int32_t>(flags.differing));
}

StatusCode SetSelectedScaleFlags(RuntimeBlock** pp, int32_t instance, int32_t mask, int32_t value) {
  InstanceRecord* r = FindInstanceRecord(*pp, instance);
  if (r == nullptr) return kNonexistentInstance;
  if (Targets(r) == 0) return kOk;
  ForEachTarget(r, [&](SubplotRecord* s) {
    int32_t have = 0;
    GetScaleFlags(s, &have);
    int32_t v = value;
    // Of two scales that exclude each other, the one the subplot lacks is
    // the one being asked for; lacking both, the logarithmic one.
    for (const auto& [log, decibel] : {std::pair{kScaleLogX, kScaleDecibelX}, std::pair{kScaleLogY, kScaleDecibelY}}) {
      if ((v & log) != 0 && (v & decibel) != 0) v &= (have & log) != 0 ? ~log : ~decibel;
    }
    const int32_t m = mask & ChangeableScaleBits(s);
    if (m == 0) return;
    // A bit taken leaves its partner behind.
    int32_t cleared = 0;
    if ((m & v & kScaleLogX) != 0) cleared |= kScaleDecibelX;
    if ((m & v & kScaleDecibelX) != 0) cleared |= kScaleLogX;
    if ((m & v & kScaleLogY) != 0) cleared |= kScaleDecibelY;
    if ((m & v & kScaleDecibelY) != 0) cleared |= kScaleLogY;
    SetScaleFlags(s, v & m, m | cleared);
    // The user's choice outlasts the scale type the draw handler asks for.
    SetScaleTypeFixed(s, true);
  });
  return RecordAndRedraw(pp, instance);
}

void GetSelectedPlotOptions(RuntimeBlock* block, int32_t instance, int32_t* common, int32_t* defaults,
                            int32_t* differing) {
  BitFold options;
  BitFold applicable;
  if (InstanceRecord* r = FindInstanceRecord(block, instance); r != nullptr) {
    ForEachTarget(r, [&](SubplotRecord* s) {
      options.Add(static_cast<uint32_t>(GetPlotOptions(s)));
      applicable.Add(static_cast<uint32_t>(GetApplicablePlotOptions(s)));
    });
  }
  Put(common, static_cast<int32_t>(options.common));
  Put(defaults, static_cast<int32_t>(applicable.all));
  Put(differing, static_cast<int32_t>(options.differing));
}

StatusCode SetSelectedPlotOptions(RuntimeBlock* block, int32_t instance, int32_t mask, int32_t value) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return kNonexistentInstance;
  if (Targets(r) == 0) return kOk;
  // The state opens first: the one before keeps the options as they were.
  if (StatusCode st = OpenVariableState(RuntimeVariableStore(block), instance); st != kOk) return st;
  r = FindInstanceRecord(block, instance);
  int32_t options[kMaxSubplots];
  uint8_t explicitly[kMaxSubplots];
  for (int32_t k = 0; k < kMaxSubplots; ++k) {
    options[k] = r->subplots[k].plotOptions;
    explicitly[k] = r->subplots[k].optionsExplicit;
  }
  ForEachTarget(r, [&](SubplotRecord* s) {
    SetPlotOptions(s, value, mask);
    MarkPlotOptionsSet(s);
  });
  const StatusCode st = StoreSubplotStateVariables(block, instance);
  if (st == kOk || !IsGrowAndRetryStatus(st)) return kOk;
  // Without the block's address the growth is the caller's: everything goes
  // back as it was, so that the command can run again in a larger block
  // rather than leave an undo state without the new options.
  r = FindInstanceRecord(block, instance);
  for (int32_t k = 0; k < kMaxSubplots; ++k) {
    SetPlotOptions(&r->subplots[k], options[k], ~0);
    r->subplots[k].optionsExplicit = explicitly[k];
  }
  (void)DropLastVariableState(RuntimeVariableStore(block), instance);
  return st;
}

StatusCode SetSelectedPlotOptionsGrowing(RuntimeBlock** pp, int32_t instance, int32_t mask, int32_t value) {
  StatusCode st = SetSelectedPlotOptions(*pp, instance, mask, value);
  while (IsGrowAndRetryStatus(st) && GrowForRetry(pp, st)) st = SetSelectedPlotOptions(*pp, instance, mask, value);
  return st;
}

bool GetSelectedScaleLock(RuntimeBlock* block, int32_t instance, bool* mixed) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  Put(mixed, false);
  if (r == nullptr) return false;
  int32_t plain = instance;
  const bool plainCode = IsPlainCodeInstance(block, &plain);
  int32_t locked = 0;
  int32_t count = 0;
  ForEachTarget(r, [&](SubplotRecord* s) {
    if (!CanLock(s, plainCode)) return;
    ++count;
    locked += IsSubplotLocked(s) ? 1 : 0;
  });
  Put(mixed, locked > 0 && locked < count);
  return count > 0 && locked == count;
}

bool CanLockSelectedScale(RuntimeBlock* block, int32_t instance) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return false;
  int32_t plain = instance;
  const bool plainCode = IsPlainCodeInstance(block, &plain);
  bool can = false;
  ForEachTarget(r, [&](SubplotRecord* s) { can = can || CanLock(s, plainCode); });
  return can;
}

StatusCode ToggleSelectedScaleLock(RuntimeBlock** pp, int32_t instance) {
  InstanceRecord* r = FindInstanceRecord(*pp, instance);
  if (r == nullptr) return kNonexistentInstance;
  if (Targets(r) == 0) return kOk;
  const bool unlock = GetSelectedScaleLock(*pp, instance, nullptr);
  r = FindInstanceRecord(*pp, instance);
  ForEachTarget(r, [&](SubplotRecord* s) {
    if (unlock)
      UnlockSubplotLimits(s);
    else
      LockSubplotLimits(s);
  });
  return RecordAndRedraw(pp, instance);
}

bool GetSelected3DViewFlags(RuntimeBlock* block, int32_t instance, bool* autoTarget, bool* targetDiffers,
                            bool* autoPosition, bool* positionDiffers, bool* autoUp, bool* upDiffers, bool* perspective,
                            bool* perspectiveDiffers) {
  BitFold modes;
  if (InstanceRecord* r = FindInstanceRecord(block, instance); r != nullptr) {
    // A 2-D subplot's camera is never used; its modes would only blur the menu's.
    ForEachTarget(r, [&](SubplotRecord* s) {
      if (!IsSubplot3D(s)) return;
      bool m[4] = {};
      GetCameraModes(s, &m[0], &m[1], &m[2], &m[3]);
      modes.Add((m[0] ? 1u : 0u) | (m[1] ? 2u : 0u) | (m[2] ? 4u : 0u) | (m[3] ? 8u : 0u));
    });
  }
  Put(autoTarget, (modes.all & 1u) != 0);
  Put(targetDiffers, (modes.differing & 1u) != 0);
  Put(autoPosition, (modes.all & 2u) != 0);
  Put(positionDiffers, (modes.differing & 2u) != 0);
  Put(autoUp, (modes.all & 4u) != 0);
  Put(upDiffers, (modes.differing & 4u) != 0);
  Put(perspective, (modes.all & 8u) != 0);
  Put(perspectiveDiffers, (modes.differing & 8u) != 0);
  return modes.any;
}

StatusCode SetSelectedPerspective(RuntimeBlock** pp, int32_t instance, bool on) {
  return SetCameraOnTargets(pp, instance, [on](SubplotRecord* s) { SetProjection(s, !on); });
}

StatusCode SetSelectedAutoViewTarget(RuntimeBlock** pp, int32_t instance, bool on) {
  return SetCameraOnTargets(pp, instance, [on](SubplotRecord* s) { SetCameraTargetAuto(s, on); });
}

StatusCode SetSelectedAutoViewPoint(RuntimeBlock** pp, int32_t instance, bool on) {
  return SetCameraOnTargets(pp, instance, [on](SubplotRecord* s) { SetCameraPositionAuto(s, on); });
}

StatusCode SetSelectedAutoUpVector(RuntimeBlock** pp, int32_t instance, bool on) {
  return SetCameraOnTargets(pp, instance, [on](SubplotRecord* s) { SetCameraUpAuto(s, on); });
}
