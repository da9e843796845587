// Natives and builtins repeated after growth: a native short of room part
// way must leave its inputs as they came and nothing pushed, so that the
// machine grows the block and runs it again on the same inputs. Each script
// runs from every start size of a range, in a block that grows by little
// more than each step asked for, so that a shortage falls at each of the
// native's room checks in turn; what it prints must be what a block that
// never grows prints.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "corelib/corelib.h"
#include "engine/engine.h"
#include "numeric/numeric.h"
#include "runtime/nativetable.h"
#include "tests/support/block_growth.h"
#include "tests/support/write_hook.h"

namespace {

class NativeRepeatTest : public ::testing::Test {
 protected:
  static constexpr size_t kRoomBytes = size_t{64} << 20;

  void SetUp() override { numeric::SetLapackLibraryFile("librvo-absent.so.0"); }
  void TearDown() override { numeric::SetLapackLibraryFile(nullptr); }

  // Grows the engine where it lies by what the step asked and a little, so
  // that the block stays near the size the script needs and runs short often.
  static BlockGrowth Grow(EngineContext* ctx, StatusCode region, int64_t asked, void* self) {
    auto* t = static_cast<NativeRepeatTest*>(self);
    const size_t want = t->bytes + (asked > 0 ? static_cast<size_t>(asked) + 64 : t->bytes / 8);
    return GrowWhereItLies(ctx, region, want, kRoomBytes, &t->bytes);
  }

  [[nodiscard]] static StatusCode Capture(EngineContext*, int32_t descriptor, const char* text, int32_t length,
                                          void* self) {
    if (descriptor != kStdoutDescriptor && descriptor != kStderrDescriptor) return kBadFileId;
    static_cast<NativeRepeatTest*>(self)->said.append(text, length);
    return kOk;
  }

  // A fresh engine of startBytes bytes that grows through Grow, its output
  // captured in `said`; null when it does not start.
  EngineContext* Start(size_t startBytes) {
    block.assign(kRoomBytes / sizeof(uint64_t), 0);
    bytes = startBytes;
    said.clear();
    EngineContext* ctx = nullptr;
    if (InitEngineContext(block.data(), bytes, &ctx) != kOk) return nullptr;
    EXPECT_EQ(InstallCoreLibrary(ctx, GetCoreLibraryTable()), kOk);
    EXPECT_EQ(InstallNativeLibrary(ctx, kEngineMessageTables, false), kOk);
    FillWriteHook(hooks, Capture, this);
    EXPECT_EQ(InstallNativeLibrary(ctx, hooks, false), kOk);
    EXPECT_EQ(InstallStaticNativeTable(ctx, false), kOk);
    if (ResetEngineToBaseFrame(ctx) != kOk) return nullptr;
    SetBlockGrowthCallback(ctx, &Grow, this);
    return ctx;
  }

  // The least block an engine with the whole native table starts in: it
  // follows the size of the engine's records.
  size_t Least() {
    static size_t least = 0;
    for (size_t size = 4096; least == 0 && size < kRoomBytes; size += 8)
      if (Start(size) != nullptr) least = size;
    return least;
  }

  // What the script prints on descriptors 1 and 2, run from a fresh engine
  // of startBytes bytes; its status follows the text.
  std::string Run(const std::string& script, size_t startBytes) {
    EngineContext* ctx = Start(startBytes);
    if (ctx == nullptr) return "no start";
    StatusCode st = EvaluateCommandLine(ctx, script.data(), static_cast<int32_t>(script.size()), true);
    while (st == kSuspended) st = RunInterpreter(ctx, 0);
    return said + "[status " + std::to_string(st) + "]";
  }

  // The script from every start size of [from, to) in steps of `step`
  // bytes against a block that never grows; stops at the first difference.
  void ExpectSameFromEveryStart(const std::string& script, size_t from, size_t to, size_t step) {
    ASSERT_GT(from, 0u) << "no block starts the engine";
    const std::string want = Run(script, kRoomBytes);
    ASSERT_EQ(want.find("[status 0]"), want.size() - 10) << want;
    for (size_t start = from; start < to; start += step) {
      const std::string got = Run(script, start);
      ASSERT_EQ(got, want) << "from " << start << " bytes";
    }
  }

  // Each script from every 64th start size of the 8 KiB above the least.
  void ExpectScriptsSameFromEveryStart(std::initializer_list<const char*> scripts) {
    for (const char* script : scripts) {
      SCOPED_TRACE(script);
      ExpectSameFromEveryStart(script, Least(), Least() + 8192, 64);
    }
  }

  std::vector<uint64_t> block;
  size_t bytes = 0;
  std::string said;
  NativeFunctionRecord hooks[2]{};
};

TEST_F(NativeRepeatTest, SetOperationsGiveTheLargeBlocksResults) {
  // A cell that grows beside the call moves where the shortage falls.
  ExpectScriptsSameFromEveryStart({
      "c = {}; for k = 1:60, c{end + 1} = k; x = union(1:k, k + 1); fprintf('%d %d %g\\n', k, numel(x), sum(x)); end",
      "c = {}; for k = 1:40, c{end + 1} = k; [u, i, j] = union(mod(1:k, 7), 1:2:k); "
      "fprintf('%g %g %g %g\\n', k, sum(u), sum(i), sum(j)); end",
      "c = {}; for k = 1:40, c{end + 1} = k; [v, i, j] = intersect(1:k, 2:2:2 * k); "
      "fprintf('%g %g %g %g\\n', k, sum(v), sum(i), sum(j)); end",
      "c = {}; for k = 1:40, c{end + 1} = k; [v, i] = setdiff(1:k, 2:3:k); fprintf('%g %g %g\\n', k, sum(v), sum(i)); "
      "[w, i, j] = setxor(1:k, 3:3:2 * k); fprintf('%g %g %g\\n', sum(w), sum(i), sum(j)); end",
      "c = {}; for k = 1:40, c{end + 1} = k; [u, i, j] = unique(mod(1:k, 5)); m = ismember(1:k, 3:4:k); "
      "fprintf('%g %g %g %g %g\\n', k, sum(u), sum(i), sum(j), sum(m)); end",
      "c = {}; for k = 1:30, c{end + 1} = sprintf('%d', k); u = union(c, {'x', 'y'}); v = intersect(c, {'3', 'x'}); "
      "w = setdiff(c, {'2'}); fprintf('%d %d %d %s\\n', numel(u), numel(v), numel(w), u{end}); end",
      "c = {}; for k = 1:60, c{k} = sprintf('%d', mod(7 * k, 13)); [s, i] = sort(c, 'descend'); [u, j] = unique(c); "
      "fprintf('%d %s %s %d %d\\n', k, s{1}, u{end}, sum(i), sum(j)); end",
  });
}

TEST_F(NativeRepeatTest, PolynomialsAndConvolutionsGiveTheLargeBlocksResults) {
  ExpectScriptsSameFromEveryStart({
      "for k = 1:40, [q, r] = deconv(1:k + 2, [1 2 3]); fprintf('%d %d %d %g\\n', k, numel(q), numel(r), sum(r)); end",
      "for k = 1:30, [q, r] = deconv(1:k + 2, [1 2i 3]); q = deconv((1:k)', [2; 1]); "
      "fprintf('%d %g %g %g\\n', k, abs(sum(r)), sum(q), numel(q)); end",
      "for k = 1:30, a = reshape(1:2 * k, 2, k); b = [1 2; 3 4]; s = conv2(a, b, 'same'); f = conv2(a, b, 'full'); "
      "v = conv2(a, b, 'valid'); w = conv2(a, b); fprintf('%d %g %g %g %g\\n', k, sum(s(:)), sum(f(:)), "
      "sum(v(:)), sum(w(:))); end",
      "for k = 1:30, c = conv(1:k, [1 2], 2); d = conv((1:k)', [1; 2], 1); fprintf('%d %g %g\\n', k, sum(c), "
      "sum(d)); end",
  });
}

TEST_F(NativeRepeatTest, ErrorsWarningsAndRethrowsGiveTheLargeBlocksMessages) {
  ExpectScriptsSameFromEveryStart({
      "e = struct('identifier', 'my:id', 'message', ''); c = {}; for k = 1:40, c{end + 1} = k; "
      "e.message = repmat('x', 1, 20 * k); try, rethrow(e); catch, r = lasterror(); "
      "fprintf('%d %s %d\\n', k, r.identifier, numel(r.message)); end, end",
      "for k = 1:40, try, error('my:id', 'text %s %d', repmat('x', 1, 10 * k), k); catch, e = lasterror(); "
      "fprintf('%d %s %d\\n', k, e.identifier, numel(e.message)); end, end",
      "for k = 1:30, warning('my:id', 'w %s %d', repmat('y', 1, 10 * k), k); end",
      "for k = 1:40, try, assert(k < 0, 'a %s %d', repmat('z', 1, 10 * k), k); catch, "
      "fprintf('%d %d\\n', k, numel(lasterr)); end, end",
  });
}

TEST_F(NativeRepeatTest, StructuresAndCellsGiveTheLargeBlocksResults) {
  ExpectScriptsSameFromEveryStart({
      "c = cell(1, 2); for k = 1:40, c{k, 1} = k; c{k, 2} = 2 * k; t = 0; n = 0; for v = c, for j = 1:numel(v), t = t "
      "+ v{j}; end, "
      "n = n + 1; end, fprintf('%d %g %d\\n', k, t, n); end",
      "clear s; c = {}; for k = 1:40, s(k).a = k; s(k).b = 'q'; c{k} = k; t = s(1:k); u = s(k); d = c(1:2:k); "
      "fprintf('%d %d %g %d %g\\n', k, numel(t), u.a, numel(d), d{end}); end",
      "clear s; for k = 1:40, s(k).a = 1; s(k).b = 'q'; s(k).c = k; s(k).d = {k, 'r'}; c = struct2cell(s(1)); "
      "e = struct2cell(s(k)); d = struct2cell(s); fprintf('%d %g %s %g %d %d %d\\n', k, c{1}, c{2}, e{3}, "
      "numel(e{4}), numel(d), size(d, 3)); end",
      // Empty cells filled in order, short of room part way through a fill.
      "for j = 1:6, c = cell(1, 260 + 20 * j); c{7} = 'seven'; for k = 1:numel(c), c{k} = k * j; end, s = 0; "
      "for k = 1:numel(c), s = s + c{k}; end, fprintf('%d %d %g\\n', j, numel(c), s); end",
  });
}

TEST_F(NativeRepeatTest, TextReadersGiveTheLargeBlocksResults) {
  ExpectScriptsSameFromEveryStart({
      "c = {}; for k = 1:30, c{k} = k; x = sandbox('k0 = 3; k0 * 2'); y = sandbox('a = b + 1', struct('b', k)); "
      "sandbox('w = 7; disp(w)'); fprintf('%g %g\\n', x.k0, y.a); end",
      "c = {}; for k = 1:20, c{k} = k; a = magic(4) + k; [u, t] = schur(a, 'complex'); [v, r] = schur(a, 'real'); "
      "fprintf('%d %.6f %.6f\\n', k, sum(abs(t(:))), sum(abs(r(:)))); end",
  });
}

// A comma list spread into a join: spread in place, the repeat after growth
// joined only the last of its values.
TEST_F(NativeRepeatTest, JoinsOfCommaListsGiveTheLargeBlocksResults) {
  ExpectScriptsSameFromEveryStart({
      "c = {}; for k = 1:40, c{end + 1} = k; s = structarray('a', num2cell(1:k)); x = [s.a]; y = [0, s.a, c{:}]; "
      "fprintf('%d %d %g %d\\n', k, numel(x), sum(x), numel(y)); end",
  });
}

// Bounds of other classes than double are unified before the range is
// pushed: a repeat must find them as they came, or a signed step read again
// as unsigned gives another range.
TEST_F(NativeRepeatTest, RangesOfOtherClassesGiveTheLargeBlocksResults) {
  ExpectScriptsSameFromEveryStart({
      "c = {}; for k = 1:40, c{end + 1} = k; r = uint8(2 * k + 1):int8(-2):uint8(1); s = true:k; "
      "t = single(k):-1:0.5; fprintf('%d %d %d %d %g\\n', k, numel(r), sum(r), numel(s), sum(t)); end",
  });
}

// A large variable read where it lies: a step short of room falls back to
// the copy, which runs short as before and repeats after growth; the
// variable and the operand below it are as they came each time.
TEST_F(NativeRepeatTest, VariablesReadInPlaceGiveTheLargeBlocksResults) {
  ExpectScriptsSameFromEveryStart({
      "x = (1:300) / 7; c = {}; for k = 1:40, c{end + 1} = k; [m, i] = max(x); p = min(x); t = x > k / 10; "
      "u = x(1:end) .* x; v = u - x; s = sin(x); fprintf('%d %g %d %g %d %.17g %.17g %.17g %d %d\\n', k, m, i, p, "
      "sum(t), sum(u), sum(v), sum(s), numel(x), length(x')); x(k) = -k; end",
  });
}

// The value at a position as its descriptor words and cells.
std::vector<double> ValueBytes(EngineContext* ctx, int position) {
  int64_t size = 0;
  (void)GetValueSize(ctx, position, &size);
  std::vector<double> copy(static_cast<size_t>(size));
  (void)CopyValueOut(ctx, position, copy.data());
  return copy;
}

// A native called with its text on top of a data stack left with each
// amount of free room in turn: short of room it fails leaving the text as it
// came and nothing above it, else it answers what it answers with room.
TEST_F(NativeRepeatTest, DigestsShortOfRoomLeaveTheirText) {
  struct Case {
    const char* name;
    NativeHandler handler;
  };
  const Case kCases[] = {{"md5", &Md5Native}, {"sha1", &Sha1Native}};
  const std::string text(300, 'k');
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineContext* ctx = Start(size_t{1} << 20);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(PushStringFromBytes(ctx, static_cast<int64_t>(text.size()), text.data()), kOk);
    ASSERT_EQ(CallNativeFunction(ctx, c.handler, 1, 1), kOk);
    const std::vector<double> want = ValueBytes(ctx, 0);
    (void)DropArgsUnderResults(ctx, 0, 1);
    // The cells the text and a row's header take.
    const auto freeCells = [ctx] {
      int64_t free = 0;
      (void)GetFreeDataSpace(ctx, &free, nullptr);
      return free / 8;
    };
    const int64_t free = freeCells();
    ASSERT_EQ(PushStringFromBytes(ctx, static_cast<int64_t>(text.size()), text.data()), kOk);
    const int64_t textCells = free - freeCells();
    double* re = nullptr;
    ASSERT_EQ(PushDoubleMatrix(ctx, 1, 1, &re, nullptr), kOk);
    const int64_t header = free - textCells - freeCells() - 1;
    (void)DropArgsUnderResults(ctx, 0, 2);
    int shortages = 0;
    for (int64_t left = 0; left < 40; ++left) {
      int32_t height = 0;
      (void)GetDescriptorStackLength(ctx, &height);
      // A filler under the text leaves `left` cells.
      const auto filler = static_cast<int32_t>(free - textCells - header - left);
      ASSERT_EQ(PushDoubleMatrix(ctx, 1, filler, &re, nullptr), kOk);
      if (PushStringFromBytes(ctx, static_cast<int64_t>(text.size()), text.data()) != kOk) {
        (void)DropArgsUnderResults(ctx, 0, 1);
        continue;
      }
      const std::vector<double> came = ValueBytes(ctx, 0);
      int32_t before = 0;
      (void)GetDescriptorStackLength(ctx, &before);
      const StatusCode st = CallNativeFunction(ctx, c.handler, 1, 1);
      if (st == kDataStackFull || st == kDescStackFull) {
        ++shortages;
        int32_t after = 0;
        (void)GetDescriptorStackLength(ctx, &after);
        EXPECT_EQ(after, before) << left;
        EXPECT_TRUE(ValueBytes(ctx, 0) == came) << "the text changed with " << left << " cells left";
      } else {
        ASSERT_EQ(st, kOk) << left;
        EXPECT_TRUE(ValueBytes(ctx, 0) == want) << "another digest with " << left << " cells left";
      }
      int32_t now = 0;
      (void)GetDescriptorStackLength(ctx, &now);
      (void)DropArgsUnderResults(ctx, 0, (now - height) / 3);
    }
    EXPECT_GT(shortages, 0) << "no amount of room was short";
  }
}

// reshape(x, 2, 3, 4) of a row: the sizes go before the N-d header takes its
// room. With each amount of free room in turn, a shortage leaves the row and
// its sizes as they came.
TEST_F(NativeRepeatTest, ReshapesShortOfRoomLeaveTheirSizes) {
  EngineContext* ctx = Start(size_t{1} << 20);
  ASSERT_NE(ctx, nullptr);
  const auto freeCells = [ctx] {
    int64_t free = 0;
    (void)GetFreeDataSpace(ctx, &free, nullptr);
    return free / 8;
  };
  const auto pushOperands = [ctx] {
    double* re = nullptr;
    if (StatusCode st = PushDoubleMatrix(ctx, 1, 24, &re, nullptr); st != kOk) return st;
    for (int k = 0; k < 24; ++k) re[k] = k;
    for (double size : {2.0, 3.0, 4.0}) {
      if (StatusCode st = PushDoubleMatrix(ctx, 1, 1, &re, nullptr); st != kOk) return st;
      *re = size;
    }
    return kOk;
  };
  const int64_t free = freeCells();
  int shortages = 0;
  for (int64_t left = 0; left < 60; ++left) {
    int32_t height = 0;
    (void)GetDescriptorStackLength(ctx, &height);
    double* re = nullptr;
    // A filler leaves about `left` cells beside the row and its sizes.
    ASSERT_EQ(PushDoubleMatrix(ctx, 1, static_cast<int32_t>(free - 24 - 3 - left), &re, nullptr), kOk);
    if (pushOperands() != kOk) {
      int32_t now = 0;
      (void)GetDescriptorStackLength(ctx, &now);
      (void)DropArgsUnderResults(ctx, 0, (now - height) / 3);
      continue;
    }
    std::vector<std::vector<double>> came;
    for (int p = 0; p < 4; ++p) came.push_back(ValueBytes(ctx, p));
    int32_t before = 0;
    (void)GetDescriptorStackLength(ctx, &before);
    const StatusCode st = ReshapeValue(ctx, 4);
    if (st == kDataStackFull) {
      ++shortages;
      int32_t after = 0;
      (void)GetDescriptorStackLength(ctx, &after);
      ASSERT_EQ(after, before) << left;
      for (int p = 0; p < 4; ++p) EXPECT_TRUE(ValueBytes(ctx, p) == came[p]) << p << " with " << left << " cells left";
    } else {
      ASSERT_EQ(st, kOk) << left;
    }
    int32_t now = 0;
    (void)GetDescriptorStackLength(ctx, &now);
    (void)DropArgsUnderResults(ctx, 0, (now - height) / 3);
  }
  EXPECT_GT(shortages, 0) << "no amount of room was short";
}

// Indexed assignment into a value of a class whose subsasgn is a native, and
// the plain subsasgn it runs on each component.
TEST_F(NativeRepeatTest, AssignmentsThroughSubsasgnGiveTheLargeBlocksResults) {
  ExpectScriptsSameFromEveryStart({
      "q = quaternion(1:3); q(2) = quaternion(0, 0, 1, 0); q(end + 1) = 4; disp(q.w), disp(q.y)",
      "c = {}; for k = 1:30, c{k} = k; q = quaternion(1:k); q(k) = quaternion(0, 0, k, 0); q(end + 1) = 4; "
      "fprintf('%d %g %g\\n', k, sum(q.w), sum(q.y)); end",
      "u.type = '()'; v.type = '.'; v.subs = 'b'; for k = 1:30, x = 1:k; u.subs = {k + 1}; x = subsasgn(x, u, 7); "
      "t.a = k; t = subsasgn(t, v, 1:k); fprintf('%d %g %g\\n', k, sum(x), sum(t.b)); end",
  });
}

// The cells free on the data stack.
int64_t FreeCells(EngineContext* ctx) {
  int64_t free = 0;
  (void)GetFreeDataSpace(ctx, &free, nullptr);
  return free / 8;
}

// Every value above a descriptor-stack height, bottom first.
std::vector<std::vector<double>> ValuesAbove(EngineContext* ctx, int32_t height) {
  int32_t now = 0;
  (void)GetDescriptorStackLength(ctx, &now);
  std::vector<std::vector<double>> values;
  for (int position = (now - height) / 3 - 1; position >= 0; --position) values.push_back(ValueBytes(ctx, position));
  return values;
}

void DropAbove(EngineContext* ctx, int32_t height) {
  int32_t now = 0;
  (void)GetDescriptorStackLength(ctx, &now);
  (void)DropArgsUnderResults(ctx, 0, (now - height) / 3);
}

// A native or operator run on its inputs with each amount of free data room
// from none up to `most` cells: short of room it leaves the inputs as they
// came (descriptors and bytes) and nothing above them, for the machine to run
// it again in a grown block; with room it answers what it answers in a large
// block. Those that go on to call back into the machine are only run short.
struct ShortRoomCase {
  const char* name;
  std::function<StatusCode(EngineContext*)> push;  // the inputs
  std::function<StatusCode(EngineContext*)> call;
  int64_t most;
  int64_t step = 1;
  bool alwaysShort = false;
};

TEST_F(NativeRepeatTest, LinearAlgebraAndDistributionsShortOfRoomLeaveTheirInputs) {
  const auto matrix = [](std::vector<double> re, std::vector<double> im, int32_t m, int32_t n) {
    return [=](EngineContext* ctx) {
      double *r = nullptr, *i = nullptr;
      const StatusCode st = PushDoubleMatrix(ctx, m, n, &r, im.empty() ? nullptr : &i);
      if (st == kOk) std::copy(re.begin(), re.end(), r), std::copy(im.begin(), im.end(), i);
      return st;
    };
  };
  const auto text = [](const char* t) { return [=](EngineContext* ctx) { return PushStringFromBytes(ctx, -1, t); }; };
  const auto int8Scalar = [](EngineContext* ctx) {
    const int32_t dims[2] = {1, 1};
    void* data = nullptr;
    const StatusCode st = PushIntegerArray(ctx, 2, dims, 1, false, &data);
    if (st == kOk) *static_cast<int8_t*>(data) = 2;
    return st;
  };
  const auto all = [](std::initializer_list<std::function<StatusCode(EngineContext*)>> pushes) {
    std::vector<std::function<StatusCode(EngineContext*)>> list(pushes);
    return [=](EngineContext* ctx) {
      for (const auto& push : list)
        if (StatusCode st = push(ctx); st != kOk) return st;
      return kOk;
    };
  };
  // A complex n x n divisor with a strong diagonal, and a real right side: the
  // solves take scratch from order 32 on.
  constexpr int n = 32;
  std::vector<double> dre(n * n), dim(n * n), side(n);
  for (int i = 0; i < n; ++i) {
    side[i] = i + 1;
    for (int j = 0; j < n; ++j) dre[i * n + j] = i == j ? 4.0 * n : (i + 2 * j) % 5, dim[i * n + j] = (i * j) % 3;
  }
  const auto native = [](NativeHandler handler, int nargin, char selector) {
    return [=](EngineContext* ctx) {
      return handler(ctx, nargin, 1, reinterpret_cast<void*>(static_cast<intptr_t>(selector)));
    };
  };
  // Each makes an input complex, converts or expands it before a later step
  // may run short.
  const ShortRoomCase kCases[] = {
      {"mrdivide", all({matrix(side, {}, 1, n), matrix(dre, dim, n, n)}), &mrdivide, 3 * n * n, 16},
      {"mldivide", all({matrix(dre, dim, n, n), matrix(side, {}, n, 1)}), &mldivide, 3 * n * n, 16},
      {"mpower", all({matrix({-2}, {}, 1, 1), matrix({1, 2, 0, 1}, {}, 2, 2)}), &mpower, 80},
      {"sqrtm", matrix({4, 1, 0, 9}, {}, 2, 2), native(&MatrixFunctionNative, 1, 's'), 80},
      {"logm", matrix({4, 1, 0, 9}, {}, 2, 2), native(&MatrixFunctionNative, 1, 'l'), 80},
      {"funm", all({matrix({1, 2, 0, 3}, {}, 2, 2), text("exp")}), native(&MatrixFunctionNative, 2, 'f'), 24, true},
      {"pdf", all({text("norm"), int8Scalar, matrix({1, 2, 3, 4, 5, 6}, {}, 1, 6)}),
       native(&DistributionNative, 3, 'p'), 60},
      {"fevalx", all({text("plus"), matrix({1, 2}, {}, 2, 1), matrix({1, 2, 3}, {}, 1, 3)}),
       native(&FevalxNative, 3, 0), 12, true},
  };
  for (const ShortRoomCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineContext* ctx = Start(size_t{1} << 20);
    ASSERT_NE(ctx, nullptr);
    int32_t height = 0;
    (void)GetDescriptorStackLength(ctx, &height);
    std::vector<std::vector<double>> want;
    StatusCode wantStatus = kOk;
    if (!c.alwaysShort) {
      ASSERT_EQ(c.push(ctx), kOk);
      wantStatus = c.call(ctx);
      want = ValuesAbove(ctx, height);
      DropAbove(ctx, height);
    }
    const int64_t free = FreeCells(ctx);
    ASSERT_EQ(c.push(ctx), kOk);
    const int64_t inputCells = free - FreeCells(ctx);
    DropAbove(ctx, height);
    double* re = nullptr;
    ASSERT_EQ(PushDoubleMatrix(ctx, 1, 1, &re, nullptr), kOk);
    const int64_t header = free - FreeCells(ctx) - 1;
    DropAbove(ctx, height);
    int shortages = 0;
    for (int64_t left = 0; left < c.most; left += c.step) {
      // A filler under the inputs leaves `left` cells.
      ASSERT_EQ(PushDoubleMatrix(ctx, 1, static_cast<int32_t>(free - inputCells - header - left), &re, nullptr), kOk);
      int32_t filled = 0;
      (void)GetDescriptorStackLength(ctx, &filled);
      // A text takes its cells only below the last free one.
      if (c.push(ctx) != kOk) {
        DropAbove(ctx, height);
        continue;
      }
      ASSERT_EQ(FreeCells(ctx), left);
      const std::vector<std::vector<double>> came = ValuesAbove(ctx, filled);
      const StatusCode st = c.call(ctx);
      if (st == kDataStackFull || st == kDescStackFull) {
        ++shortages;
        EXPECT_TRUE(ValuesAbove(ctx, filled) == came) << "the inputs changed with " << left << " cells left";
      } else {
        ASSERT_FALSE(c.alwaysShort) << "status " << st << " with " << left << " cells left";
        EXPECT_EQ(st, wantStatus) << left;
        EXPECT_TRUE(ValuesAbove(ctx, filled) == want) << "another result with " << left << " cells left";
      }
      DropAbove(ctx, height);
    }
    EXPECT_GT(shortages, 0) << "no amount of room was short";
  }
}

}  // namespace
