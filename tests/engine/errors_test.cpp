// Raising errors: message templates and their placeholders, the stored text
// with its location, identifiers, printing, and the error, warning, rethrow,
// lasterr and lasterror builtins.
#include "engine/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/registry.h"
#include "tests/engine/stack_fixture.h"

namespace {

// Fixture for the error tests: each test gets a fresh StackFixture context whose output on
// descriptor 2 is collected and which has the engine message tables installed.
class Errors : public StackFixture {
 protected:
  void SetUp() override {
    StackFixture::SetUp();
    // Whatever the engine writes to descriptor 2 is appended to written, so the printing and
    // warning tests can compare whole lines including their newlines.
    CaptureDescriptor(2, &written);
    // The templates and table messages the cases expect come from these tables; an ASSERT here
    // stops the test before any case runs against an empty table.
    ASSERT_EQ(InstallNativeLibrary(ctx, kEngineMessageTables, false), kOk);
  }

  std::string Current() { return CurrentErrorText(); }
  // Reads the last error's text for a code into a 512-byte buffer and checks that the reported
  // length equals the NUL-terminated length, so every caller also tests the length output.
  std::string LastText(StatusCode code, bool raise) {
    char buffer[512];
    int64_t length = 0;
    GetLastErrorText(ctx, code, raise, buffer, sizeof buffer, &length);
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(buffer));
    return buffer;
  }

  // A function "fun" of library "lib" running at a line, as a frame would
  // show it: store entries 1 (the library) and 2 (the function).
  void RunningIn(int32_t line, bool privateFunction = false) {
    SymbolId lib = 0, fun = 0;
    ASSERT_EQ(InternSymbol(ctx, "lib", 3, 32, &lib), kOk);
    ASSERT_EQ(InternSymbol(ctx, "fun", 3, 32, &fun), kOk);
    // Entry 1 names the library in its second word; entry 2 names the function in its first word
    // and holds 1 in the low bits of its second, and that word's top bit, set for privateFunction,
    // shows as a leading dot before the function name in the location text.
    const int32_t library[] = {0, lib, 0, 0};
    const int32_t function[] = {fun, 1 | (privateFunction ? int32_t(0x80000000u) : 0), 0, 0};
    std::memcpy(FunctionEntryWords(ctx, 1), library, sizeof library);
    std::memcpy(FunctionEntryWords(ctx, 2), function, sizeof function);
    ctx->entriesInUse = 3;
    // A frame at the bottom of the descriptor stack, entered from the host.
    std::vector<int32_t> frame(22, 0);
    frame[2] = -1;
    // Word 18 holds the running line and word 19 the function's store entry; LocationSuffix reads
    // them back as errorPosition and errorFunction.
    frame[18] = line;
    frame[19] = 2;
    std::memcpy(ctx->descBase, frame.data(), frame.size() * sizeof(int32_t));
    // The frame is the only one on the descriptor stack and the current one.
    ctx->descLength = 22;
    ctx->frameIndex = 0;
  }

  // All output to descriptor 2 since SetUp; tests that write twice clear it in between.
  std::string written;
};

TEST_F(Errors, TemplatesAndPlaceholders) {
  // A raise's inputs and result: k fills the number placeholder and t the text placeholder, with
  // -1 and null leaving each out, and want is the stored text expected.
  struct Case {
    StatusCode code;
    SymbolId symbol;
    int64_t k;
    const char* t;
    const char* want;
  };
  // Worked numbers: 65 is printable and shows as 'A', 7 shows as 0x07, and 300 as 0x12c (256 +
  // 44); k = 3 keeps "abc" of "abcdef" and k = 0 drops the name; "fun2(3)" is cut at its
  // parenthesis; an unknown code 9999 reads "Error 9999".
  const Case kCases[] = {
      {kUnrecognizedToken, 0, 7, nullptr, "Unrecognized token 0x07"},
      {kUnrecognizedToken, 0, 65, nullptr, "Unrecognized token 'A'"},
      {kUnrecognizedToken, 0, 0, nullptr, "Unrecognized token 0x00"},
      {kUnrecognizedToken, 0, 300, nullptr, "Unrecognized token 0x12c"},
      {kUnrecognizedToken, 0, -1, nullptr, "Unrecognized token "},
      {9999, 0, -1, nullptr, "Error 9999"},
      {kIndexOutOfRange, 0, 5, nullptr, "Index out of range (5) for variable "},
      {kIndexOutOfRange, 0, -1, nullptr, "Index out of range for variable "},
      {kUndefFun, 0, -1, "fun2(3)", "Undefined function 'fun2'"},
      {kUndefFun, 0, -1, nullptr, "Undefined function "},
      {kNameTooLong, 0, 3, "abcdef", "Name too long 'abc'"},
      {kNameTooLong, 0, 0, "abcdef", "Name too long "},
      {kUnboundedConstruct, 0, -1, "while", "Unbounded language construct 'while'"},
      {kDataStackFull, 0, -1, nullptr, "Data stack overflow"},  // a code without a detailed template
  };
  for (const Case& c : kCases) {
    // RaiseError returns the code it raised, and the same code is left in ctx->errorCode.
    EXPECT_EQ(RaiseError(ctx, c.code, -1, c.symbol, c.k, c.t), c.code);
    EXPECT_EQ(Current(), c.want) << c.code;
    EXPECT_EQ(ctx->errorCode, c.code);
  }
  // With no text, a symbol fills the name placeholder; symbol 0 leaves it out like a null text.
  SymbolId field = 0;
  ASSERT_EQ(InternSymbol(ctx, "weight", 6, 32, &field), kOk);
  (void)RaiseError(ctx, kUndefField, -1, field, -1, nullptr);
  EXPECT_EQ(Current(), "Undefined structure field 'weight'");
  (void)RaiseError(ctx, kUndefField, -1, 0, -1, nullptr);
  EXPECT_EQ(Current(), "Undefined structure field ");
}

TEST_F(Errors, LocationSuffix) {
  RunningIn(7);
  (void)RaiseError(ctx, kUndefFun, -1, 0, -1, "g");
  EXPECT_EQ(Current(), "Undefined function 'g' (lib/fun;7)");
  EXPECT_EQ(ctx->errorFunction, 2);
  EXPECT_EQ(ctx->errorPosition, 7);

  RunningIn(1);
  (void)RaiseError(ctx, kUndefFun, -1, 0, -1, "g");
  EXPECT_EQ(Current(), "Undefined function 'g'") << "no suffix on line 1";

  // An eight-digit line and a private function, which shows as ".fun" in the location.
  RunningIn(12345678, true);
  (void)RaiseError(ctx, kUndefFun, -1, 0, -1, "g");
  EXPECT_EQ(Current(), "Undefined function 'g' (lib/.fun;12345678)");
  // The record holds the whole text: the next heap block starts after its NUL.
  const int32_t record = ctx->currentErrorRecord;
  // The header cell before the record keeps the block's cell count under kHeapCountMask; the check
  // counts cells - 1 cells of 8 bytes as text room and needs it larger than the text, leaving
  // space for the NUL. The 42-character text here needs at least 6 such cells.
  const uint32_t cells = ctx->heapBase[record - 1].w[0] & kHeapCountMask;
  EXPECT_GT(int64_t{cells - 1} * 8, static_cast<int64_t>(Current().size()));

  // GetErrorLocationText returns the stored line and fills library/function and the failing
  // operation's name; passing null and 0 for the name buffer skips the name.
  char location[66], name[33];
  std::strcpy(ctx->failingName, "plus");
  EXPECT_EQ(GetErrorLocationText(ctx, location, sizeof location, name, sizeof name), 12345678);
  EXPECT_STREQ(location, "lib/.fun");
  EXPECT_STREQ(name, "plus");
  // An errorFunction of -2 gives "(inline)" in place of a library/function path.
  ctx->errorFunction = -2;
  GetErrorLocationText(ctx, location, sizeof location, nullptr, 0);
  EXPECT_STREQ(location, "(inline)");
}

TEST_F(Errors, TextsOfTheLastError) {
  // With nothing raised, asking with raise true gives an empty text.
  EXPECT_EQ(LastText(0, true), "");
  EXPECT_EQ(LastText(43, false), "Wrong type") << "without a stored error, the table's message";
  (void)RaiseError(ctx, kIndexOutOfRange, -1, 0, 4, nullptr);
  EXPECT_EQ(ctx->lastErrorRecord, -1);
  EXPECT_EQ(LastText(29, true), "Index out of range (4) for variable ");
  EXPECT_GT(ctx->lastErrorRecord, 0) << "raising made it the last error";
  EXPECT_EQ(ctx->currentErrorRecord, -1);
  // Once it is the last error, its text answers for any code asked for, with raise false or true.
  EXPECT_EQ(LastText(3, false), "Index out of range (4) for variable ");
  EXPECT_EQ(LastText(kUserError, true), "Index out of range (4) for variable ");

  // From the table, with the location and the failing operation.
  Reset();
  SetUp();
  RunningIn(9);
  // With the error cleared and only a code and location set, LastText builds the text from the
  // table message, the location suffix and the failing name in quotes.
  ASSERT_EQ(ClearError(ctx), kOk);
  SetErrorLocation(ctx, kWrongType, 0);
  std::strcpy(ctx->failingName, "plus");
  EXPECT_EQ(LastText(44, false), "Wrong type (lib/fun;9) 'plus'");
  // The service table's ClearError resets the code, sets errorFunction back to -1 and empties
  // failingName.
  GetServiceTable(ctx)->ClearError(ctx);
  EXPECT_EQ(ctx->errorCode, 0);
  EXPECT_EQ(ctx->errorFunction, -1);
  EXPECT_EQ(ctx->failingName[0], 0);
}

TEST_F(Errors, Identifiers) {
  // The lookup needs the whole identifier to match a table entry, so a bare prefix, a shortened
  // name or another prefix all give 0.
  EXPECT_EQ(FindErrorCodeByIdentifier(ctx, "RVO:", 4), 0);
  EXPECT_EQ(FindErrorCodeByIdentifier(ctx, "RVO:wrongType", 13), kWrongTypeInternal);
  EXPECT_EQ(FindErrorCodeByIdentifier(ctx, "RVO:wrongTyp", 12), 0);
  EXPECT_EQ(FindErrorCodeByIdentifier(ctx, "XYZ:wrongType", 13), 0);
  EXPECT_EQ(FindErrorCodeByIdentifier(ctx, "RVO:plotOverflow", 16), kPlotOverflow) << "the second table";

  // PushErrorIdentifier pushes a code's identifier as a string; code 0 and a code with no
  // identifier push an empty string.
  ASSERT_EQ(PushErrorIdentifier(ctx, kIndexOutOfRange), kOk);
  EXPECT_EQ(TopString(), "RVO:indexOutOfRange");
  ASSERT_EQ(PushErrorIdentifier(ctx, 0), kOk);
  EXPECT_EQ(TopString(), "");
  ASSERT_EQ(PushErrorIdentifier(ctx, 4321), kOk);
  EXPECT_EQ(TopString(), "");
  // An identifier that is in no table raises a negative code, and pushing the identifier for that
  // code gives the text back, so the negative code names it.
  auto raise = GetServiceTable(ctx)->RaiseErrorWithIdentifier;
  const StatusCode user = raise(ctx, "my:id", -1, "boom", -1);
  EXPECT_LT(user, 0);
  EXPECT_EQ(Current(), "boom");
  ASSERT_EQ(PushErrorIdentifier(ctx, user), kOk);
  EXPECT_EQ(TopString(), "my:id");
  // A known identifier raises its own code; with neither identifier nor message the raise falls
  // back to kUserError.
  EXPECT_EQ(RaiseErrorWithIdentifier(ctx, "RVO:badSize", -1, nullptr, 0), kBadSize);
  EXPECT_EQ(RaiseErrorWithIdentifier(ctx, nullptr, 0, nullptr, 0), kUserError);
}

TEST_F(Errors, PrintingWritesWholeTexts) {
  (void)RaiseError(ctx, kDataStackFull, -1, 0, -1, nullptr);
  // Printing with true writes the text and a newline to descriptor 2, and lastErrorRecord shows it
  // has become the last error.
  ASSERT_EQ(PrintError(ctx, kDataStackFull, true), kOk);
  EXPECT_EQ(written, "Data stack overflow\n");
  EXPECT_GT(ctx->lastErrorRecord, 0);

  written.clear();
  // A 300-character user message checks that printing and the stored last error keep the whole
  // text.
  const std::string longText(300, 'x');
  ASSERT_EQ(StoreLastErrorMessage(ctx, kUserError, longText.c_str(), -1, false, nullptr), kOk);
  ASSERT_EQ(PrintError(ctx, kUserError, true), kOk);
  EXPECT_EQ(written, longText + "\n");
  char buffer[512];
  GetLastErrorText(ctx, kUserError, false, buffer, sizeof buffer, nullptr);
  EXPECT_EQ(std::string(buffer), longText) << "stored whole as the last error";
}

// However little of the data stack is free, a raised text is whole, also one
// longer than the buffer it is first composed in; lasterr short of room for
// the whole text asks for room and leaves the stack as it came.
TEST_F(Errors, TextsAreNeverCutToTheFreeRoom) {
  const std::string longName(600, 'n');
  // Free data-stack room from none to 8 units, each pass from a fresh context; the raises below
  // must not depend on it.
  for (int64_t free : {0, 1, 2, 4, 8}) {
    SCOPED_TRACE(free);
    Reset();
    SetUp();
    // FillData leaves only free units of the data stack unused.
    FillData(free);
    EXPECT_EQ(RaiseError(ctx, kIncorrectNargin, -1, 0, 6, "max"), kIncorrectNargin);
    EXPECT_EQ(Current(), "Wrong number of input arguments (6) for function 'max'");
    EXPECT_EQ(RaiseError(ctx, kNameTooLong, -1, 0, 600, longName.c_str()), kNameTooLong);
    EXPECT_EQ(Current(), "Name too long '" + longName + "'");

    (void)RaiseError(ctx, kUndefFun, -1, 0, -1, "funct");
    MoveErrorToLastError(ctx);
    ctx->errorCode = kUndefFun;
    // Both one and two outputs must fail with kDataStackFull and leave the descriptor stack length
    // and dataTop as they came.
    for (int nargout : {1, 2}) {
      int32_t length = 0;
      ASSERT_EQ(GetDescriptorStackLength(ctx, &length), kOk);
      const int32_t top = ctx->dataTop;
      EXPECT_EQ(LastErrorBuiltin(ctx, nargout, false), kDataStackFull) << nargout;
      int32_t after = 0;
      ASSERT_EQ(GetDescriptorStackLength(ctx, &after), kOk);
      EXPECT_EQ(after, length);
      EXPECT_EQ(ctx->dataTop, top);
      if (nargout == 1) {
        // The room asked is at least 2 × 27 = 54, where 27 is the 26 characters of "Undefined
        // function 'funct'" plus one.
        EXPECT_GE(ctx->roomAsked, 2 * 27);
      }
    }
  }
  // With the room asked for, the text whole.
  Reset();
  SetUp();
  (void)RaiseError(ctx, kUndefFun, -1, 0, -1, "funct");
  MoveErrorToLastError(ctx);
  ctx->errorCode = kUndefFun;
  ASSERT_EQ(LastErrorBuiltin(ctx, 1, false), kOk);
  EXPECT_EQ(TopString(), "Undefined function 'funct'");
}

// A heap too full for a new text gives the older last error's room to it:
// lasterr never goes on showing the error before.
TEST_F(Errors, ANewTextTakesTheRoomOfTheLastOne) {
  (void)RaiseError(ctx, kIndexOutOfRange, -1, 0, 4, nullptr);
  // The older error becomes the last one before every heap block is taken.
  MoveErrorToLastError(ctx);
  int32_t index = 0;
  while (AllocateHeapBlock(ctx, 1, &index) == kOk) continue;
  // No heap block is left, yet the raise succeeds by taking the older last error's room:
  // lastErrorRecord becomes -1 and LastText with raise true then reports the new text.
  EXPECT_EQ(RaiseError(ctx, kUndefFun, -1, 0, -1, "funct"), kUndefFun);
  EXPECT_EQ(Current(), "Undefined function 'funct'");
  EXPECT_EQ(ctx->lastErrorRecord, -1);
  EXPECT_EQ(LastText(kUndefFun, true), "Undefined function 'funct'");
}

TEST_F(Errors, AMessageWithoutHeapRoomFailsTheRaise) {
  // Every heap cell in use: no error record fits.
  int32_t index = 0;
  while (AllocateHeapBlock(ctx, 1, &index) == kOk) continue;
  // With no last error to give up its room, a raise with a message returns kHeapFull instead of
  // its own code.
  EXPECT_EQ(RaiseErrorWithIdentifier(ctx, "RVO:badSize", -1, "too big", -1), kHeapFull);
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "RVO:badSize"), kOk);
  EXPECT_EQ(ErrorBuiltin(ctx, 1, false), kHeapFull) << "an identifier alone";
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "RVO:badSize"), kOk);
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "too big"), kOk);
  EXPECT_EQ(ErrorBuiltin(ctx, 2, false), kHeapFull) << "an identifier and a message";
  // The machine's own errors too: grown for, their name or number is never lost.
  EXPECT_EQ(RaiseError(ctx, kUndefFunOrVar, -1, 0, -1, "undefinedthing"), kHeapFull);
  EXPECT_EQ(RaiseErrorNamingText(ctx, kUndefFun, -1, "dbstatus"), kHeapFull);
  EXPECT_EQ(RaiseError(ctx, kIndexOutOfRange, -1, 0, 4, nullptr), kHeapFull);
  const std::string longName(600, 'n');
  EXPECT_EQ(RaiseError(ctx, kNameTooLong, -1, 0, 600, longName.c_str()), kHeapFull) << "a text longer than its buffer";
}

TEST_F(Errors, ARaiseWithoutHeapRoomNeverAnswersWithTheOlderError) {
  // An older error is the last one, then every heap cell is taken: the newer
  // error's record takes the older one's room, or neither stays.
  struct Case {
    const char* older;
    StatusCode code;
    const char* newer;  // its text when it fits the older one's room, else null: the raise asks for room
  };
  // The 200-character older record has room for the 33-character new text, while "old" with 3
  // characters does not, so only the second case raises its own code.
  const std::string longer(200, 'x');
  const Case kCases[] = {{"old", kIndexOutOfRange, nullptr},
                         {longer.c_str(), kIndexOutOfRange, "Index out of range (4) for variable "}};
  for (const Case& c : kCases) {
    Reset();
    SetUp();
    ASSERT_EQ(StoreLastErrorMessage(ctx, kUserError, c.older, -1, false, nullptr), kOk);
    MoveErrorToLastError(ctx);
    int32_t index = 0;
    while (AllocateHeapBlock(ctx, 1, &index) == kOk) continue;
    // The raise keeps its own code only when the new text fits the older record; otherwise it
    // answers kHeapFull.
    EXPECT_EQ(RaiseError(ctx, kIndexOutOfRange, -1, 0, 4, nullptr), c.newer != nullptr ? kIndexOutOfRange : kHeapFull);
    // In both cases the older text must not come back, neither through raise true nor through
    // lasterr with raise false.
    const std::string text = LastText(c.code, true);
    EXPECT_EQ(text.find(c.older), std::string::npos) << c.older;
    if (c.newer != nullptr) {
      EXPECT_EQ(text, c.newer);
    }
    EXPECT_EQ(LastText(c.code, false).find(c.older), std::string::npos) << "lasterr";
  }
}

TEST_F(Errors, ErrorAndWarningBuiltins) {
  struct Case {
    std::vector<const char*> args;
    bool warning;
    const char* message;  // stored or written; null: nothing
  };
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "RVO:badSize"), kOk);
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "too big"), kOk);
  // An identifier then a message: the identifier's code is raised, the message stored, and both
  // arguments popped.
  EXPECT_EQ(ErrorBuiltin(ctx, 2, false), kBadSize);
  EXPECT_EQ(Current(), "too big");
  EXPECT_EQ(ctx->descLength, 0) << "the arguments are gone";

  ASSERT_EQ(PushStringFromBytes(ctx, -1, "abc"), kOk);
  // A single string that is taken as the message raises kUserError.
  EXPECT_EQ(ErrorBuiltin(ctx, 1, false), kUserError);
  EXPECT_EQ(Current(), "abc");

  ASSERT_EQ(PushStringFromBytes(ctx, -1, ""), kOk);
  EXPECT_EQ(ErrorBuiltin(ctx, 1, false), kOk) << "an empty message raises nothing";

  ASSERT_EQ(PushStringFromBytes(ctx, -1, "my:id"), kOk);
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "abc"), kOk);
  // An identifier in no table gives a negative code equal to the symbol found for its text.
  const StatusCode user = ErrorBuiltin(ctx, 2, false);
  EXPECT_LT(user, 0);
  EXPECT_EQ(user, FindSymbol(ctx, "my:id", 5));
  MoveErrorToLastError(ctx);                       // as reporting or catching it does
  // With true the builtin answers like lasterror: one struct whose identifier and message fields
  // hold the last error.
  ASSERT_EQ(LastErrorBuiltin(ctx, 1, true), kOk);  // lasterror
  // Pushes a field of the value at descriptor 0, the struct just pushed.
  ASSERT_EQ(PushStructField(ctx, 0, "identifier", 10), kOk);
  EXPECT_EQ(TopString(), "my:id");
  PopValue(ctx);
  ASSERT_EQ(PushStructField(ctx, 0, "message", 7), kOk);
  EXPECT_EQ(TopString(), "abc");
  // Emptying both stacks by hand drops the struct and its fields before the next cases.
  ctx->descLength = 0;
  ctx->dataTop = 0;

  // An identifier alone stores an empty message, never the previous text.
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "other:id"), kOk);
  EXPECT_LT(ErrorBuiltin(ctx, 1, false), 0);
  EXPECT_EQ(Current(), "");

  ASSERT_EQ(PushStringFromBytes(ctx, -1, "careful"), kOk);
  // With true the builtin warns: it writes the message and a newline to descriptor 2 and returns
  // kOk, also when an identifier comes first.
  EXPECT_EQ(ErrorBuiltin(ctx, 1, true), kOk);
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "my:id"), kOk);
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "again"), kOk);
  EXPECT_EQ(ErrorBuiltin(ctx, 2, true), kOk);
  EXPECT_EQ(written, "careful\nagain\n");
  EXPECT_EQ(ctx->descLength, 0);

  // Messages are formatted as sprintf formats, a lone format too; a value
  // the format cannot take cuts the text there but the error is still raised.
  struct MessageCase {
    const char* format;
    bool withList;
    const char* want;
  };
  // Worked with the value 3: "x=%d" gives "x=3", "%%" one percent sign, "a%db%dc" has no value for
  // its second %d and stops at "a3b", and the empty list after 3 cuts "[%d] [%d]" at its second
  // conversion.
  const MessageCase kMessages[] = {
      {"x=%d", false, "x=3"}, {"100%%", false, "100%"}, {"a%db%dc", false, "a3b"}, {"[%d] [%d]", true, "[3] ["}};
  for (const MessageCase& c : kMessages) {
    ASSERT_EQ(PushStringFromBytes(ctx, -1, c.format), kOk);
    // Arguments are the format, the scalar 3 and, for withList, an empty list made from zero
    // values, so n counts them all.
    ASSERT_EQ(PushRealScalar(ctx, 3), kOk);
    int n = 2;
    if (c.withList) {
      ASSERT_EQ(MakeListFromValues(ctx, 0, false, "", 0), kOk);
      ++n;
    }
    EXPECT_EQ(ErrorBuiltin(ctx, n, false), kUserError) << c.format;
    EXPECT_EQ(Current(), c.want) << c.format;
    EXPECT_EQ(ctx->descLength, 0) << c.format;
  }
}

TEST_F(Errors, Rethrow) {
  // An empty list has no identifier field, so rethrow answers kUndefField.
  ASSERT_EQ(MakeListFromValues(ctx, 0, false, "", 0), kOk);
  EXPECT_EQ(RethrowBuiltin(ctx), kUndefField);

  ctx->descLength = 0;
  ctx->dataTop = 0;
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "RVO:wrongType"), kOk);
  // The struct passed to rethrow carries identifier and message fields; rethrow raises the
  // identifier's code with that message and pops its argument.
  ASSERT_EQ(MakeListFromValues(ctx, 1, false, "identifier", 10), kOk);
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "not that"), kOk);
  ASSERT_EQ(MakeListFromValues(ctx, 1, true, "message", 7), kOk);
  EXPECT_EQ(RethrowBuiltin(ctx), kWrongTypeInternal);
  EXPECT_EQ(Current(), "not that");
  EXPECT_EQ(ctx->descLength, 0);
}

TEST_F(Errors, Lasterr) {
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "RVO:badSize"), kOk);
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "too big"), kOk);
  ASSERT_EQ(ErrorBuiltin(ctx, 2, false), kBadSize);
  (void)PrintError(ctx, kBadSize, true);
  // The two outputs come with the first on top: the message, then the identifier beneath it.
  ASSERT_EQ(LastErrorBuiltin(ctx, 2, false), kOk);
  EXPECT_EQ(TopString(), "too big") << "the message is the first output";
  PopValue(ctx);
  EXPECT_EQ(TopString(), "RVO:badSize");
}

}  // namespace
