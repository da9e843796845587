// Formatted text through hooks: the line end a "+write" hook asks for, line
// reads that an in-memory "+read" hook suspends mid-line and later resumes,
// and a scan short of room, which keeps its line for the repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/builtinsupport.h"
#include "engine/bytecode.h"
#include "tests/engine/stack_fixture.h"

namespace {

std::string* gOut = nullptr;
std::string* gFile = nullptr;
constexpr int32_t kFileDescriptor = kFirstRangeDescriptor;

[[nodiscard]] StatusCode OutWrite(EngineContext*, int32_t descriptor, const char* bytes, int32_t length, void*) {
  if (descriptor != kStdoutDescriptor) return kBadFileId;
  gOut->append(bytes, static_cast<size_t>(length));
  return kOk;
}

[[nodiscard]] StatusCode FileWrite(EngineContext*, int32_t descriptor, const char* bytes, int32_t length, void*) {
  if (descriptor != kFileDescriptor) return kBadFileId;
  gFile->append(bytes, static_cast<size_t>(length));
  return kOk;
}

// Descriptor 0 over a text in which '|' stands for "no byte yet": the read
// answers no byte there until the test lets it pass.
struct PausedInput {
  std::string text;
  size_t at = 0;
  bool paused = true;
};
PausedInput* gIn = nullptr;

[[nodiscard]] StatusCode PausedRead(EngineContext*, int32_t descriptor, char* buffer, int32_t capacity, int32_t* count,
                                    void*) {
  if (descriptor != kStdinDescriptor) return kBadFileId;
  *count = 0;
  if (gIn->at < gIn->text.size() && gIn->text[gIn->at] == '|') {
    if (gIn->paused) return kOk;
    ++gIn->at;
    gIn->paused = true;
  }
  if (gIn->at >= gIn->text.size()) return kEof;
  if (capacity < 1) return kOk;
  buffer[0] = gIn->text[gIn->at++];
  *count = 1;
  return kOk;
}

class TextIo : public StackFixture {
 protected:
  void SetUp() override {
    StackFixture::SetUp();
    gOut = &out;
    gFile = &file;
    gIn = &in;
  }

  // A console on descriptor 1 and a file on kFileDescriptor, each with its
  // own line end.
  void InstallHooks(uint8_t writeStyle, uint8_t fileStyle = 1) {
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    hooks[0] = {};
    std::strcpy(hooks[0].name, "@textio");
    hooks[1] = {};
    hooks[1].handler = AsNativeHandler(&OutWrite);
    hooks[1].minInputs = writeStyle;
    std::strcpy(hooks[1].name, "+write");
    hooks[2] = {};
    hooks[2].handler = AsNativeHandler(&PausedRead);
    std::strcpy(hooks[2].name, "+read");
    hooks[3] = {};
    hooks[3].handler = AsNativeHandler(&FileWrite);
    hooks[3].minInputs = fileStyle;
    std::strcpy(hooks[3].name, "+write");
    hooks[4] = {};
    ASSERT_EQ(InstallNativeLibrary(ctx, hooks, false), kOk);
  }

  NativeFunctionRecord hooks[5]{};
  std::string out, file;
  PausedInput in;
};

TEST_F(TextIo, FprintfWritesTheHooksLineEnd) {
  struct Case {
    uint8_t style;
    const char* lineEnd;
  };
  const Case kCases[] = {{1, "\n"}, {2, "\r\n"}, {3, "\r"}};
  for (const Case& c : kCases) {
    Reset();
    InstallHooks(c.style);
    out.clear();
    // Line feeds of the format, of %s and of %c; sprintf keeps its own.
    ASSERT_EQ(Command("fprintf('a\\nb%s%c', ['x' 10 'y'], 10); fprintf('%s', sprintf('[\\n]'))"), kOk);
    const std::string le = c.lineEnd;
    EXPECT_EQ(out, "a" + le + "bx" + le + "y" + le + "[" + le + "]") << int{c.style};
    char end[3];
    GetHookLineEnd(ctx, kStdoutDescriptor, end);
    EXPECT_STREQ(end, c.lineEnd);
  }
}

// The line end is that of the hook written to: a file whose hook keeps the
// program's bytes gets LF from a console that ends its lines with CR LF.
TEST_F(TextIo, FprintfToAFileWritesTheFileHooksLineEnd) {
  struct Case {
    uint8_t console, file;
    const char *consoleEnd, *fileEnd;
  };
  const Case kCases[] = {{2, 1, "\r\n", "\n"}, {1, 2, "\n", "\r\n"}, {3, 1, "\r", "\n"}};
  for (const Case& c : kCases) {
    Reset();
    InstallHooks(c.console, c.file);
    out.clear();
    file.clear();
    ASSERT_EQ(Command("fprintf(1024, 'a\\nb%s', 10); fprintf('c\\n')"), kOk);
    EXPECT_EQ(file, "a" + std::string(c.fileEnd) + "b" + c.fileEnd) << int{c.console};
    EXPECT_EQ(out, "c" + std::string(c.consoleEnd)) << int{c.console};
  }
}

TEST_F(TextIo, LineReadsResumeAfterTheBytesAlreadyRead) {
  struct Case {
    const char* input;
    const char* command;
    const char* want;
  };
  const Case kCases[] = {
      {"hel|lo\nnext\n", "x = fgetl(0); y = fgetl(0); fprintf('[%s][%s]', x, y)", "[hello][next]"},
      {"ab|c\n", "x = fgets(0); fprintf('%d,', x)", "97,98,99,10,"},
      {"12 3|4 5\n6\n", "x = fscanf(0, '%d'); y = fscanf(0, '%d'); fprintf('%d,', x, y)", "12,34,5,6,"},
      {"1|2|3\n", "x = fscanf(0, '%d'); fprintf('%d,', x)", "123,"},
  };
  for (const Case& c : kCases) {
    Reset();
    InstallHooks(1);
    in = {c.input, 0, true};
    out.clear();
    const std::string command = c.command;
    StatusCode st = EvaluateCommandLine(ctx, command.data(), static_cast<int32_t>(command.size()), true);
    if (st == kSuspended) st = RunInterpreter(ctx, 0);
    // Every pause suspends the command once; the stacks keep what was read.
    size_t suspensions = 0;
    while (st == kSuspended) {
      ++suspensions;
      in.paused = false;
      st = RunInterpreter(ctx, 0);
    }
    EXPECT_EQ(st, kOk) << c.command;
    const std::string input = c.input;
    EXPECT_EQ(suspensions, static_cast<size_t>(std::count(input.begin(), input.end(), '|'))) << c.command;
    EXPECT_EQ(out, c.want) << c.command;
  }
}

// Short of room, fscanf keeps the line it read above its inputs and counts
// nothing that running it again would do twice; the machine grows the block
// and runs it again, which scans the same line whole and leaves the next
// line to the next read.
TEST_F(TextIo, AScanShortOfRoomKeepsItsLineForTheRepeat) {
  struct Case {
    const char* what;
    int64_t freeCells;  // after the format
  };
  const Case kCases[] = {{"the values do not fit", 16}, {"the line does not fit", 6}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Reset();
    InstallHooks(1);
    in = {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\nnext\n", 0, false};
    // The data space filled to leave the case's free cells above the format.
    const int64_t free = FreeDataCells(ctx);
    ASSERT_EQ(PushStringFromBytes(ctx, -1, "%d"), kOk);
    const int64_t format = free - FreeDataCells(ctx);
    ASSERT_EQ(PushRealScalar(ctx, 0), kOk);
    const int64_t header = free - format - FreeDataCells(ctx) - 1;
    PopValue(ctx);
    PopValue(ctx);
    double* re = nullptr;
    ASSERT_EQ(PushDoubleMatrix(ctx, 1, static_cast<int32_t>(free - format - header - c.freeCells), &re, nullptr), kOk);
    ASSERT_EQ(PushStringFromBytes(ctx, -1, "%d"), kOk);
    ASSERT_EQ(FreeDataCells(ctx), c.freeCells);
    const int32_t descLength = ctx->descLength;

    const int16_t ins[] = {static_cast<int16_t>(Op::Fscanf), 1, 1};
    int repeats = 0;
    StatusCode st = kOk;
    for (;;) {
      const uint64_t effects = ctx->sideEffects;
      st = FscanfOpcode(ctx, ins);
      if (!IsGrowableRoomCode(st) || ++repeats > 40) break;
      EXPECT_EQ(ctx->sideEffects, effects);
      MoveEngineBlock(block, ctx, block.size() * 3 / 2, st);
    }
    ASSERT_EQ(st, kOk);
    EXPECT_GT(repeats, 0);
    EXPECT_EQ(ctx->descLength, descLength) << "the values in the format's place";
    NumericView v;
    ASSERT_TRUE(ReadNumeric(ctx, 0, &v));
    std::vector<double> values;
    for (int64_t k = 0; k < v.count; ++k) values.push_back(RealElement(v, k));
    std::vector<double> want(20);
    for (int k = 0; k < 20; ++k) want[k] = k + 1;
    EXPECT_EQ(values, want);
    EXPECT_EQ(in.text.substr(in.at), "next\n");
  }
}

}  // namespace
