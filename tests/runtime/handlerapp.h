// An application put together in a headless host for the tests of the
// runtime's event entries: functions compiled from source, variables by id,
// the code items, and a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tools/codeitems.h"
#include "tools/headlesshost.h"

// An instance's variable as a real scalar; NaN when it is undefined or no scalar.
inline double VariableScalar(RuntimeBlock* block, int32_t instance, int32_t id) {
  int32_t cells = 0;
  const double* data = nullptr;
  if (ReadVariable(RuntimeVariableStore(block), instance, 0, id, &cells, &data) != kOk || cells <= 0)
    return std::nan("");
  EngineContext* ctx = RuntimeEngine(block);
  if (PushCopiedValue(ctx, data) != kOk) return std::nan("");
  double v = std::nan("");
  (void)GetRealScalarArg(ctx, 0, &v);
  (void)DropArgsUnderResults(ctx, 0, 1);
  return v;
}

// An instance's variable as text: strings as they are, scalars by to_string.
inline std::string VariableText(RuntimeBlock* block, int32_t instance, int32_t id) {
  int32_t cells = 0;
  const double* data = nullptr;
  if (ReadVariable(RuntimeVariableStore(block), instance, 0, id, &cells, &data) != kOk || cells <= 0)
    return "<undefined>";
  EngineContext* ctx = RuntimeEngine(block);
  if (PushCopiedValue(ctx, data) != kOk) return "<no room>";
  std::string s;
  uint8_t* bytes = nullptr;
  int64_t n = 0;
  if (IsCharArg(ctx, 0) && EncodeCharArgInPlace(ctx, 0, false, &bytes, &n) == kOk) {
    s.assign(reinterpret_cast<char*>(bytes), static_cast<size_t>(n));
  } else {
    double v = 0;
    s = GetRealScalarArg(ctx, 0, &v) == kOk ? std::to_string(v) : "<not a scalar>";
  }
  (void)DropArgsUnderResults(ctx, 0, 1);
  return s;
}

class HandlerApp {
 public:
  // Clocks the test sets; a read moves the clock on by `step`, so that a
  // handler run lasts step seconds between two reads.
  struct Clock {
    double now = 0;
    double step = 0;
    static double Read(void* state, int, int reset) {
      auto* c = static_cast<Clock*>(state);
      if (reset) return c->now = 0;
      const double t = c->now;
      c->now += c->step;
      return t;
    }
  };

  HeadlessHost host;
  int32_t instance = 0;
  CodeItemBuilder code;
  Clock clocks[6];

  // The block's first size; it grows by moving, up to 256 MiB or that size.
  explicit HandlerApp(int64_t blockBytes = int64_t{1} << 20)
      : host(blockBytes, std::max(blockBytes, int64_t{256} << 20)) {
    EXPECT_EQ(host.status(), kOk);
    EXPECT_EQ(CreateInstance(host.block(), &instance), kOk);
  }
  RuntimeBlock* block() { return host.block(); }
  RuntimeBlock** pp() { return host.blockAddress(); }
  InstanceRecord* record() { return FindInstanceRecord(host.block(), instance); }
  Clock& idleClock() { return clocks[3]; }
  void UseClock() { SetTimeSource(block(), &Clock::Read, clocks, sizeof(Clock)); }

  // name-table id := name, compiled from source into library 0.
  void Function(int32_t id, const char* name, const std::string& source) {
    ASSERT_EQ(AddName(RuntimeNameTable(block()), id, name, 0), kOk) << name;
    ASSERT_EQ(DeclareAndCompileFunction(RuntimeEngine(block()), name, nullptr, 0, source.data(),
                                        static_cast<int32_t>(source.size()), 1, false),
              kOk)
        << name;
  }
  void Variables(const std::vector<std::pair<int32_t, const char*>>& vars) {
    for (const auto& [id, name] : vars) {
      ASSERT_EQ(AddName(RuntimeNameTable(block()), id, name, 0), kOk) << name;
      ASSERT_EQ(AddVariableToSet(RuntimeVariableStore(block()), instance, id, 0), kOk) << name;
    }
    ASSERT_EQ(ResetVariableSetHistory(RuntimeVariableStore(block()), instance), kOk);
  }
  // The items built so far into the code-words region.
  void Load() {
    const std::vector<int32_t>& w = code.Words();
    ASSERT_LE(w.size() * 4, static_cast<size_t>(block()->regionSize[kCodeWordsRegion]));
    std::memcpy(RuntimeCodeWords(block()), w.data(), w.size() * 4);
    block()->codeWordsUsed = static_cast<int32_t>(w.size());
  }
  double Value(int32_t id) { return VariableScalar(block(), instance, id); }
  std::string Text(int32_t id) { return VariableText(block(), instance, id); }
};
