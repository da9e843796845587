// Option sets: default structures with hidden options left out, name/value
// pairs replacing and appending fields, every default type, the readers with
// their defaults, and the errors, which leave the arguments as they were.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/evaluate.h"
#include "engine/heap.h"
#include "engine/vm.h"
#include "tests/engine/stack_fixture.h"

namespace {

// Each table ends with a record of type kOptionEnd whose name is empty. The third field marks a
// hidden option, and the fourth holds the default's numbers. Display is a logical with no numbers,
// so it defaults to false; the three empty-type options default to [].
const OptionDefaultRecord kOptim[] = {
    {"Display", kOptionLogical, 0, {}},
    {"MaxFunEvals", kOptionEmpty, 0, {}},
    {"MaxIter", kOptionEmpty, 0, {}},
    {"TolX", kOptionEmpty, 0, {}},
    {"", kOptionEnd, 0, {}},
};

// Running is the only hidden record here, so a call without arguments builds three fields, not
// four. Priority and StackSize are real defaults taken straight from their numbers.
const OptionDefaultRecord kThread[] = {
    {"Priority", kOptionReal, 0, {{3}}},      {"Running", kOptionLogical, 1, {{1}}},
    {"Sandbox", kOptionLogical, 0, {{0.75}}},  // integer part 0: false
    {"StackSize", kOptionReal, 0, {{4096}}},  {"", kOptionEnd, 0, {}},
};

// Prompt and Title default to an empty string, and the hidden Format is left out of default
// structures.
const OptionDefaultRecord kDialog[] = {
    {"NPrec", kOptionReal, 0, {{6}}},
    {"Prompt", kOptionEmptyString, 0, {}},
    {"Title", kOptionEmptyString, 0, {}},
    {"Format", kOptionEmptyString, 1, {}},
    {"", kOptionEnd, 0, {}},
};

// The service calls below act on the stack the fixture owns. Every case runs from Reset, so
// results and descriptor counts start from the same base.
class OptionsTest : public StackFixture {
 public:
  // The cases' push functions reach these through a pointer to the fixture.
  using StackFixture::ctx;
  using StackFixture::PushRow;

  // Calls through the ServiceTable, as natives and extensions do.
  [[nodiscard]] StatusCode Apply(int nargin, const OptionDefaultRecord* table) {
    // nargin counts the values on top of the stack. The tests expect the same descriptor count
    // after every successful call, whatever nargin was, so the arguments are replaced by the one
    // structure.
    return GetServiceTable(ctx)->ApplyOptionSet(ctx, nargin, table);
  }
  // Reads option name from the value at position (0 is the top). The tests expect x to be the
  // field, the table's default or def, and the stack to be left unchanged.
  [[nodiscard]] StatusCode Real(int position, const char* name, const OptionDefaultRecord* table, double def,
                                double* x) {
    return GetServiceTable(ctx)->GetRealOption(ctx, position, name, table, def, x);
  }
  // Same path as Real, but the result is a truth value. The tests below show that NaN and zero
  // give false.
  [[nodiscard]] StatusCode Boolean(int position, const char* name, const OptionDefaultRecord* table, bool def,
                                   bool* b) {
    return GetServiceTable(ctx)->GetBooleanOption(ctx, position, name, table, def, b);
  }

  // Passes -1 as the length, as the tests do wherever they give a whole literal rather than a
  // counted one.
  void PushName(const std::string& s) { ASSERT_EQ(PushStringFromBytes(ctx, -1, s.c_str()), kOk); }

  // A structure of the given (name, scalar) fields.
  void PushStruct(const std::vector<std::pair<std::string, double>>& fields) {
    // Starts an empty structure. Each field is then added by pushing its value and folding it into
    // the structure below under the given name.
    ASSERT_EQ(PushValue(ctx, kComposite, 0, kStruct, Room::kStrict, nullptr), kOk);
    for (const auto& [name, v] : fields) {
      ASSERT_EQ(PushRealScalar(ctx, v), kOk);
      ASSERT_EQ(MakeListFromValues(ctx, 1, true, name.data(), static_cast<int>(name.size())), kOk);
    }
  }

  // Field indices start at 1, and the first index that GetStructFieldName refuses ends the list. A
  // structure without fields therefore gives an empty vector.
  std::vector<std::string> FieldNames(int position = 0) {
    std::vector<std::string> names;
    for (int32_t k = 1;; ++k) {
      const char* text = nullptr;
      int length = 0;
      if (GetStructFieldName(ctx, position, k, &text, &length) != kOk) break;
      names.emplace_back(text, length);
    }
    return names;
  }

  // The field's value, pushed on top for inspection.
  ValueDescriptor PushField(const char* name, int position = 0) {
    // Top() is returned even when the push failed, so the caller's own check still runs and the
    // failure is labelled with the field name.
    EXPECT_EQ(PushStructField(ctx, position, name, static_cast<int>(std::strlen(name))), kOk) << name;
    return Top();
  }

  // Gives NaN unless the field holds exactly one element, so a row or [] never equals an expected
  // number. The pop restores the stack for the next read.
  double FieldScalar(const char* name) {
    PushField(name);
    NumericView v;
    EXPECT_TRUE(ReadNumeric(ctx, 0, &v));
    const double x = v.count == 1 ? RealElement(v, 0) : NAN;
    PopValue(ctx);
    return x;
  }

  // Only a one-element boxed logical array passes. Its first byte is taken as the truth value,
  // nonzero meaning true.
  bool TopIsLogical(bool want) {
    const ValueDescriptor d = Top();
    if (d.kind != kBoxed || d.extra != kLogicalArray) return false;
    const ArrayView a = ReadArray(TopData(ctx));
    return a.count == 1 && (*reinterpret_cast<const uint8_t*>(a.data) != 0) == want;
  }
};

// With no arguments, every non-hidden record becomes a field in table order.
TEST_F(OptionsTest, NoArgumentsGiveTheVisibleDefaultsInTableOrder) {
  ASSERT_EQ(Apply(0, kOptim), kOk);
  EXPECT_EQ(ctx->descLength, 3);
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Display", "MaxFunEvals", "MaxIter", "TolX"}));
  PushField("Display");
  EXPECT_TRUE(TopIsLogical(false));
  PopValue(ctx);
  for (const char* name : {"MaxFunEvals", "MaxIter", "TolX"}) {
    const ValueDescriptor d = PushField(name);
    // Kind 0 with no cells is how [] appears, matching the Empty case in the default-type test.
    EXPECT_TRUE(d.kind == 0 && d.cells == 0) << name;
    PopValue(ctx);
  }

  Reset();
  ASSERT_EQ(Apply(0, kThread), kOk);
  // Running is hidden, so it is absent, while Sandbox is present as false.
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Priority", "Sandbox", "StackSize"}));
  EXPECT_EQ(FieldScalar("Priority"), 3);
  EXPECT_EQ(FieldScalar("Sandbox"), 0);
  EXPECT_EQ(FieldScalar("StackSize"), 4096);
}

// Pairs are applied over the defaults: a known name replaces its field, and a hidden name is
// appended.
TEST_F(OptionsTest, PairsReplaceKnownFieldsAndAppendTheRest) {
  // A hidden option may be set; it then joins the structure at its end.
  PushName("Priority");
  ASSERT_EQ(PushRealScalar(ctx, 5), kOk);
  PushName("Running");
  ASSERT_EQ(PushLogicalScalar(ctx, 0), kOk);
  ASSERT_EQ(Apply(4, kThread), kOk);
  // Four arguments in, one structure out, so the count matches the no-argument case.
  EXPECT_EQ(ctx->descLength, 3);
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Priority", "Sandbox", "StackSize", "Running"}));
  EXPECT_EQ(FieldScalar("Priority"), 5);
  EXPECT_EQ(FieldScalar("Running"), 0);

  // The same option twice: the last value stays.
  Reset();
  PushName("TolX");
  // A three-element row first, then a scalar: the field count stays four, so the second pair
  // replaced the first rather than adding a field.
  PushRow({1, 2, 3});
  PushName("TolX");
  ASSERT_EQ(PushRealScalar(ctx, 0.5), kOk);
  ASSERT_EQ(Apply(4, kOptim), kOk);
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Display", "MaxFunEvals", "MaxIter", "TolX"}));
  EXPECT_EQ(FieldScalar("TolX"), 0.5);
}

// A given structure keeps its fields (known or not) in their order; a field
// replaced by a value of another size moves the later ones.
TEST_F(OptionsTest, GivenStructureIsUpdatedInPlace) {
  // Captureless lambdas convert to plain function pointers. They reach the fixture through t,
  // which is why ctx and PushRow are made public.
  struct Case {
    const char* label;
    void (*push)(OptionsTest*);
  };
  const Case kCases[] = {
      {"scalar", [](OptionsTest* t) { ASSERT_EQ(PushRealScalar(t->ctx, 9), kOk); }},
      {"longer row",
       [](OptionsTest* t) {
         t->PushRow({9, 8, 7, 6, 5, 4, 3, 2});
       }},
      {"empty", [](OptionsTest* t) { ASSERT_EQ(PushEmptyMatrix(t->ctx), kOk); }},
      {"string", [](OptionsTest* t) { ASSERT_EQ(PushStringFromBytes(t->ctx, -1, "nine"), kOk); }},
      {"structure",
       [](OptionsTest* t) {
         t->PushStruct({{"a", 1}, {"b", 2}});
       }},
  };
  for (const Case& c : kCases) {
    Reset();
    // An odd argument count makes the first argument the structure to update. Its fields unknown
    // to kOptim must survive in place.
    PushStruct({{"before", 1}, {"TolX", 2}, {"after", 3}});
    PushName("TolX");
    c.push(this);
    // The descriptor of the replacement value, compared with what lands in the field.
    const ValueDescriptor want = Top();
    PushName("MaxIter");
    ASSERT_EQ(PushRealScalar(ctx, 7), kOk);
    ASSERT_EQ(Apply(5, kOptim), kOk) << c.label;
    EXPECT_EQ(ctx->descLength, 3) << c.label;
    EXPECT_EQ(FieldNames(), (std::vector<std::string>{"before", "TolX", "after", "MaxIter"})) << c.label;
    EXPECT_EQ(FieldScalar("before"), 1) << c.label;
    EXPECT_EQ(FieldScalar("after"), 3) << c.label;
    EXPECT_EQ(FieldScalar("MaxIter"), 7) << c.label;
    const ValueDescriptor got = PushField("TolX");
    // For the eight-element row, TolX grows from one cell to eight. The following field has to
    // move, and the check after the pop confirms that no cells are left over at the end.
    EXPECT_TRUE(got.kind == want.kind && got.cells == want.cells && got.extra == want.extra) << c.label;
    PopValue(ctx);
    // The structure's cells end exactly at the data top.
    EXPECT_EQ(TopData(ctx) + Top().cells, ctx->dataBase + ctx->dataTop) << c.label;
  }
}

// Take records the stack before each call. On any error it must compare equal afterwards, so no
// partial update survives.
TEST_F(OptionsTest, BadArgumentsLeaveTheStackUnchanged) {
  struct Case {
    const char* label;
    int nargin;
    void (*push)(OptionsTest*);
    StatusCode want;
  };
  // Name matching is exact: a different case, a missing letter or a trailing blank all give
  // kUnknownOpt. In the second-pair case the valid first pair must not be applied either.
  const Case kCases[] = {
      {"first of odd not a structure", 3,
       [](OptionsTest* t) {
         t->PushRow({1});
         t->PushName("TolX");
         ASSERT_EQ(PushRealScalar(t->ctx, 1), kOk);
       },
       kWrongTypeInternal},
      {"unknown name", 2,
       [](OptionsTest* t) {
         t->PushName("Tol");
         ASSERT_EQ(PushRealScalar(t->ctx, 1), kOk);
       },
       kUnknownOpt},
      {"name differs in case", 2,
       [](OptionsTest* t) {
         t->PushName("tolx");
         ASSERT_EQ(PushRealScalar(t->ctx, 1), kOk);
       },
       kUnknownOpt},
      {"name longer than any", 2,
       [](OptionsTest* t) {
         t->PushName("TolXTolXTolXTolXTolX");
         ASSERT_EQ(PushRealScalar(t->ctx, 1), kOk);
       },
       kUnknownOpt},
      {"name not text", 2,
       [](OptionsTest* t) {
         ASSERT_EQ(PushRealScalar(t->ctx, 1), kOk);
         ASSERT_EQ(PushRealScalar(t->ctx, 1), kOk);
       },
       kWrongTypeInternal},
      {"second pair unknown", 4,
       [](OptionsTest* t) {
         t->PushName("TolX");
         ASSERT_EQ(PushRealScalar(t->ctx, 1), kOk);
         t->PushName("Nope");
         ASSERT_EQ(PushRealScalar(t->ctx, 1), kOk);
       },
       kUnknownOpt},
      {"unknown name after a structure", 3,
       [](OptionsTest* t) {
         t->PushStruct({{"TolX", 1}});
         t->PushName("Display ");
         ASSERT_EQ(PushRealScalar(t->ctx, 1), kOk);
       },
       kUnknownOpt},
  };
  for (const Case& c : kCases) {
    Reset();
    c.push(this);
    const Snapshot before = Take();
    EXPECT_EQ(Apply(c.nargin, kOptim), c.want) << c.label;
    EXPECT_TRUE(Take() == before) << c.label;
  }
}

// Without room the operation fails with 3 and changes nothing, so that the
// host can grow the block and repeat it; given room it succeeds.
TEST_F(OptionsTest, FullDataStackFailsCleanlyUntilThereIsRoom) {
  // Runs once with the arguments alone and once with a structure placed before them.
  for (const bool given : {false, true}) {
    auto pushArgs = [&] {
      if (given) PushStruct({{"TolX", 1}, {"other", 2}});
      PushName("TolX");
      PushRow({1, 2, 3, 4, 5});
      PushName("Display");
      ASSERT_EQ(PushLogicalScalar(ctx, 1), kOk);
    };
    const int64_t free = FreeDataCells(ctx);
    pushArgs();
    // The cells the arguments occupy, measured as the drop in free cells.
    const int64_t argCells = free - FreeDataCells(ctx);

    int failures = 0;
    bool done = false;
    // From 1: the last argument's own push keeps a cell spare.
    for (int64_t room = 1; room < 100 && !done; ++room) {
      Reset();
      // Filling room plus argCells means exactly room cells remain once the arguments are pushed
      // again, which the next assertion checks.
      FillData(room + argCells);
      pushArgs();
      ASSERT_EQ(FreeDataCells(ctx), room);
      const Snapshot before = Take();
      const StatusCode st = Apply(given ? 5 : 4, kOptim);
      if (st == kOk) {
        done = true;
        // Without a structure all four kOptim fields exist. With one, the result is TolX and other
        // plus the appended Display, which is three.
        EXPECT_EQ(FieldNames().size(), given ? 3u : 4u);
        PushField("TolX");
        // The five-element row replaced TolX, so its field holds five cells.
        EXPECT_EQ(Top().cells, 5);
        break;
      }
      ++failures;
      EXPECT_EQ(st, kDataStackFull) << room;
      EXPECT_TRUE(Take() == before) << room;
    }
    EXPECT_TRUE(done) << given;
    // More than ten refusals show the operation needs more than ten spare cells. The loop
    // therefore exercised several failing sizes before the first success.
    EXPECT_GT(failures, 10) << given;
    Reset();
  }
}

TEST_F(OptionsTest, EveryDefaultTypePushesItsValue) {
  const char* kText = "text";
  // Logical defaults keep the integer part: -1.5 gives true and 0.5 gives false. Character codes
  // are truncated, so 65.9 gives "A". The Chars types are consecutive codes from kOptionChars1,
  // and type 14 is one the engine refuses.
  const OptionDefaultRecord kAll[] = {
      {"Real", kOptionReal, 0, {{2.5}}},
      {"Row2", kOptionRow2, 0, {{1, 2}}},
      {"Row3", kOptionRow3, 0, {{1, 2, 3}}},
      {"Row4", kOptionRow4, 0, {{1, 2, 3, 4}}},
      {"LogicalTrue", kOptionLogical, 0, {{-1.5}}},
      {"LogicalFalse", kOptionLogical, 0, {{0.5}}},
      {"Empty", kOptionEmpty, 0, {}},
      {"List", kOptionEmptyList, 0, {}},
      {"String", kOptionEmptyString, 0, {}},
      {"Chars1", kOptionChars1, 0, {{65.9}}},
      {"Chars2", kOptionChars1 + 1, 0, {{66, 67 + 256}}},  // codes are truncated to bytes
      {"Chars3", kOptionChars1 + 2, 0, {{68, 69, 70}}},
      {"Chars4", kOptionChars4, 0, {{71, 72, 73, 74}}},
      {"Text", kOptionText, 0, {.text = kText}},
      {"NullText", kOptionText, 0, {.text = nullptr}},
      {"Unknown", 14, 0, {}},
      {"", kOptionEnd, 0, {}},
  };
  struct Case {
    const char* name;
    // A cells value of -1 skips the size check, which is used for character arrays whose cell
    // count is not compared.
    ValueDescriptor want;  // kind, cells; extra: columns or subtype
    std::vector<double> values;
    std::string text;
  };
  const Case kCases[] = {
      {"Real", {0, 1, 1}, {2.5}, ""},
      {"Row2", {0, 2, 2}, {1, 2}, ""},
      {"Row3", {0, 3, 3}, {1, 2, 3}, ""},
      {"Row4", {0, 4, 4}, {1, 2, 3, 4}, ""},
      {"Empty", {0, 0, 0}, {}, ""},
      {"List", {kComposite, 0, kList}, {}, ""},
      {"String", {kBoxed, -1, kCharArray}, {}, ""},
      {"Chars1", {kBoxed, -1, kCharArray}, {}, "A"},
      {"Chars2", {kBoxed, -1, kCharArray}, {}, "BC"},
      {"Chars3", {kBoxed, -1, kCharArray}, {}, "DEF"},
      {"Chars4", {kBoxed, -1, kCharArray}, {}, "GHIJ"},
      {"Text", {kBoxed, -1, kCharArray}, {}, "text"},
      {"NullText", {kBoxed, -1, kCharArray}, {}, ""},
  };
  // [] sits at position 0 as the option argument, so each call pushes the table's default. Popping
  // after each case keeps [] at position 0.
  ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
  for (const Case& c : kCases) {
    ASSERT_EQ(PushOptionValue(ctx, 0, c.name, kAll), kOk) << c.name;
    const ValueDescriptor d = Top();
    EXPECT_EQ(d.kind, c.want.kind) << c.name;
    EXPECT_EQ(d.extra, c.want.extra) << c.name;
    if (c.want.cells >= 0) {
      EXPECT_EQ(d.cells, c.want.cells) << c.name;
    }
    if (d.kind == kBoxed) {
      EXPECT_EQ(TopString(), c.text) << c.name;
    } else if (d.kind == 0) {
      // Numeric results are compared cell by cell through each cell's f member, so Row3 must read
      // back exactly 1, 2, 3.
      EXPECT_EQ(std::vector<double>(&TopData(ctx)->f, &TopData(ctx)->f + d.cells), c.values) << c.name;
    }
    PopValue(ctx);
  }
  ASSERT_EQ(PushOptionValue(ctx, 0, "LogicalTrue", kAll), kOk);
  EXPECT_TRUE(TopIsLogical(true));
  PopValue(ctx);
  ASSERT_EQ(PushOptionValue(ctx, 0, "LogicalFalse", kAll), kOk);
  EXPECT_TRUE(TopIsLogical(false));
  PopValue(ctx);

  // A type this engine does not know is refused, not guessed at.
  const Snapshot before = Take();
  // The unknown type is refused with kBadArg, and the snapshot comparison shows nothing was
  // pushed.
  EXPECT_EQ(PushOptionValue(ctx, 0, "Unknown", kAll), kBadArg);
  EXPECT_TRUE(Take() == before);
}

TEST_F(OptionsTest, ReadersTakeTheFieldOrTheRightDefault) {
  // Fields: Priority and TolX hold [], MaxIter 7, Display int32 1, Other 2.
  ASSERT_EQ(PushValue(ctx, kComposite, 0, kStruct, Room::kStrict, nullptr), kOk);
  for (const char* name : {"Priority", "TolX"}) {
    ASSERT_EQ(PushEmptyMatrix(ctx), kOk);
    ASSERT_EQ(MakeListFromValues(ctx, 1, true, name, static_cast<int>(std::strlen(name))), kOk);
  }
  ASSERT_EQ(PushRealScalar(ctx, 7), kOk);
  ASSERT_EQ(MakeListFromValues(ctx, 1, true, "MaxIter", 7), kOk);
  PushInteger<int32_t>(ctx, 1);
  ASSERT_EQ(MakeListFromValues(ctx, 1, true, "Display", 7), kOk);
  ASSERT_EQ(PushRealScalar(ctx, 2), kOk);
  ASSERT_EQ(MakeListFromValues(ctx, 1, true, "Other", 5), kOk);
  // This last push moves the structure from position 0 to position 1.
  ASSERT_EQ(PushEmptyMatrix(ctx), kOk);  // the struct sits at position 1, [] at 0

  struct Case {
    int position;
    const char* name;
    const OptionDefaultRecord* table;
    double def;
    double want;
  };
  const Case kCases[] = {
      {1, "Priority", kThread, -1, 3},  // [] field, real option: the table's default
      {1, "TolX", kOptim, -1, -1},      // [] field, option whose default is []: the caller's
      {1, "MaxIter", kOptim, -1, 7},       {1, "Display", kOptim, -1, 1},    // an integer class reads as double
      {1, "Other", kOptim, -1, 2},                                           // a field the table lacks is still read
      {1, "StackSize", kThread, -1, 4096}, {0, "Priority", kThread, -1, 3},  // [] as the option argument
      {0, "MaxFunEvals", kOptim, 11, 11},  {0, "Sandbox", kThread, 1, 0},    // a logical option's own default wins
  };
  // One snapshot serves all cases, because a reader must never change the stack.
  const Snapshot before = Take();
  for (const Case& c : kCases) {
    double x = NAN;
    EXPECT_EQ(Real(c.position, c.name, c.table, c.def, &x), kOk) << c.name;
    EXPECT_EQ(x, c.want) << c.name << " at " << c.position;
    EXPECT_TRUE(Take() == before) << c.name;
  }

  bool flag = false;
  // Running is hidden but readable: with [] at position 0, its table default of 1 wins over the
  // caller's false.
  EXPECT_EQ(Boolean(0, "Running", kThread, false, &flag), kOk);  // hidden, still readable
  EXPECT_TRUE(flag);
  // TolX has an empty default, so the caller's true is used.
  EXPECT_EQ(Boolean(0, "TolX", kOptim, true, &flag), kOk);
  EXPECT_TRUE(flag);
  // An int32 value of 1 in the structure reads as true.
  EXPECT_EQ(Boolean(1, "Display", kOptim, false, &flag), kOk);
  EXPECT_TRUE(flag);

  // "Prompt" read from [] is the empty string.
  ASSERT_EQ(PushOptionValue(ctx, 0, "Prompt", kDialog), kOk);
  EXPECT_EQ(Top().extra, kCharArray);
  EXPECT_EQ(TopString(), "");
}

TEST_F(OptionsTest, BooleanIsTrueForNonzeroNotNaN) {
  // NaN fails both v < 0 and v > 0, and -0.0 compares equal to 0, so both must give false.
  const double kValues[] = {0, -0.0, NAN, -2, 0.25, INFINITY};
  for (double v : kValues) {
    Reset();
    PushStruct({{"Display", v}});
    bool flag = true;
    ASSERT_EQ(Boolean(0, "Display", kOptim, true, &flag), kOk) << v;
    EXPECT_EQ(flag, v < 0 || v > 0) << v;
  }
}

TEST_F(OptionsTest, ReaderErrorsLeaveTheStackUnchanged) {
  struct Case {
    const char* label;
    void (*push)(OptionsTest*);
    const char* name;
    StatusCode want;
  };
  // The reader's errors differ from ApplyOptionSet's. A name the table lacks gives kUndefField,
  // and an empty list is rejected like any other non-structure.
  const Case kCases[] = {
      {"argument neither [] nor a structure",
       [](OptionsTest* t) {
         t->PushRow({1, 2});
       },
       "TolX", kWrongTypeInternal},
      {"a list is not a structure",
       [](OptionsTest* t) { ASSERT_EQ(MakeListFromValues(t->ctx, 0, false, nullptr, 0), kOk); }, "TolX",
       kWrongTypeInternal},
      {"name the table lacks", [](OptionsTest* t) { ASSERT_EQ(PushEmptyMatrix(t->ctx), kOk); }, "Tolx", kUndefField},
  };
  for (const Case& c : kCases) {
    Reset();
    c.push(this);
    const Snapshot before = Take();
    double x = 0;
    EXPECT_EQ(Real(0, c.name, kOptim, 0, &x), c.want) << c.label;
    EXPECT_TRUE(Take() == before) << c.label;
  }

  // Values a real option cannot take.
  struct Bad {
    const char* label;
    void (*push)(OptionsTest*);
    StatusCode want;
  };
  // Size is checked only for numbers. A two-element row gives kBadSize, while a text of any
  // length, even one character, gives kWrongTypeInternal.
  const Bad kBad[] = {
      {"row",
       [](OptionsTest* t) {
         t->PushRow({1, 2});
       },
       kBadSize},
      {"string", [](OptionsTest* t) { ASSERT_EQ(PushStringFromBytes(t->ctx, -1, "ab"), kOk); }, kWrongTypeInternal},
      // A text is no number, though its codes read as ones.
      {"character", [](OptionsTest* t) { ASSERT_EQ(PushStringFromBytes(t->ctx, -1, "a"), kOk); }, kWrongTypeInternal},
      {"structure",
       [](OptionsTest* t) {
         t->PushStruct({{"a", 1}});
       },
       kWrongTypeInternal},
  };
  for (const Bad& b : kBad) {
    Reset();
    // Builds a structure whose only field, TolX, holds the bad value.
    ASSERT_EQ(PushValue(ctx, kComposite, 0, kStruct, Room::kStrict, nullptr), kOk);
    b.push(this);
    ASSERT_EQ(MakeListFromValues(ctx, 1, true, "TolX", 4), kOk);
    const Snapshot before = Take();
    double x = 0;
    EXPECT_EQ(Real(0, "TolX", kOptim, 0, &x), b.want) << b.label;
    EXPECT_TRUE(Take() == before) << b.label;
  }

  // Popping directly: an empty value of any class gives the default.
  Reset();
  // A string pushed with length 0 is empty, which is enough to select the default.
  ASSERT_EQ(PushStringFromBytes(ctx, 0, ""), kOk);
  double x = 0;
  // PopRealScalarOrDefault removes the value it reads. On success the stack empties; on kBadSize
  // the row stays, as the descriptor count shows.
  auto pop = GetServiceTable(ctx)->PopRealScalarOrDefault;
  EXPECT_EQ(pop(ctx, 8, &x), kOk);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(ctx->descLength, 0);
  PushRow({1, 2, 3});
  EXPECT_EQ(pop(ctx, 8, &x), kBadSize);
  EXPECT_EQ(ctx->descLength, 3);
}

TEST_F(OptionsTest, FindOptionRecordMatchesExactNames) {
  // The zero-initialised records have empty names. Only the third is marked as the end.
  OptionDefaultRecord table[3] = {};
  std::memcpy(table[0].name, "ExactlySixteen16", 16);  // no room for a NUL
  std::memcpy(table[1].name, "Tol", 3);
  table[2].type = kOptionEnd;
  struct Case {
    const char* name;
    int length;
    int want;
  };
  // A length of 3 makes "TolX" match "Tol", while -1 compares the whole text. Longer, shorter or
  // differently cased names find nothing.
  const Case kCases[] = {
      {"ExactlySixteen16", -1, 0},
      {"ExactlySixteen16x", -1, -1},
      {"Tol", -1, 1},
      {"TolX", 3, 1},
      {"tol", -1, -1},
      {"To", -1, -1},
      {"", -1, -1},
  };
  for (const Case& c : kCases) EXPECT_EQ(FindOptionRecord(table, c.name, c.length), c.want) << c.name;
  // A null table finds nothing rather than failing.
  EXPECT_EQ(FindOptionRecord(nullptr, "Tol", -1), -1);
}

// The body of a native through the language: a test family "testset" and a
// reader "testtol" that answers TolX with 0.125 as its default.
[[nodiscard]] StatusCode TestSet(EngineContext* ctx, int nargin, int, void*) {
  // Passes every argument on to ApplyOptionSet, which leaves its structure as the native's result.
  return ApplyOptionSet(ctx, nargin, kOptim);
}
[[nodiscard]] StatusCode TestTol(EngineContext* ctx, int nargin, int, void*) {
  double x = 0;
  // Any reader error returns at once with the arguments in place.
  if (StatusCode st = GetRealOption(ctx, 0, "TolX", kOptim, 0.125, &x); st != kOk) return st;
  if (StatusCode st = PushRealScalar(ctx, x); st != kOk) return st;
  // Removes the nargin arguments below the one pushed result, leaving only the answer.
  return DropArgsUnderResults(ctx, 1, nargin);
}

class OptionNativesTest : public StackFixture {
 protected:
  // A larger block than the default, with messages enabled so that failed commands write their
  // text.
  OptionNativesTest() : StackFixture({.blockCells = 512 * 1024, .messages = true}) {}

  void SetUp() override {
    Reset();
    // testset accepts any number of inputs and testtol exactly one. natives[2] stays zeroed and is
    // passed along with the two filled records.
    natives[0] = {TestSet, nullptr, 0, "testset", 0, kAnyCount, 0, 1};
    natives[1] = {TestTol, nullptr, 0, "testtol", 1, 1, 0, 1};
    ASSERT_EQ(InstallNativeLibrary(ctx, natives, false), kOk);
    // Everything written to descriptor 2 lands in errors. It labels failures and carries the
    // message checked at the end.
    CaptureDescriptor(2, &errors);
    // Resets after installing the natives.
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  }

  NativeFunctionRecord natives[3]{};
  std::string errors;
};

TEST_F(OptionNativesTest, OptionStructuresThroughTheLanguage) {
  // t starts from s: its TolX is replaced by 5, and its MaxIter keeps s's 4.
  EXPECT_EQ(Command("s = testset('TolX', 3, 'MaxIter', 4); t = testset(s, 'TolX', 5);"), kOk) << errors;
  EXPECT_EQ(Command("a = s.TolX; b = s.MaxIter; c = t.TolX; d = t.MaxIter;"), kOk) << errors;
  EXPECT_EQ(BaseScalar("a"), 3);
  EXPECT_EQ(BaseScalar("b"), 4);
  EXPECT_EQ(BaseScalar("c"), 5);
  EXPECT_EQ(BaseScalar("d"), 4);
  // s holds TolX 3. Both [] and a fresh default set leave TolX empty, so testtol falls back to its
  // own 0.125.
  EXPECT_EQ(Command("e = testtol(s); f = testtol([]); g = testtol(testset());"), kOk) << errors;
  EXPECT_EQ(BaseScalar("e"), 3);
  EXPECT_EQ(BaseScalar("f"), 0.125);
  EXPECT_EQ(BaseScalar("g"), 0.125);
  EXPECT_EQ(errors, "");

  // A name differing only in case fails, and the engine's message about it reaches errors.
  EXPECT_NE(Command("u = testset('tolx', 1);"), kOk);
  EXPECT_NE(errors.find("Unknown option"), std::string::npos) << errors;
}

}  // namespace
