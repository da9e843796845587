// The subplot natives run as commands against the current subplot of one
// instance of a growing runtime: its list open, its pixel rectangle set, and
// the values of reading calls, the changed flag and the drawn doubles read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/runtime/imagefixture.h"

class SubplotNativesTest : public ::testing::Test {
 public:
  GrowingRuntime rt{int64_t{1} << 20};
  int32_t instance = 0;

  void SetUp() override {
    ASSERT_EQ(CreateInstance(rt.block, &instance), kOk);
    Enter();
  }
  void Enter() {
    OpenDisplayList(rt.block, instance, true);
    SetCurrentSubplot(rt.block, 0);
    InitCallContext(&rt.block->callContext, instance, rt.block, 0);
    SetSubplotPixelRect(Sp(), 0, 400, 0, 300);
  }
  StatusCode Run(const std::string& text) { return RunCommand(rt.ctx(), text); }
  SubplotRecord* Sp() { return &FindInstanceRecord(rt.block, instance)->subplots[0]; }
  bool Changed() const { return (rt.block->callContext.statusFlags & kCallListChanged) != 0; }
  void ClearChanged() { rt.block->callContext.statusFlags = 0; }

  // What a reading call of the native pushes: the values on top, dropped.
  std::vector<double> Read(NativeHandler native, int nargout = 1) {
    EngineContext* ctx = rt.ctx();
    EXPECT_EQ(native(ctx, 0, nargout, &rt.block->callContext), kOk);
    int32_t m = 0, n = 0;
    double* re = nullptr;
    EXPECT_EQ(GetDoubleMatrixArg(ctx, 0, &m, &n, &re, nullptr), kOk);
    std::vector<double> v(re, re + int64_t{m} * n);
    EXPECT_EQ(DropArgsUnderResults(ctx, 0, 1), kOk);
    return v;
  }
  // The text on top, dropped.
  std::string PopText() {
    uint8_t* bytes = nullptr;
    int64_t n = 0;
    std::string s;
    const StatusCode st = EncodeCharArgInPlace(rt.ctx(), 0, false, &bytes, &n);
    EXPECT_EQ(st, kOk);
    if (st == kOk) s.assign(reinterpret_cast<char*>(bytes), static_cast<size_t>(n));
    EXPECT_EQ(DropArgsUnderResults(rt.ctx(), 0, 1), kOk);
    return s;
  }
  // The text a reading call of the native pushes.
  std::string ReadText(NativeHandler native) {
    EXPECT_EQ(native(rt.ctx(), 0, 1, &rt.block->callContext), kOk);
    return PopText();
  }
  // The open list's doubles after the section marker.
  std::vector<double> Drawn() {
    const double* list = RuntimeBlockStore(rt.block) + rt.block->currentList.offset;
    const int32_t used = rt.block->currentList.used;
    if (used < kSectionMarkerDoubles) return {};
    return std::vector<double>(list + kSectionMarkerDoubles, list + used);
  }
};
