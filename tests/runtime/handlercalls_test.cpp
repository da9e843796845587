// Handler calls run for real: handlers compiled into library 0, an instance
// whose code words name them, and the special values, outputs, make handlers,
// busy and cancel paths, breaks and error texts seen from the host.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "tests/runtime/imagefixture.h"
#include "tests/support/recording_device.h"

namespace {

// Ids of the instance's five variables, registered in SetUp under the names a to e; the handler
// items below name their inputs and outputs by these ids.
constexpr int32_t kA = 200, kB = 201, kC = 202, kD = 203, kE = 204;
// Function hands out ids from here in the order functions are compiled: the first gets 300, the
// second 301, and so on, counted by the size of functionIds.
constexpr int32_t kFirstFunction = 300;

// A test native that appends its argument's count of doubles to the open
// display list, as a plot body would, with kPlotOverflow when the list is full.
StatusCode AppendNative(EngineContext* ctx, int nargin, int, void* userData) {
  // The fourth argument is read as the call's context record, the only way this native reaches the
  // block whose open list it fills.
  auto* call = static_cast<CallContextRecord*>(userData);
  RuntimeBlock* b = call->block;
  double n = 0;
  // Exactly one real scalar is taken, and popping it consumes the input; anything else is kBadArg
  // before the list is touched.
  if (nargin != 1 || PopRealScalar(ctx, &n) != kOk) return kBadArg;
  // A negative key means no display list is open, so there is nowhere to append and the call is
  // refused with kBadContext.
  if (b->currentList.key < 0) return kBadContext;
  // The room is checked before any double is written, so an overflowing call leaves the list as it
  // was and can simply be run again after a growth. For example, with used 95 and capacity 100, n
  // = 10 gives 105 > 100 and kPlotOverflow with nothing written.
  if (b->currentList.used + n > b->currentList.capacity) return kPlotOverflow;
  double* at = RuntimeBlockStore(b) + b->currentList.offset;
  // Each double tells its subplot and position: 1000 * (subplot + 1) + k. Subplot 0 writes 1000,
  // 1001, ..., subplot 1 writes 2000, 2001, ..., which the growth and plain-code tests read back
  // to see which section wrote what. n is cut to an int for the loop.
  for (int k = 0; k < static_cast<int>(n); ++k) at[b->currentList.used++] = 1000.0 * (b->currentSubplot + 1) + k;
  return kOk;
}

// Answers kDebugStop at once without touching the stack, so the failure test can check what the
// runtime prints for a stop inside a handler.
StatusCode DebugStopNative(EngineContext*, int, int, void*) { return kDebugStop; }

// A clock the tests move by hand: each state keeps the time of its last reset.
double g_now = 0.0;
// The int argument is ignored; every state is one double holding the time of its last reset.
double FakeClock(void* state, int, int reset) {
  auto* start = static_cast<double*>(state);
  // A reset stores the present hand-moved time, so the answer starts again from 0; with reset 1 at
  // g_now = 2 the read answers 0.
  if (reset) *start = g_now;
  // Seconds since the last reset of this state: reset at 2.0 and read at 2.7 gives 0.7.
  return g_now - *start;
}

// State of the break test that TickAndTest reads; tests set its fields by aggregate initialisation
// in the order step, calls, breakAfter.
struct Ticker {
  double step = 0.0;  // seconds the clock moves at every break test
  // How many break tests have been made so far.
  int calls = 0;
  // The count of tests from which a break is answered; -1 never answers yes.
  int breakAfter = -1;
};
// Each break test moves the shared clock by step, counts itself and answers a break once the count
// reaches breakAfter. With breakAfter 5 the first four tests answer no and the fifth and every
// later one yes.
bool TickAndTest(void* data) {
  auto* t = static_cast<Ticker*>(data);
  g_now += t->step;
  ++t->calls;
  return t->breakAfter >= 0 && t->calls >= t->breakAfter;
}

// Each test gets a fresh runtime with an instance, five named variables, the test natives and an
// open code-item head; handlers are then compiled, itemised and loaded before being called.
class HandlerCallTest : public ::testing::Test {
 public:
  GrowingRuntime rt{int64_t{1} << 20};
  // What the engine wrote to standard error through the +write native, collected by Capture so
  // tests can check that a failure was printed, and printed once; tests clear it between phases.
  std::string errors;
  // Five of the six records are filled in SetUp; natives[5] stays value-initialised.
  NativeFunctionRecord natives[6]{};
  CodeItemBuilder code;
  int32_t instance = 0;
  // Name to id of every function compiled by Function; its size gives the next id.
  std::map<std::string, int32_t> functionIds;
  // Every (state, seconds) pair the running-status callback reported, in order.
  std::vector<std::pair<int32_t, double>> statusReports;

  // The descriptor stack's length once SetUp is done, so StackValues counts only what the tests'
  // calls leave behind.
  int32_t baseStack = 0;

  void SetUp() override {
    // The first record sends the engine's writes to Capture with the fixture as its user data, and
    // asks for at least one input.
    natives[0].handler = AsNativeHandler(&Capture);
    natives[0].userData = this;
    std::strcpy(natives[0].name, "+write");
    natives[0].minInputs = 1;
    // This record has a name but no handler.
    std::strcpy(natives[1].name, "!handlertest");
    // appendlist and debugstop call the test natives above; threadnew calls the runtime's
    // ThreadNewNative, which the thread test needs.
    natives[2] = {&AppendNative, nullptr, 0, "appendlist", 1, 1, 0, 0};
    natives[3] = {&DebugStopNative, nullptr, 0, "debugstop", 0, 0, 0, 0};
    natives[4] = {&ThreadNewNative, nullptr, 0, "threadnew", 1, kAnyCount, 0, 1};
    // Installed before any function of a test is compiled.
    ASSERT_EQ(InstallRuntimeNativeLibrary(rt.block, natives), kOk);
    ASSERT_EQ(CreateInstance(rt.block, &instance), kOk);
    VariableStore* store = RuntimeVariableStore(rt.block);
    // The five variables are added to the instance's set before any handler names them as an input
    // or output.
    for (int32_t id : {kA, kB, kC, kD, kE}) ASSERT_EQ(AddVariableToSet(store, instance, id, 0), kOk);
    // The history is reset only after all five are in the set.
    ASSERT_EQ(ResetVariableSetHistory(store, instance), kOk);
    NameTable* names = RuntimeNameTable(rt.block);
    const std::pair<int32_t, const char*> kNames[] = {{kA, "a"}, {kB, "b"}, {kC, "c"}, {kD, "d"}, {kE, "e"}};
    // Names let the compiled code and the error texts refer to the variables as a to e.
    for (const auto& [id, name] : kNames) ASSERT_EQ(AddName(names, id, name, 0), kOk);
    // Opens the code items for this instance; handler payload offsets are later counted from this
    // head.
    code.Head(instance, 0, "app");
    // Taken last, after every setup step that might push, so the baseline covers all of them.
    baseStack = StackLength();
  }

  [[nodiscard]] static StatusCode Capture(EngineContext*, int32_t descriptor, const char* bytes, int32_t length,
                                          void* self) {
    // Only standard error is accepted; any other descriptor answers kBadFileId and nothing is
    // kept.
    if (descriptor != kStderrDescriptor) return kBadFileId;
    // Appended by the given length, so the bytes need not be terminated.
    static_cast<HandlerCallTest*>(self)->errors.append(bytes, length);
    return kOk;
  }

  // Compiles the function into library 0 and names it; answers its id.
  int32_t Function(const std::string& name, const std::string& source) {
    // The id comes from the map's size before the new name is inserted: with two functions already
    // compiled the third gets 302.
    const int32_t id = kFirstFunction + static_cast<int32_t>(functionIds.size());
    functionIds[name] = id;
    // The name goes into the name table under this id so that handler items, which name functions
    // by id, reach the compiled code.
    EXPECT_EQ(AddName(RuntimeNameTable(rt.block), id, name.c_str(), 0), kOk);
    EXPECT_EQ(DeclareAndCompileFunction(rt.ctx(), name.c_str(), nullptr, 0, source.data(),
                                        static_cast<int32_t>(source.size()), 1, false),
              kOk)
        << name;
    return id;
  }
  // A handler item; answers its payload's offset from the head.
  int32_t Handler(int32_t kind, const CodeItemBuilder::HandlerPayload& h) {
    // code.Handler appends the item and answers where it starts; FromHead turns that into an
    // offset from the head, and the payload begins two words further on.
    return code.FromHead(code.Handler(kind, h)) + 2;
  }
  void Load() {
    const std::vector<int32_t>& w = code.Words();
    // Four bytes per code word; codeWordsUsed tells the runtime how many words are valid.
    std::memcpy(RuntimeCodeWords(rt.block), w.data(), w.size() * 4);
    rt.block->codeWordsUsed = static_cast<int32_t>(w.size());
  }
  StatusCode Call(int32_t payload, bool eventData = false, int32_t subplot = -1, int32_t key = 0,
                  HandlerTexts* texts = nullptr, bool retry = true) {
    // The block is passed by address, so the call can leave a grown or moved block there; every
    // later use goes through rt.block again. The defaults make a menu-item event with no subplot,
    // key 0, no host texts and a retry after growth allowed.
    return CallApplicationHandler(&rt.block, instance,
                                  {.payload = payload,
                                   .eventKind = kItemMenuItem,
                                   .subplot = subplot,
                                   .retry = retry,
                                   .eventData = eventData,
                                   .key = key,
                                   .texts = texts});
  }
  // The variable's value as a real matrix, empty when undefined or empty.
  std::vector<double> Value(int32_t id, int32_t back = 0) {
    // back selects how many steps of the variable's history to look back; 0 is the present value.
    int32_t cells = 0;
    const double* data = nullptr;
    EXPECT_EQ(ReadVariable(RuntimeVariableStore(rt.block), instance, back, id, &cells, &data), kOk);
    // An undefined or empty variable reads as an empty vector without touching the engine's stack.
    if (cells <= 0) return {};
    // The stored value is pushed as a copy and PopReal then reads and drops it, so the stack ends
    // as it began.
    EXPECT_EQ(PushCopiedValue(rt.ctx(), data), kOk);
    return PopReal();
  }
  std::vector<double> PopReal() {
    int32_t m = 0, n = 0;
    double* re = nullptr;
    double* im = nullptr;
    std::vector<double> v;
    // Reads argument 0 as a double matrix; a value that is not one leaves v empty, but it is still
    // dropped below.
    if (GetDoubleMatrixArg(rt.ctx(), 0, &m, &n, &re, &im) == kOk) {
      // Real parts in column order, counted in 64 bits so m * n cannot overflow; for a complex
      // value the imaginary parts follow, so 2 + 0.5i reads as {2, 0.5}.
      for (int64_t k = 0; k < int64_t{m} * n; ++k) v.push_back(re[k]);
      if (im != nullptr)
        for (int64_t k = 0; k < int64_t{m} * n; ++k) v.push_back(im[k]);
    }
    // The value is dropped whatever it was, keeping the stack balanced for StackValues.
    EXPECT_EQ(DropArgsUnderResults(rt.ctx(), 0, 1), kOk);
    return v;
  }
  std::string PopText() {
    uint8_t* bytes = nullptr;
    int64_t n = 0;
    std::string s;
    // Text is encoded in place and copied by its length; a value that is not text leaves s empty.
    if (EncodeCharArgInPlace(rt.ctx(), 0, false, &bytes, &n) == kOk) s.assign(reinterpret_cast<char*>(bytes), n);
    EXPECT_EQ(DropArgsUnderResults(rt.ctx(), 0, 1), kOk);
    return s;
  }
  bool Defined(int32_t id) { return IsVariableDefined(RuntimeVariableStore(rt.block), instance, 0, id); }
  // Stores a scalar as a handler output would be stored, then drops the pushed copy so the stack
  // is left as it was.
  void SetVariable(int32_t id, double v) {
    ASSERT_EQ(PushRealScalar(rt.ctx(), v), kOk);
    ASSERT_EQ(StoreHandlerOutput(rt.block, instance, false, id), kOk);
    ASSERT_EQ(DropArgsUnderResults(rt.ctx(), 0, 1), kOk);
  }
  // Values left on the stack by the calls.
  int32_t StackValues() { return (StackLength() - baseStack) / 3; }
  int32_t StackLength() {
    int32_t length = 0;
    EXPECT_EQ(GetDescriptorStackLength(rt.ctx(), &length), kOk);
    return length;
  }
};

// ---------------------------------------------------------------------------
// Special values from the event record.

TEST_F(HandlerCallTest, SpecialValuesFollowTheEventsAvailability) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  // One special value, the event flags that go with it and the doubles PopReal should answer; an
  // empty want is an empty value.
  struct Case {
    const char* what;
    uint32_t flags;
    int32_t id;
    std::vector<double> want;  // real parts, then imaginary parts when complex
  };
  // The event fields are the same in every case; only the flags change, so each case shows what
  // the flags alone allow a special to read.
  const Case kCases[] = {
      {"_x without x", 0x08, kSpecialX, {}},
      {"_x", 0x01, kSpecialX, {2}},
      {"_z real", 0x09, kSpecialZ, {2, 0.5}},
      {"_z without y", 0x01, kSpecialZ, {}},
      {"_p0 x0 only", 0x02, kSpecialP0, {4}},
      {"_p0 x0 y0", 0x12, kSpecialP0, {4, 5}},
      {"_p0 x0 y0 z0", 0x52, kSpecialP0, {4, 5, 6}},
      {"_p0 without x0", 0x50, kSpecialP0, {}},
      {"_p1 x1 y1 z1", 0xA4, kSpecialP1, {7, 8, 9}},
      {"_kx", 0x05, kSpecialKx, {3.5}},
      {"_dx from the points", 0x05, kSpecialDx, {5}},
      {"_dx given", 0x4005, kSpecialDx, {-1}},
      {"_dz given", 0x4000, kSpecialDz, {-1, -2}},
      {"_q one", 0x100, kSpecialQ, {0.25}},
      {"_q pair", 0x300, kSpecialQ, {0.25, 0.75}},
      {"_m", 0x400, kSpecialM, {1}},
      {"_id", 0x800, kSpecialId, {12}},
      {"_ix without its bit", 0x800, kSpecialIx, {}},
      {"_theta", 0x09, kSpecialTheta, {std::atan2(0.5, 2)}},
  };
  for (const Case& c : kCases) {
    EventRecord& e = rt.block->event;
    // The event is reset in full each time, so no field or flag of one case reaches the next.
    e = EventRecord{};
    // Distinct values per field let a result show which field it came from: _z real gives x and y
    // as {2, 0.5}, _theta gives atan2(0.5, 2) from the same two.
    e.x = 2, e.y = 0.5, e.x0 = 4, e.y0 = 5, e.z0 = 6, e.x1 = 7, e.y1 = 8, e.z1 = 9;
    e.dx = -1, e.dy = -2, e.parameters[0] = 0.25, e.parameters[1] = 0.75, e.element = 12, e.item = 3, e.index = 4;
    e.flags = c.flags;
    // Each push is checked to succeed even when the value it pushes is empty.
    ASSERT_EQ(PushHandlerSpecialValue(rt.block, instance, c.id, false), kOk) << c.what;
    std::vector<double> got = PopReal();
    if (c.id == kSpecialM) got = {1};  // a logical: only that it pushed
    EXPECT_EQ(got, c.want) << c.what;
  }
  // _kz at the origin: x1 / 0 with no imaginary part, NaN when y1 is not 0.
  const struct {
    double x1, y1;
    std::vector<double> want;
  } kOrigin[] = {{3, 0, {inf}}, {-3, 0, {-inf}}, {0, 2, {nan, nan}}};
  for (const auto& c : kOrigin) {
    EventRecord& e = rt.block->event;
    e = EventRecord{};
    e.x1 = c.x1, e.y1 = c.y1;
    // The same flags as the division cases below, which give _kz a complex quotient.
    e.flags = 0x2D;
    ASSERT_EQ(PushHandlerSpecialValue(rt.block, instance, kSpecialKz, false), kOk);
    const std::vector<double> got = PopReal();
    ASSERT_EQ(got.size(), c.want.size()) << c.x1 << " " << c.y1;
    // NaN never equals itself, so a NaN in want is matched by isnan; {3, 0} answers {inf} and {0,
    // 2} a complex value with both parts NaN.
    for (size_t k = 0; k < got.size(); ++k)
      EXPECT_TRUE(std::isnan(c.want[k]) ? std::isnan(got[k]) : got[k] == c.want[k]) << c.x1 << " " << c.y1;
  }
  // Smith's division, both branches: (1 + 2i) / (3 + 4i) and (1 + 2i) / (4 + 3i).
  for (const auto& [x, y] : {std::pair{3.0, 4.0}, std::pair{4.0, 3.0}}) {
    rt.block->event = EventRecord{};
    // x and y form the divisor, x1 and y1 the dividend 1 + 2i.
    rt.block->event.x = x, rt.block->event.y = y, rt.block->event.x1 = 1, rt.block->event.y1 = 2;
    rt.block->event.flags = 0x2D;
    ASSERT_EQ(PushHandlerSpecialValue(rt.block, instance, kSpecialKz, false), kOk);
    const std::vector<double> got = PopReal();
    // The squared modulus, 25 in both cases.
    const double d = x * x + y * y;
    ASSERT_EQ(got.size(), 2u);
    // For 3 + 4i: (1 + 2i)(3 − 4i) / 25 = (11 + 2i) / 25, so 0.44 and 0.08; for 4 + 3i the parts
    // are 10 / 25 = 0.4 and 5 / 25 = 0.2. The tolerance allows for rounding.
    EXPECT_NEAR(got[0], (x + 2 * y) / d, 1e-15);
    EXPECT_NEAR(got[1], (2 * x - y) / d, 1e-15);
  }
}

// The inputs a handler sees: specials from the call, constants and variables.
TEST_F(HandlerCallTest, InputsReachTheHandlerAsTheCallGivesThem) {
  // Each handler turns its one input into text, so one output shows it.
  const int32_t show = Function("show",
                                "function t = show(v)\nif ischar(v), t = ['s:' v]; "
                                "elseif isempty(v), t = sprintf('e:%dx%d', size(v, 1), size(v, 2)); "
                                "else t = sprintf('%g ', v); end\n");
  // One input, how the call is made, and the text show should leave in e.
  struct Case {
    const char* what;
    int32_t input;
    bool eventData;
    int32_t subplot;
    int32_t key;
    const char* want;
  };
  // show turns each input into text: a char value gets "s:" before it, an empty one its size as
  // "e:0x0", a number "%g " with a trailing space, so _fd gives "1 " and the two constant ends
  // come out whole.
  const Case kCases[] = {
      {"_x in a menu handler", kSpecialX, false, -1, 0, "e:0x0"},
      {"_param without a subplot", kSpecialParam, false, -1, 0, "e:0x0"},
      {"_x in a draw handler without x", kSpecialX, true, 0, 0, "e:0x0"},
      {"_key left", kSpecialKey, false, -1, kKeyLeft, "s:left"},
      {"_key up", kSpecialKey, false, -1, kKeyUp, "s:up"},
      {"_key right", kSpecialKey, false, -1, kKeyRight, "s:right"},
      {"_key a", kSpecialKey, false, -1, 'a', "s:a"},
      {"_key none", kSpecialKey, false, -1, 0, "s:"},
      {"_fd", kSpecialFd, false, -1, 0, "1 "},
      {"constant 2^30 - 1", CodeItemBuilder::Constant((1 << 30) - 1), false, -1, 0, "1073741823 "},
      {"constant -2^30", CodeItemBuilder::Constant(-(1 << 30)), false, -1, 0, "-1073741824 "},
      {"constant 0", CodeItemBuilder::Constant(0), false, -1, 0, "0 "},
      {"undefined variable", kD, false, -1, 0, "e:0x0"},
  };
  // Every handler item is built before Load, because Load copies the words once.
  std::vector<int32_t> payloads;
  for (const Case& c : kCases) payloads.push_back(Handler(kItemMenuItem, {show, {c.input}, {kE}}));
  Load();
  // Each handler stores its text in e, which is read back straight after its call.
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    ASSERT_EQ(Call(payloads[i], c.eventData, c.subplot, c.key), kOk) << c.what << errors;
    int32_t cells = 0;
    const double* data = nullptr;
    ASSERT_EQ(ReadVariable(RuntimeVariableStore(rt.block), instance, 0, kE, &cells, &data), kOk);
    ASSERT_EQ(PushCopiedValue(rt.ctx(), data), kOk);
    EXPECT_EQ(PopText(), c.want) << c.what;
  }
  // After all thirteen calls nothing is left on the stack, the event kind is back to 0 and no
  // subplot stays current.
  EXPECT_EQ(StackValues(), 0);
  EXPECT_EQ(rt.block->event.kind, 0);
  EXPECT_EQ(rt.block->currentSubplot, -1);
}

TEST_F(HandlerCallTest, WidthAndHeightCountDeviceUnits) {
  // pass hands width and height straight to a and b.
  const int32_t pass = Function("pass", "function [a, b] = pass(w, h)\na = w; b = h;\n");
  const int32_t payload = Handler(kItemMenuItem, {pass, {kSpecialWidth, kSpecialHeight}, {kA, kB}});
  Load();
  InstanceRecord* r = FindInstanceRecord(rt.block, instance);
  // The box spans 110 − 10 = 100 across and 80 − 20 = 60 down.
  r->box[0] = 10, r->box[1] = 110, r->box[2] = 80, r->box[3] = 20;
  DrawingDevice device{};
  // With 0.5 pixels per unit across and 2 down the answers are 100 × 0.5 = 50 and 60 × 2 = 120.
  device.pixelsPerUnitX = 0.5;
  device.pixelsPerUnitY = 2;
  SetDrawingDevice(rt.block, &device);
  ASSERT_EQ(Call(payload), kOk) << errors;
  EXPECT_EQ(Value(kA), std::vector<double>{50});
  EXPECT_EQ(Value(kB), std::vector<double>{120});
  // Without a device the box's own sizes come back, 100 and 60.
  SetDrawingDevice(rt.block, nullptr);
  ASSERT_EQ(Call(payload), kOk) << errors;
  EXPECT_EQ(Value(kA), std::vector<double>{100});
  EXPECT_EQ(Value(kB), std::vector<double>{60});
}

// A negative function calls nothing: outputs take the inputs, empty beyond them.
TEST_F(HandlerCallTest, ANegativeFunctionPassesInputsToOutputs) {
  // Function −1: one input, two outputs, so a gets 7 and b, beyond the inputs, is defined but
  // empty.
  const int32_t copy = Handler(kItemMenuItem, {-1, {CodeItemBuilder::Constant(7)}, {kA, kB}});
  // Two inputs, one output: the output is taken from the top, so c gets 9 and 8 is dropped.
  const int32_t drop = Handler(kItemMenuItem, {-1, {CodeItemBuilder::Constant(8), CodeItemBuilder::Constant(9)}, {kC}});
  Load();
  // b is set first so the test can see the copy handler overwrite it with an empty value rather
  // than leave it alone.
  SetVariable(kB, 5);
  ASSERT_EQ(Call(copy), kOk) << errors;
  EXPECT_EQ(Value(kA), std::vector<double>{7});
  EXPECT_TRUE(Defined(kB));
  EXPECT_EQ(Value(kB), std::vector<double>{});
  // Outputs are taken from the top: the last input.
  ASSERT_EQ(Call(drop), kOk) << errors;
  EXPECT_EQ(Value(kC), std::vector<double>{9});
  // The input that went to no output is not left behind on the stack.
  EXPECT_EQ(StackValues(), 0);
}

// ---------------------------------------------------------------------------
// Special outputs.

TEST_F(HandlerCallTest, MessageCursorAndIdleOutputs) {
  // One handler answers all three specials: the message text, a false cursor and an idle rate of
  // 0.25.
  const int32_t say = Function("say", "function [m, c, r] = say(t)\nm = t; c = false; r = 0.25;\n");
  const int32_t amount = Function("amount", "function a = amount\na = 3;\n");
  // The message text comes from a, which each case below stores before the call.
  const int32_t msg = Handler(kItemMenuItem, {say, {kA}, {kSpecialMsg, kSpecialCursor, kSpecialIdleRate}});
  const int32_t idle = Handler(kItemMenuItem, {amount, {}, {kSpecialIdleAmount}});
  Load();
  struct Case {
    const char* text;
    int32_t size;
    bool withLength;
    const char* want;
  };
  // The size counts the NUL when no length is asked for: "hello" in 4 bytes is "hel". With a
  // length pointer all 4 bytes hold text, "hell". A message stops at its first \r or \n.
  const Case kCases[] = {
      {"hello", 16, false, "hello"},    {"hello", 4, false, "hel"}, {"line\rnext", 16, false, "line"},
      {"line\nnext", 16, true, "line"}, {"hello", 4, true, "hell"},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(PushStringFromBytes(rt.ctx(), -1, c.text), kOk);
    // a is stored as a handler output, the way a handler would set it, so the next call reads it
    // as its input.
    ASSERT_EQ(StoreHandlerOutput(rt.block, instance, false, kA), kOk);
    ASSERT_EQ(DropArgsUnderResults(rt.ctx(), 0, 1), kOk);
    char buffer[32];
    // The buffer is filled with x so the test can see exactly where writing stopped.
    std::memset(buffer, 'x', sizeof buffer);
    int32_t length = -1;
    HandlerTexts texts;
    texts.message = buffer;
    texts.messageSize = c.size;
    texts.messageLength = c.withLength ? &length : nullptr;
    // Set to 1 so that finding 0 after the call shows the false cursor output was applied.
    rt.block->elementCursor = 1;
    ASSERT_EQ(Call(msg, false, -1, 0, &texts), kOk) << errors;
    if (c.withLength) {
      EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), c.want) << c.text;
      EXPECT_EQ(buffer[length], 'x') << "no NUL with a length";
    } else {
      EXPECT_STREQ(buffer, c.want) << c.text;
    }
    EXPECT_EQ(rt.block->elementCursor, 0);
  }
  // The record is read after the loop, where the last message call's idle rate of 0.25 is still in
  // force.
  InstanceRecord* r = FindInstanceRecord(rt.block, instance);
  // An idle rate sets mode 1 with the rate as the next idle time.
  EXPECT_EQ(r->idleMode, 1);
  EXPECT_EQ(r->nextIdleTime, 0.25);
  ASSERT_EQ(Call(idle), kOk) << errors;
  // An idle amount sets mode 2, here with 3.
  EXPECT_EQ(r->idleMode, 2);
  EXPECT_EQ(r->nextIdleTime, 3);
}

TEST_F(HandlerCallTest, CopyAsTextOutputs) {
  // k picks the value: 1 a char row, 2 a 2 × 2 matrix, anything else the row 1/3 to 20/3; t is a
  // type text that holds double quotes.
  const int32_t data = Function("data",
                                "function [x, t] = data(k)\nif k == 1, x = 'abc'; elseif k == 2, "
                                "x = [1 2.5; 3 1e20]; else x = (1:20) / 3; end\nt = 'my \"type\"';\n");
  // typed handlers also answer the type through _xdatatype.
  const auto handler = [&](int32_t k, bool typed) {
    return Handler(kItemMenuItem, {data,
                                   {CodeItemBuilder::Constant(k)},
                                   typed ? std::vector<int32_t>{kSpecialXdata, kSpecialXdatatype}
                                         : std::vector<int32_t>{kSpecialXdata}});
  };
  const int32_t text = handler(1, false), matrix = handler(2, false), row = handler(3, false);
  const int32_t typed = handler(1, true);
  Load();
  // link, buffer and its size go to the call as the host's texts; the answer is the status with
  // the bytes the runtime reported writing.
  const auto run = [&](int32_t payload, int32_t link, int32_t size) {
    char buffer[256] = {};
    int32_t length = 0;
    HandlerTexts texts;
    texts.link = link;
    texts.text = buffer;
    texts.textSize = size;
    texts.textLength = &length;
    // Growing the block cannot widen the caller's buffer.
    const StatusCode st = Call(payload, false, -1, 0, &texts, false);
    return std::pair{st, std::string(buffer, static_cast<size_t>(length))};
  };
  EXPECT_EQ(run(text, -1, 200), std::pair(kOk, std::string("abc"))) << errors;
  // A matrix is written as rows, values split by tabs and each row ended by a newline; 1e20 comes
  // out as 1e+20.
  EXPECT_EQ(run(matrix, -1, 200), std::pair(kOk, std::string("1\t2.5\n3\t1e+20\n"))) << errors;
  const auto [st, written] = run(typed, 7, 200);
  EXPECT_EQ(st, kOk) << errors;
  // With a type and a link the text starts with two %KV lines; the type's double quotes come back
  // as single quotes.
  EXPECT_EQ(written.rfind("%KV xdata \"my 'type'\"\n%KV link 01 07\n", 0), 0u) << written;
  EXPECT_NE(written.find("abc"), std::string::npos) << written;
  // Twenty values do not fit in 60 bytes: the call answers 10000 rather than a cut text.
  EXPECT_EQ(run(row, -1, 60).first, 10000) << "fewer than 50 bytes before a number";
  EXPECT_EQ(StackValues(), 0);
}

// ---------------------------------------------------------------------------
// Make handlers.

TEST_F(HandlerCallTest, MakeHandlersRunInDependencyOrderAndDependentsAreUndefined) {
  // Both makers append to the global order, twice a 2 and plusone a 1, so the order in which they
  // ran can be read back.
  const int32_t twice = Function("twice", "function y = twice(x)\ny = 2 * x;\nglobal order; order = [order 2];\n");
  const int32_t plus = Function("plusone", "function y = plusone(x)\ny = x + 1;\nglobal order; order = [order 1];\n");
  const int32_t pass = Function("pass", "function y = pass(x)\ny = x;\n");
  // c is made from b, b from a; the handler reads c into d.
  Handler(kItemMake, {plus, {kB}, {kC}});
  Handler(kItemMake, {twice, {kA}, {kB}});
  const int32_t read = Handler(kItemMenuItem, {pass, {kC}, {kD}});
  const int32_t setA = Handler(kItemMenuItem, {pass, {CodeItemBuilder::Constant(5)}, {kA}});
  const int32_t order =
      Handler(kItemMenuItem, {Function("getorder", "function o = getorder\nglobal order; o = order;\n"), {}, {kE}});
  Load();
  // The global is cleared before the first call appends to it.
  ASSERT_EQ(RunCommand(rt.ctx(), "global order; order = [];"), kOk);
  // Without a: nothing can be made, c reads as undefined.
  ASSERT_EQ(Call(read), kOk) << errors;
  EXPECT_EQ(Value(kD), std::vector<double>{});
  ASSERT_EQ(Call(setA), kOk) << errors;
  ASSERT_EQ(Call(read), kOk) << errors;
  // With a = 5, b = 2 × 5 = 10 and c = 10 + 1 = 11.
  EXPECT_EQ(Value(kB), std::vector<double>{10});
  EXPECT_EQ(Value(kD), std::vector<double>{11});
  ASSERT_EQ(Call(order), kOk) << errors;
  // {2, 1}: twice ran first, as c needs b.
  EXPECT_EQ(Value(kE), (std::vector<double>{2, 1}));
  // Writing a undefines what was made from it, directly or not.
  ASSERT_EQ(Call(setA), kOk) << errors;
  EXPECT_FALSE(Defined(kB));
  EXPECT_FALSE(Defined(kC));
  EXPECT_TRUE(Defined(kD));
}

// ---------------------------------------------------------------------------
// Busy, cancel, breaks and failures.

TEST_F(HandlerCallTest, BusyAndCancelledCalls) {
  // setone, stopnow and stopkeep each set y, the last two then cancel, with and without an
  // argument.
  const int32_t set = Function("setone", "function y = setone\ny = 1;\n");
  const int32_t stop = Function("stopnow", "function y = stopnow\ny = 2;\ncancel();\n");
  const int32_t keep = Function("stopkeep", "function y = stopkeep\ny = 3;\ncancel(false);\n");
  const int32_t plain = Handler(kItemMenuItem, {set, {}, {kA}});
  const int32_t cancelled = Handler(kItemMenuItem, {stop, {}, {kA}});
  const int32_t kept = Handler(kItemMenuItem, {keep, {}, {kA}});
  // b is made by setone, so needsMake must run that maker before its own handler.
  Handler(kItemMake, {set, {}, {kB}});
  const int32_t needsMake = Handler(kItemMenuItem, {set, {kB}, {kC}});
  Load();
  // A call while another runs, as from a modal dialog, runs no code at all:
  // not even the make handler its input would need.
  rt.block->busy = 1;
  EXPECT_EQ(Call(plain), kCancelled);
  EXPECT_EQ(Call(needsMake), kCancelled);
  EXPECT_FALSE(Defined(kA));
  EXPECT_FALSE(Defined(kB));
  // The refused call leaves the busy flag as it found it.
  EXPECT_EQ(rt.block->busy, 1);
  rt.block->busy = 0;

  // cancel() with no argument makes the call answer kCancelled and store nothing.
  EXPECT_EQ(Call(cancelled), kCancelled);
  EXPECT_FALSE(Defined(kA));
  // cancel(false) answers kOk, yet a is still not stored, and the cancel shows in the call
  // context's status flags.
  EXPECT_EQ(Call(kept), kOk) << errors;
  EXPECT_FALSE(Defined(kA)) << "no outputs after cancel(false)";
  EXPECT_TRUE(rt.block->callContext.statusFlags & kCallCancelled);
  EXPECT_EQ(rt.block->callContext.instance, 0);
  EXPECT_EQ(errors, "") << "a cancel is no error";
  EXPECT_EQ(rt.block->busy, 0);
  EXPECT_FALSE(IsAnyFunctionActive(rt.ctx()));
}

// spin counts to n, so the two handlers differ only in how long they run.
TEST_F(HandlerCallTest, RunningStatusIsReportedOnlyForLongCalls) {
  const int32_t spin = Function("spin", "function spin(n)\nk = 0;\nwhile k < n\nk = k + 1;\nend\n");
  const int32_t shortRun = Handler(kItemMenuItem, {spin, {CodeItemBuilder::Constant(30)}, {}});
  const int32_t longRun = Handler(kItemMenuItem, {spin, {CodeItemBuilder::Constant(80)}, {}});
  Load();
  // Six clock states, one double each, with the stride given to SetTimeSource.
  std::vector<double> states(6, 0.0);
  SetTimeSource(rt.block, &FakeClock, states.data(), sizeof(double));
  // Every break test moves the clock by 0.01 s and never answers a break.
  Ticker ticker{0.01};
  SetBreakCheckCallback(rt.block, &TickAndTest, &ticker);
  SetRunningStatusCallback(
      rt.block,
      [](int32_t state, double seconds, void* self) {
        static_cast<HandlerCallTest*>(self)->statusReports.emplace_back(state, seconds);
      },
      this);
  // Without the engine's poll the clock moves only through the runtime's break test.
  SetBreakPollCallback(rt.ctx(), nullptr, nullptr);  // the clock moves once per check
  ASSERT_EQ(Call(shortRun), kOk) << errors;
  // The short run ends before any running status is reported.
  EXPECT_TRUE(statusReports.empty());
  ASSERT_EQ(Call(longRun), kOk) << errors;
  ASSERT_GE(statusReports.size(), 2u);
  EXPECT_EQ(statusReports.front().first, 1);
  // The first report says running, after at least 0.5 s.
  EXPECT_GE(statusReports.front().second, 0.5);
  // A finished long call ends with a report of state 0 and 0 seconds, and every report before it
  // says running.
  EXPECT_EQ(statusReports.back(), std::pair(0, 0.0));
  for (size_t k = 0; k + 1 < statusReports.size(); ++k) EXPECT_EQ(statusReports[k].first, 1);
}

TEST_F(HandlerCallTest, ABreakStopsTheHandlerAsSuspended) {
  const int32_t loop = Function("forever", "function y = forever\ny = 0;\nwhile true\ny = y + 1;\nend\n");
  const int32_t payload = Handler(kItemMenuItem, {loop, {}, {kA}});
  Load();
  // The clock stands still and the fifth break test answers yes.
  Ticker ticker{0.0, 0, 5};
  SetBreakCheckCallback(rt.block, &TickAndTest, &ticker);
  // Only the runtime's own test may find the break: the engine's poll would stop with kHalted.
  SetBreakPollCallback(rt.ctx(), nullptr, nullptr);
  // A break ends the call as kSuspended: no output is stored, no function stays active, nothing is
  // left on the stack and busy is cleared, while something is printed to standard error.
  EXPECT_EQ(Call(payload), kSuspended);
  EXPECT_FALSE(Defined(kA));
  EXPECT_FALSE(IsAnyFunctionActive(rt.ctx()));
  EXPECT_EQ(StackValues(), 0);
  EXPECT_NE(errors, "");
  EXPECT_EQ(rt.block->busy, 0);
}

TEST_F(HandlerCallTest, FailuresArePrintedOnceAndLeaveTheEngineUsable) {
  // y is set before the error, so a staying unchanged shows that a failed handler's outputs are
  // not stored.
  const int32_t fail = Function("failing", "function y = failing\ny = 1;\nerror('handler went wrong');\n");
  // debugstop stops the handler after x is set, which leaves local variables for the printed text
  // to list.
  const int32_t stop = Function("stopped", "function y = stopped\nx = 4;\ndebugstop();\ny = x;\n");
  const int32_t ok = Function("fine", "function y = fine\ny = 6;\n");
  const int32_t failing = Handler(kItemMenuItem, {fail, {}, {kA}});
  const int32_t stopped = Handler(kItemMenuItem, {stop, {}, {kA}});
  const int32_t fine = Handler(kItemMenuItem, {ok, {}, {kA}});
  // 999 names no function.
  const int32_t missing = Handler(kItemMenuItem, {999, {}, {kA}});
  // 150 is not one of the instance's variables; the constant before it has already been pushed.
  const int32_t badInput = Handler(kItemMenuItem, {ok, {CodeItemBuilder::Constant(1), 150}, {kA}});
  Load();
  // Each failure is tried with and without a break test, since the two run paths differ.
  for (bool withBreakTest : {false, true}) {
    Ticker ticker;
    SetBreakCheckCallback(rt.block, withBreakTest ? &TickAndTest : nullptr, &ticker);
    errors.clear();
    // Read before the failing call; the first pass reads a before anything has set it.
    const std::vector<double> before = Value(kA);
    EXPECT_NE(Call(failing), kOk);
    size_t first = errors.find("handler went wrong");
    ASSERT_NE(first, std::string::npos) << errors;
    // A second search from just past the first find must come up empty: the message was printed
    // once.
    EXPECT_EQ(errors.find("handler went wrong", first + 1), std::string::npos) << errors;
    EXPECT_EQ(Value(kA), before);

    errors.clear();
    EXPECT_EQ(Call(stopped), kDebugStop);
    EXPECT_NE(errors.find("Cannot step in KV handlers.\nLocal variables:\n"), std::string::npos) << errors;
    EXPECT_EQ(Call(missing), kVarNotInSet);
    EXPECT_EQ(Call(badInput), kVarNotInSet);
    EXPECT_EQ(StackValues(), 0) << "the inputs pushed before the failing one go";
    EXPECT_FALSE(IsAnyFunctionActive(rt.ctx()));
    // After every kind of failure a plain handler still runs and stores its 6.
    EXPECT_EQ(Call(fine), kOk) << errors;
    EXPECT_EQ(Value(kA), std::vector<double>{6});
    EXPECT_EQ(StackValues(), 0);
  }
}

TEST_F(HandlerCallTest, ASandboxedInstanceIsRefusedHostNatives) {
  // which is called from the handler, and its answer lands in a.
  const int32_t probe = Function("probe", "function y = probe\ny = which('sin');\n");
  const int32_t payload = Handler(kItemMenuItem, {probe, {}, {kA}});
  Load();
  for (bool withBreakTest : {false, true}) {
    Ticker ticker;
    SetBreakCheckCallback(rt.block, withBreakTest ? &TickAndTest : nullptr, &ticker);
    // A sandboxed instance's call is refused with kSecViolation.
    FindInstanceRecord(rt.block, instance)->sandbox = 1;
    EXPECT_EQ(Call(payload), kSecViolation) << errors;
    // The flag is cleared so the same call runs, and the next pass starts unsandboxed.
    FindInstanceRecord(rt.block, instance)->sandbox = 0;
    EXPECT_EQ(Call(payload), kOk) << errors;
  }
}

// ---------------------------------------------------------------------------
// Pasted data.

TEST_F(HandlerCallTest, PastedDataIsRunOnlyAsAPlainDataExpression) {
  struct Case {
    const char* text;
    int32_t id;
    StatusCode want;
    const char* type;
  };
  // A %KV line gives the data's type before a data expression; without one the paste is plain text
  // of type text. A call such as sin(1) is refused, and two values where one is taken answer
  // kTooManyArgin.
  const Case kCases[] = {
      {"%KV xdata \"matrix\"\r\n[1 2; 3 4]", kSpecialXdatatype, kOk, "matrix"},
      {"%KV xdata \"matrix\"\r\n[1 2; 3 4]", kSpecialXdata, kOk, nullptr},
      {"plain words", kSpecialXdatatype, kOk, "text"},
      {"%KV xdata \"m\"\nsin(1)", kSpecialXdata, kUserError, nullptr},
      // Two values where the input takes one: nothing runs, nothing is cut off.
      {"%KV xdata \"m\"\n[1 2; 3 4], 5", kSpecialXdata, kTooManyArgin, nullptr},
  };
  for (const Case& c : kCases) {
    const StatusCode st = PushXdataInput(rt.block, c.id, c.text, static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_EQ(st, c.want) << c.text;
    // A refused paste leaves nothing on the stack and no function running.
    if (st != kOk) {
      EXPECT_EQ(StackValues(), 0) << c.text;
      EXPECT_FALSE(IsAnyFunctionActive(rt.ctx())) << c.text;
      continue;
    }
    if (c.type != nullptr) {
      EXPECT_EQ(PopText(), c.type);
    } else {
      EXPECT_EQ(PopReal(), (std::vector<double>{1, 2, 3, 4}));
    }
  }
  // Plain words asked as the data itself come back as that text, 11 bytes long.
  ASSERT_EQ(PushXdataInput(rt.block, kSpecialXdata, "plain words", 11), kOk);
  EXPECT_EQ(PopText(), "plain words");
}

// ---------------------------------------------------------------------------
// Error texts.

TEST_F(HandlerCallTest, RuntimeErrorTexts) {
  struct Case {
    bool block;
    StatusCode status;
    const char* want;
  };
  // Known statuses have fixed texts with or without a block; a status it has no text for is named
  // by number.
  const Case kCases[] = {
      {true, kInitError, "Initialization error"},
      {false, kInitError, "Initialization error"},
      {false, kUndefFun, "RVO error 121"},
      {true, kPlotOverflow, "Plot memory overflow"},
      {true, 10999, "Error 10999"},
  };
  for (const Case& c : kCases)
    EXPECT_STREQ(FormatRuntimeErrorText(c.block ? rt.block : nullptr, c.status), c.want) << c.status;
  // Below 10000 the engine's text of the last error.
  EXPECT_NE(RunCommand(rt.ctx(), "error('my own words')"), kOk);
  EXPECT_NE(std::string(FormatRuntimeErrorText(rt.block, kUserError)).find("my own words"), std::string::npos);
  // A runtime error with a location names its line.
  const int32_t fail = Function("failing", "function failing\nx = 1;\nerror('x');\n");
  const int32_t payload = Handler(kItemMenuItem, {fail, {}, {}});
  Load();
  EXPECT_NE(Call(payload), kOk);
  // After the failed call that location is added even to another status's text.
  EXPECT_STREQ(FormatRuntimeErrorText(rt.block, kPlotOverflow), "Plot memory overflow (line 3)");
}

// A failure for lack of room ends with what limits the block, the limit and
// where it is set, in that order, said as "out of memory" unless the status
// is the engine's out of memory, whose text says so; other failures, and a
// host that gives no limit, get no such words. A paint the break key stopped
// has no engine error to read: it says what a break says.
TEST_F(HandlerCallTest, ARoomFailureNamesTheBlocksLimit) {
  struct Case {
    StatusCode status;
    int64_t limit;
    const char* where;
    const char* note;
  };
  // The limit is written with commas every three digits, so 134217728 reads 134,217,728.
  // kOutOfMem's note leaves out the words "out of memory"; an empty source names no file; a status
  // that is not about room, or a limit of 0, gives an empty note.
  const Case kCases[] = {
      {kOutOfMem, 134217728, "a.ini", ": \"MemMax\" limits the block to 134,217,728 bytes (a.ini)"},
      {kPlotOverflow, 8290304, "a.ini", ": out of memory, \"MemMax\" limits the block to 8,290,304 bytes (a.ini)"},
      {kDataStackFull, 999, "", ": out of memory, \"MemMax\" limits the block to 999 bytes"},
      {kUserError, 134217728, "a.ini", ""},
      {kPlotOverflow, 0, "a.ini", ""},
  };
  for (const Case& c : kCases) {
    char note[256];
    // The answer is the length of the note written, checked against strlen of each expected note.
    const int32_t n = FormatMemoryLimitNote(note, sizeof note, c.status, c.limit, "\"MemMax\"", c.where);
    EXPECT_STREQ(note, c.note) << c.status;
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.note)));
  }
  // A short buffer holds what fits, terminated.
  char little[12];
  // A 12-byte buffer holds 11 characters and its NUL, and the answer is those 11, not the length
  // of the whole note.
  EXPECT_EQ(FormatMemoryLimitNote(little, sizeof little, kPlotOverflow, 1000, "M", nullptr), 11);
  EXPECT_STREQ(little, ": out of me");
  // Both halting statuses read "Execution halted" even with no block.
  for (StatusCode halted : {kSuspended, kHalted})
    EXPECT_STREQ(FormatRuntimeErrorText(nullptr, halted), "Execution halted");
}

// ---------------------------------------------------------------------------
// Threads started by a handler run on in later slices.

TEST_F(HandlerCallTest, ASliceResumesAThreadAHandlerStarted) {
  // worker is compiled only to be started by starter; no handler names it.
  Function("worker", "function worker\nglobal done; done = 1;\n");
  // starter clears done and starts the thread, which does not run before the call returns.
  const int32_t start = Function("starter", "function starter\nglobal done; done = 0;\nthreadnew(@worker);\n");
  const int32_t payload = Handler(kItemMenuItem, {start, {}, {}});
  const int32_t read =
      Handler(kItemMenuItem, {Function("isdone", "function d = isdone\nglobal done; d = done;\n"), {}, {kA}});
  Load();
  ASSERT_EQ(Call(payload), kOk) << errors;
  ASSERT_EQ(Call(read), kOk) << errors;
  EXPECT_EQ(Value(kA), std::vector<double>{0}) << "the thread has not run yet";
  // At most ten slices, stopping as soon as no thread is left.
  for (int k = 0; k < 10 && HasInterpreterThreads(rt.ctx()); ++k)
    ASSERT_EQ(RunInterpreterSlice(rt.block), kOk) << errors;
  EXPECT_FALSE(HasInterpreterThreads(rt.ctx()));
  ASSERT_EQ(Call(read), kOk) << errors;
  EXPECT_EQ(Value(kA), std::vector<double>{1});
}

// ---------------------------------------------------------------------------
// Growth: a full display list grows the block and the draw handler runs again.

TEST_F(HandlerCallTest, AFullListGrowsTheBlockAndTheHandlerRunsAgain) {
  // fill appends n doubles through appendlist, which refuses when the list is full.
  const int32_t draw = Function("fill", "function fill(n)\nappendlist(n);\n");
  // 5 doubles fit at once; 100000 do not, so the second draw must grow the block.
  const int32_t small = Handler(kItemDraw, {draw, {CodeItemBuilder::Constant(5)}, {}});
  const int32_t big = Handler(kItemDraw, {draw, {CodeItemBuilder::Constant(100000)}, {}});
  Load();
  // Another instance's list lies behind the open one.
  double* store = RuntimeBlockStore(rt.block);
  double* payload = nullptr;
  int32_t capacity = 0;
  FindLargestFreeBlock(store, &payload, &capacity, true, nullptr);
  ASSERT_GT(capacity, 400);
  ASSERT_TRUE(CommitBlockAt(store, 76, payload, capacity - 200));
  FindLargestFreeBlock(store, &payload, &capacity, false, nullptr);
  ASSERT_TRUE(CommitBlockAt(store, 77, payload, 10));
  FreeBlock(store, 76);
  // The open list gets less room than the 100000 doubles the second draw needs, as the check below
  // makes sure.
  OpenDisplayList(rt.block, instance, true);
  ASSERT_LT(rt.block->currentList.capacity, 100000);
  // Subplot 0 writes 1000 to 1004.
  SetCurrentSubplot(rt.block, 0);
  ASSERT_EQ(CallApplicationHandler(&rt.block, instance,
                                   {.payload = small, .eventKind = kItemDraw, .subplot = 0, .eventData = true}),
            kOk)
      << errors;
  SetCurrentSubplot(rt.block, 1);
  // Growth count before the big draw, to show that the draw needed a growth.
  const int grows = rt.grows;
  // The big draw overflows, the block grows and the handler runs again, now with room.
  ASSERT_EQ(CallApplicationHandler(&rt.block, instance,
                                   {.payload = big, .eventKind = kItemDraw, .subplot = 1, .eventData = true}),
            kOk)
      << errors;
  EXPECT_GT(rt.grows, grows);
  // 5 + 100000: the first section was kept and the second was written once, not once per try.
  EXPECT_EQ(rt.block->currentList.used, 100005);
  CloseDisplayList(rt.block);
  double* list = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(rt.block), instance, &list, &length));
  ASSERT_EQ(length, 100005);
  // The first section stays, the second is there once.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(list[k], 1000 + k);
  // Every 9999th value is checked: 2000 + k at place 5 + k.
  for (int k = 0; k < 100000; k += 9999) EXPECT_EQ(list[5 + k], 2000 + k);
  double* other = nullptr;
  // Instance 77's list survived the growth with its 10 doubles.
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(rt.block), 77, &other, &length));
  EXPECT_EQ(length, 10);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Reset and deletion.

TEST_F(HandlerCallTest, ResetRunsInitHandlersAndEndsWithTerminateHandlers) {
  // initone sets a; flaky fails while the global failnow is true and otherwise sets b.
  const int32_t init = Function("initone", "function y = initone\ny = 4;\n");
  const int32_t bye = Function("bye", "function bye\nglobal ended; ended = [ended 1];\n");
  const int32_t flaky =
      Function("flaky", "function y = flaky\nglobal failnow; if failnow, error('init failed'); end\ny = 5;\n");
  // getended reads back how many times bye has run.
  const int32_t ended = Function("getended", "function e = getended\nglobal ended; e = ended;\n");
  // Two init handlers, a terminate handler and an idle item with function −1.
  Handler(kItemInit, {init, {}, {kA}});
  Handler(kItemInit, {flaky, {}, {kB}});
  Handler(kItemTerminate, {bye, {}, {}});
  Handler(kItemIdle, {-1, {}, {}});
  const int32_t read = Handler(kItemMenuItem, {ended, {}, {kE}});
  Load();
  // failnow starts true, so the first reset fails at flaky.
  ASSERT_EQ(RunCommand(rt.ctx(), "global failnow ended; failnow = true; ended = [];"), kOk);
  InstanceRecord* r = FindInstanceRecord(rt.block, instance);
  // The reset answers a failure: the instance is not started and its idle state stays 0.
  EXPECT_NE(ResetInstance(&rt.block, instance), kOk);
  // The record is looked up again, as the reset was given the block's address.
  r = FindInstanceRecord(rt.block, instance);
  EXPECT_EQ(r->started, 0);
  EXPECT_EQ(r->idleState, 0);
  // The init handler before the failing one had already stored a.
  EXPECT_EQ(Value(kA), std::vector<double>{4}) << "the first init handler ran";
  EXPECT_FALSE(Defined(kB));

  ASSERT_EQ(RunCommand(rt.ctx(), "global failnow; failnow = false;"), kOk);
  // With failnow false both inits run; the instance is started with idle state 2 and idle mode 0.
  ASSERT_EQ(ResetInstance(&rt.block, instance), kOk) << errors;
  r = FindInstanceRecord(rt.block, instance);
  EXPECT_EQ(r->started, 1);
  EXPECT_EQ(r->idleState, 2);
  EXPECT_EQ(r->idleMode, 0);
  EXPECT_EQ(Value(kB), std::vector<double>{5});
  ASSERT_EQ(Call(read), kOk) << errors;
  // bye had not run, as the instance was not started before this reset.
  EXPECT_EQ(Value(kE), std::vector<double>{}) << "no terminate handler before a start";

  // A started instance ends before it starts again, and when it is deleted.
  ASSERT_EQ(ResetInstance(&rt.block, instance), kOk) << errors;
  ASSERT_EQ(Call(read), kOk) << errors;
  EXPECT_EQ(Value(kE), std::vector<double>{1});
  // Deleting runs bye again, so ended ends with two entries.
  ASSERT_EQ(DeleteInstance(&rt.block, instance), kOk) << errors;
  EXPECT_EQ(FindInstanceRecord(rt.block, instance), nullptr);
  // A second delete finds no instance.
  EXPECT_EQ(DeleteInstance(&rt.block, instance), kNonexistentInstance);
  ASSERT_EQ(RunCommand(rt.ctx(), "global ended; assert(numel(ended) == 2);"), kOk) << errors;
}

// Plain code starts nothing: no handler runs, the first run comes again.
TEST_F(HandlerCallTest, ResetOfPlainCodeRunsNoHandler) {
  const int32_t never = Function("never", "function y = never\ny = 1;\n");
  // A plain code item with an init handler behind it.
  code.Text(kItemPlainCode, "disp(1)");
  Handler(kItemInit, {never, {}, {kA}});
  Load();
  // firstRun is cleared so that finding it 1 after the reset shows the reset set it.
  FindInstanceRecord(rt.block, instance)->firstRun = 0;
  ASSERT_EQ(ResetInstance(&rt.block, instance), kOk);
  EXPECT_EQ(FindInstanceRecord(rt.block, instance)->firstRun, 1);
  // The init handler never ran, so a stays undefined.
  EXPECT_FALSE(Defined(kA));
}

// A figure shown anew in a started instance starts with no parameter.
TEST_F(HandlerCallTest, ShowingAFigureClearsItsSubplotsParameter) {
  const int32_t init = Function("initone", "function y = initone\ny = 4;\n");
  Handler(kItemInit, {init, {}, {kA}});
  // The figure item's offset from the head, which SetSubplotFigure takes.
  const int32_t figure = code.FromHead(code.Text(kItemFigure, "Curve"));
  Load();
  // The instance is started before any subplot parameter is stored.
  ASSERT_EQ(ResetInstance(&rt.block, instance), kOk) << errors;
  for (int32_t subplot : {0, 1}) {
    // Subplot 0 gets 7 and subplot 1 gets 8.
    ASSERT_EQ(PushRealScalar(rt.ctx(), 7 + subplot), kOk);
    ASSERT_EQ(StoreSubplotParameter(rt.block, instance, subplot), kOk);
  }
  InstanceRecord* r = FindInstanceRecord(rt.block, instance);
  // A 1 × 2 grid, so both subplots exist.
  r->rows = 1;
  r->columns = 2;
  // The figure is shown in subplot 1 only.
  ASSERT_EQ(SetSubplotFigure(rt.block, instance, 0, 1, figure, true), kOk);
  ASSERT_EQ(PushSubplotParameter(rt.block, instance, 0, false), kOk);
  EXPECT_EQ(PopReal(), std::vector<double>{7}) << "the other subplot keeps its parameter";
  ASSERT_EQ(PushSubplotParameter(rt.block, instance, 1, false), kOk);
  // Subplot 1's 8 is gone: it now reads empty.
  EXPECT_EQ(PopReal(), std::vector<double>{});
  EXPECT_EQ(StackValues(), 0);
}

// ---------------------------------------------------------------------------
// Display recomputation: the draw handlers rebuild the list section by section.

class DisplayTest : public HandlerCallTest {
 public:
  // A started instance in a 1 x n grid whose subplot k draws with handler k.
  void Grid(const std::vector<int32_t>& draws) {
    // A figure item first, so the instance has a figure to draw.
    code.Text(kItemFigure, "F");
    InstanceRecord* r = FindInstanceRecord(rt.block, instance);
    // Marked started directly, so no init handler runs before a display update.
    r->started = 1;
    r->rows = 1;
    r->columns = static_cast<int32_t>(draws.size());
    // Each subplot gets its draw handler slot; kNoHandler leaves a subplot that draws nothing.
    for (size_t k = 0; k < draws.size(); ++k) r->subplots[k].handlerSlots[kSlotDraw] = draws[k];
  }
  // The list as {subplot of each marker: elements behind it}.
  std::vector<std::pair<int, int>> Sections() {
    double* list = nullptr;
    int32_t length = 0;
    std::vector<std::pair<int, int>> v;
    // No list under the instance gives no sections.
    if (!FindBlock(RuntimeBlockStore(rt.block), instance, &list, &length)) return v;
    for (int32_t p = 0; p < length;) {
      // A double equal to the marker code starts a section only when a whole marker fits before
      // the end; the marker's last double is its subplot.
      if (list[p] == CodeDouble(ElementCode::kSectionMarker) && p + kSectionMarkerDoubles <= length) {
        v.push_back({static_cast<int>(list[p + kSectionMarkerDoubles - 1]), 0});
        p += kSectionMarkerDoubles;
      } else {
        // Any other double counts as one element of the latest section, and doubles before any
        // marker are not counted; appendlist(3) shows as {subplot, 3}.
        if (!v.empty()) ++v.back().second;
        ++p;
      }
    }
    return v;
  }
};

TEST_F(DisplayTest, AFailingDrawHandlerStopsTheRebuild) {
  const int32_t fill = Function("fill", "function fill(n)\nif n < 0, error('no drawing'); end\nappendlist(n);\n");
  // Each appendlist call writes its count of doubles, so a section's count is the handler's
  // constant.
  const int32_t three = Handler(kItemDraw, {fill, {CodeItemBuilder::Constant(3)}, {}});
  const int32_t fails = Handler(kItemDraw, {fill, {CodeItemBuilder::Constant(-1)}, {}});
  const int32_t four = Handler(kItemDraw, {fill, {CodeItemBuilder::Constant(4)}, {}});
  // The middle subplot has no draw handler.
  Grid({three, kNoHandler, four});
  Load();
  ASSERT_EQ(UpdateInstanceDisplay(&rt.block, instance), kOk) << errors;
  // The subplot without a handler still gets its marker, with nothing behind it.
  EXPECT_EQ(Sections(), (std::vector<std::pair<int, int>>{{0, 3}, {1, 0}, {2, 4}}));
  FindInstanceRecord(rt.block, instance)->subplots[1].handlerSlots[kSlotDraw] = fails;
  // The middle subplot now fails, so the rebuild answers a failure.
  EXPECT_NE(UpdateInstanceDisplay(&rt.block, instance), kOk);
  // Subplot 2, after the failure, has no section at all.
  EXPECT_EQ(Sections(), (std::vector<std::pair<int, int>>{{0, 3}, {1, 0}})) << "the sections before the failure stay";
  EXPECT_EQ(rt.block->currentList.key, -1) << "no list stays open";
  EXPECT_EQ(StackValues(), 0);
}

// A section marker that does not fit grows the block like an element that
// does not fit: the rebuild starts again and no subplot is left out.
TEST_F(DisplayTest, AFullStoreGrowsAndEverySectionIsThereOnce) {
  const int32_t fill = Function("fill", "function fill(n)\nappendlist(n);\n");
  // Every subplot draws two doubles.
  const int32_t two = Handler(kItemDraw, {fill, {CodeItemBuilder::Constant(2)}, {}});
  Grid({two, two, two});
  Load();
  // First with room to grow, then with the maximum held at the present size.
  for (bool canGrow : {true, false}) {
    // Another instance's list takes all but a few doubles of the store.
    double* store = RuntimeBlockStore(rt.block);
    // Both lists are freed first so that the largest free block is taken afresh on each pass.
    FreeBlock(store, 77);
    FreeBlock(store, instance);
    double* payload = nullptr;
    int32_t capacity = 0;
    FindLargestFreeBlock(store, &payload, &capacity, true, nullptr);
    ASSERT_GT(capacity, 20);
    // Instance 77 takes all but four doubles of the largest free block.
    ASSERT_TRUE(CommitBlockAt(store, 77, payload, capacity - 4));
    // The maximum is set to the present size in bytes, 8 per element of memory, so no growth is
    // possible on this pass.
    if (!canGrow) rt.maximum = 8 * static_cast<int64_t>(rt.memory.size());
    // Growth count before the update.
    const int grows = rt.grows;
    const StatusCode st = UpdateInstanceDisplay(&rt.block, instance);
    if (canGrow) {
      ASSERT_EQ(st, kOk) << errors;
      EXPECT_GT(rt.grows, grows);
      // Each of the three subplots is there once with its two doubles.
      EXPECT_EQ(Sections(), (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
    } else {
      // Without growth the update answers kPlotOverflow instead of going on.
      EXPECT_EQ(st, kPlotOverflow) << "the shell hears of it when the block cannot grow";
    }
    // On both paths no list is left open.
    EXPECT_EQ(rt.block->currentList.key, -1);
  }
}

TEST_F(DisplayTest, AfterDisplayHandlersRunOnlyWithAListedVariableDefined) {
  // Each run of count appends to the global ran, so the number of runs can be read back.
  const int32_t count = Function("count", "function count\nglobal ran; ran = [ran 1];\n");
  Grid({kNoHandler});
  // This item lists a; the item after it lists no variable.
  code.Item(kItemAfterDisplay, {1, kA, count, 0, 0});
  code.Item(kItemAfterDisplay, {0, count, 0, 0});
  Load();
  ASSERT_EQ(RunCommand(rt.ctx(), "global ran; ran = [];"), kOk);
  auto ran = [&](int n) {
    return RunCommand(rt.ctx(), "global ran; assert(numel(ran) == " + std::to_string(n) + ");") == kOk;
  };
  VariableStore* store = RuntimeVariableStore(rt.block);
  // The variable state is opened so the write of a below can be stepped back.
  ASSERT_EQ(OpenVariableState(store, instance), kOk);
  SetVariable(kA, 1);
  ASSERT_EQ(UpdateInstanceDisplay(&rt.block, instance), kOk) << errors;
  // With a defined both after-display handlers run.
  EXPECT_TRUE(ran(2));
  ASSERT_EQ(RedrawSubplotsFast(&rt.block, instance), kOk) << errors;
  // The fast redraw runs none, so the count stays 2.
  EXPECT_TRUE(ran(2)) << "the rebuild during a drag runs none";
  // Undo back to where a was never set.
  ASSERT_EQ(StepVariableStateBack(RuntimeVariableStore(rt.block), instance), kOk);
  ASSERT_EQ(UpdateInstanceDisplay(&rt.block, instance), kOk) << errors;
  // After stepping back a is undefined, so only the handler that lists nothing runs: 3 runs in
  // all.
  EXPECT_TRUE(ran(3)) << "only the handler that lists no variable";
}

TEST_F(DisplayTest, AnApplicationWithoutFiguresStartsOnTheFirstUpdate) {
  // initone appends to inits and sets a = 4.
  const int32_t init = Function("initone", "function y = initone\nglobal inits; inits = [inits 1]; y = 4;\n");
  Handler(kItemInit, {init, {}, {kA}});
  Load();
  ASSERT_EQ(RunCommand(rt.ctx(), "global inits; inits = [];"), kOk);
  // Without a figure the first display update starts the instance and runs its init.
  ASSERT_EQ(UpdateInstanceDisplay(&rt.block, instance), kOk) << errors;
  EXPECT_EQ(FindInstanceRecord(rt.block, instance)->started, 1);
  EXPECT_EQ(Value(kA), std::vector<double>{4});
  ASSERT_EQ(UpdateInstanceDisplay(&rt.block, instance), kOk);
  // The second update finds the instance started and runs init no more.
  ASSERT_EQ(RunCommand(rt.ctx(), "global inits; assert(numel(inits) == 1);"), kOk) << "started once";
  // An instance that was never created is refused.
  EXPECT_EQ(UpdateInstanceDisplay(&rt.block, instance + 40), kNonexistentInstance);
}

TEST_F(DisplayTest, PlainCodeDrawsIntoTheLastSubplotAndStopsAtABreak) {
  // The plain code writes three doubles and then loops until the break test stops it.
  code.Text(kItemPlainCode, "appendlist(3);\nk = 0;\nwhile true, k = k + 1; end\n");
  Load();
  Ticker ticker;
  // The third break test answers yes.
  ticker.breakAfter = 3;
  SetBreakCheckCallback(rt.block, &TickAndTest, &ticker);
  // Two rows, so the last subplot is 1.
  FindInstanceRecord(rt.block, instance)->rows = 2;
  const StatusCode st = UpdateInstanceDisplay(&rt.block, instance);
  EXPECT_NE(st, kOk);
  EXPECT_EQ(ticker.calls, 3) << "the break test is asked until it answers yes";
  double* list = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(rt.block), instance, &list, &length));
  ASSERT_EQ(length, 3);
  // 1000 × (1 + 1) + 0 = 2000: AppendNative saw subplot 1 as current.
  EXPECT_EQ(list[0], 2000) << "written for subplot 1, the last of two";
  const InstanceRecord* r = FindInstanceRecord(rt.block, instance);
  // After the halt firstRun is 0, standard input 0 and no subplot is current.
  EXPECT_EQ(r->firstRun, 0);
  EXPECT_EQ(rt.block->callContext.standardInput, 0);
  EXPECT_EQ(rt.block->currentSubplot, -1);
  // The callback held the address of the local ticker.
  SetBreakCheckCallback(rt.block, nullptr, nullptr);
}

TEST_F(DisplayTest, ACopyOfTheSelectedSubplotIsDrawnAloneOrReportedAsNotDrawn) {
  // curve plots 1:n, or fails for a negative n.
  const int32_t draw = Function("curve", "function curve(n)\nif n < 0, error('no copy'); end\nplot(1:n);\n");
  const int32_t three = Handler(kItemDraw, {draw, {CodeItemBuilder::Constant(3)}, {}});
  const int32_t fails = Handler(kItemDraw, {draw, {CodeItemBuilder::Constant(-1)}, {}});
  Grid({three, three});
  Load();
  // The recording device writes each drawing call as text in rec, which the checks below search.
  Recording rec;
  const DrawingDevice device = RecordingDevice();
  SetDrawingDevice(rt.block, &device);
  SetDeviceContext(rt.block, &rec);
  // A 400 × 200 area, so the two subplots lie side by side.
  ASSERT_EQ(SetInstanceViewArea(&rt.block, instance, 0, 400, 0, 200), kOk);
  auto rectOf = [&](int k) {
    const double* s = FindInstanceRecord(rt.block, instance)->subplots[k].subplotRect;
    return std::vector<double>(s, s + 4);
  };
  // Counts the recorded calls that start with the prefix.
  auto drew = [&](const std::string& prefix) {
    return std::count_if(rec.calls.begin(), rec.calls.end(),
                         [&](const std::string& c) { return c.starts_with(prefix); });
  };

  // Two selected: the whole instance, background first.
  FindInstanceRecord(rt.block, instance)->selection = 3;
  ASSERT_EQ(DrawSelectedSubplot(&rt.block, instance, 0, 100, 0, 50), kOk) << errors;
  ASSERT_FALSE(rec.calls.empty());
  EXPECT_TRUE(rec.calls.front().starts_with("beginClip 0 800 0 400")) << rec.calls.front();
  // No update has run, so there is no curve to draw.
  EXPECT_EQ(drew("polyline style"), 0) << "the list was never built";

  // One selected: drawn alone into the copy's rectangle; layout and list back.
  rec.calls.clear();
  // Only subplot 1 is selected, so it is drawn alone.
  FindInstanceRecord(rt.block, instance)->selection = 2;
  ASSERT_EQ(DrawSelectedSubplot(&rt.block, instance, 0, 100, 0, 50), kOk) << errors;
  EXPECT_GE(drew("polyline"), 1);
  EXPECT_GE(drew("beginClip 0 100 0 50"), 1) << "the copy's rectangle";
  // Afterwards subplot 1 has its own rectangle again, the right half of the area.
  EXPECT_EQ(rectOf(1), (std::vector<double>{200, 400, 0, 200}));
  // The full list, both sections, is rebuilt after the copy.
  EXPECT_EQ(Sections().size(), 2u) << "the full list again";

  // A failing draw handler: reported, nothing drawn, the layout back.
  rec.calls.clear();
  // Subplot 1 now fails, so the copy fails too.
  FindInstanceRecord(rt.block, instance)->subplots[1].handlerSlots[kSlotDraw] = fails;
  EXPECT_NE(DrawSelectedSubplot(&rt.block, instance, 0, 100, 0, 50), kOk);
  EXPECT_EQ(drew("polyline"), 0);
  EXPECT_EQ(rectOf(1), (std::vector<double>{200, 400, 0, 200}));

  // No room for the section marker: kExhaustedRsrc, nothing drawn, the layout back.
  FindInstanceRecord(rt.block, instance)->subplots[1].handlerSlots[kSlotDraw] = three;
  double* store = RuntimeBlockStore(rt.block);
  // The instance's list is freed and instance 77 takes all but four doubles, with the maximum held
  // at the present size, so the marker has no room.
  FreeBlock(store, instance);
  double* payload = nullptr;
  int32_t capacity = 0;
  FindLargestFreeBlock(store, &payload, &capacity, true, nullptr);
  ASSERT_TRUE(CommitBlockAt(store, 77, payload, capacity - 4));
  rt.maximum = 8 * static_cast<int64_t>(rt.memory.size());
  rec.calls.clear();
  // Then the copy answers kExhaustedRsrc, draws nothing and restores the layout.
  EXPECT_EQ(DrawSelectedSubplot(&rt.block, instance, 0, 100, 0, 50), kExhaustedRsrc);
  EXPECT_EQ(drew("polyline"), 0);
  EXPECT_EQ(rectOf(1), (std::vector<double>{200, 400, 0, 200}));
  // The local device is replaced before it goes out of scope.
  SetDrawingDevice(rt.block, &kInitialRuntimeDevice);
}

// The background reaches from the window's edge over every subplot.
TEST_F(DisplayTest, DrawInstanceClearsFromTheEdgeOverTheLayout) {
  // One subplot without a draw handler is enough for the background.
  Grid({kNoHandler});
  Load();
  Recording rec;
  const DrawingDevice device = RecordingDevice();
  SetDrawingDevice(rt.block, &device);
  SetDeviceContext(rt.block, &rec);
  struct Case {
    double box[4];
    const char* want;
  };
  // The same box twice, with its y edges in either order; the clip's y edges follow the order the
  // box gives.
  const Case kCases[] = {{{10, 410, 20, 220}, "beginClip 0 810 0 420"}, {{10, 410, 220, 20}, "beginClip 0 810 420 0"}};
  for (const Case& c : kCases) {
    rec.calls.clear();
    ASSERT_EQ(SetInstanceViewArea(&rt.block, instance, c.box[0], c.box[1], c.box[2], c.box[3]), kOk);
    // Marked for redraw so the test can see DrawInstance clear the mark.
    FindInstanceRecord(rt.block, instance)->needsRedraw = 1;
    DrawInstance(rt.block, instance);
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls.front(), c.want);
    EXPECT_FALSE(InstanceNeedsRedraw(rt.block, instance));
  }
  SetDrawingDevice(rt.block, &kInitialRuntimeDevice);
}

TEST_F(DisplayTest, ResizeHandlersRunOnlyOnceTheInstanceStarted) {
  const int32_t count = Function("resized", "function resized\nglobal sizes; sizes = [sizes 1];\n");
  // Two resize handlers, so the count can tell whether both ran.
  Handler(kItemResize, {count, {}, {}});
  Handler(kItemResize, {count, {}, {}});
  Load();
  ASSERT_EQ(RunCommand(rt.ctx(), "global sizes; sizes = [];"), kOk);
  // A size set before the instance starts runs no resize handler.
  ASSERT_EQ(SetInstanceViewArea(&rt.block, instance, 0, 300, 0, 200), kOk);
  ASSERT_EQ(RunCommand(rt.ctx(), "global sizes; assert(isempty(sizes));"), kOk) << "not started yet";
  FindInstanceRecord(rt.block, instance)->started = 1;
  // Once started, a new size runs both.
  ASSERT_EQ(SetInstanceViewArea(&rt.block, instance, 0, 400, 0, 200), kOk);
  ASSERT_EQ(RunCommand(rt.ctx(), "global sizes; assert(numel(sizes) == 2);"), kOk) << errors;
}

// A resize handler that fails is the view area's answer, with its line,
// as a draw handler's failure is the display's: the area is set all the
// same, the handlers after it do not run, and the outputs keep their values.
TEST_F(DisplayTest, AFailingResizeHandlerIsTheViewAreasAnswer) {
  const int32_t sized =
      Function("sized", "function w = sized(width)\nw = width;\nerror('the resize handler failed at %d', width);\n");
  const int32_t count = Function("counted", "function counted\nglobal sizes; sizes = [sizes 1];\n");
  Handler(kItemResize, {sized, {kSpecialWidth}, {kA}});
  Handler(kItemResize, {count, {}, {}});
  Load();
  ASSERT_EQ(RunCommand(rt.ctx(), "global sizes; sizes = [];"), kOk);
  FindInstanceRecord(rt.block, instance)->started = 1;
  errors.clear();
  // The area is set to 300 across, and the failure is the call's answer.
  const StatusCode st = SetInstanceViewArea(&rt.block, instance, 0, 300, 0, 200);
  ASSERT_EQ(st, kUserError);
  const std::string text = FormatRuntimeErrorText(rt.block, st);
  EXPECT_NE(text.find("the resize handler failed at 300"), std::string::npos) << text;
  // The text names the failing function and its line.
  EXPECT_NE(text.find("(sized;3)"), std::string::npos) << text;
  EXPECT_EQ(FindInstanceRecord(rt.block, instance)->box[1], 300);
  // w was set before the error, yet a is not stored.
  EXPECT_TRUE(Value(kA).empty()) << "the failed handler's output is not stored";
  // The second resize handler did not run.
  ASSERT_EQ(RunCommand(rt.ctx(), "global sizes; assert(isempty(sizes));"), kOk) << errors;
  // The engine stays usable: the next size runs the handlers again.
  EXPECT_EQ(SetInstanceViewArea(&rt.block, instance, 0, 400, 0, 200), kUserError);
  EXPECT_NE(std::string(FormatRuntimeErrorText(rt.block, kUserError)).find("failed at 400"), std::string::npos);
}

TEST_F(DisplayTest, SelectAllDrawsOnlyTheMarksThatChange) {
  Grid({kNoHandler, kNoHandler, kNoHandler});
  Load();
  Recording rec;
  DrawingDevice device = RecordingDevice();
  SetDrawingDevice(rt.block, &device);
  SetDeviceContext(rt.block, &rec);
  auto marks = [&]() {
    const auto n = std::count_if(rec.calls.begin(), rec.calls.end(),
                                 [](const std::string& c) { return c.starts_with("focusRect"); });
    rec.calls.clear();
    return n;
  };
  InstanceRecord* r = FindInstanceRecord(rt.block, instance);
  // Subplot 1 is selected before all are selected.
  r->selection = 2;
  EXPECT_EQ(SelectAllSubplots(rt.block, instance, true), kOk);
  // Only subplots 0 and 2 get new marks, and all three bits are set afterwards.
  EXPECT_EQ(marks(), 2) << "subplot 1 was marked already";
  EXPECT_EQ(r->selection, 7u);
  EXPECT_EQ(SelectAllSubplots(rt.block, instance, true), kOk);
  // Selecting all again changes nothing and draws nothing.
  EXPECT_EQ(marks(), 0);
  EXPECT_EQ(SelectAllSubplots(rt.block, instance, false), kOk);
  // Clearing all removes three marks and leaves no bit set.
  EXPECT_EQ(marks(), 3);
  EXPECT_EQ(r->selection, 0u);

  // A free layout's mark has its four resize handles.
  r->freeLayout = 1;
  // Free layout with three rows and one column.
  r->rows = 3;
  r->columns = 1;
  EXPECT_EQ(SetSelectionMask(rt.block, instance, 1, true), kOk);
  // One mark and its four resize handles: 5 calls.
  EXPECT_EQ(marks(), 5);

  // Options that forbid selecting leave everything as it is.
  r->optionBits = 8;
  EXPECT_EQ(SelectAllSubplots(rt.block, instance, true), kOk);
  EXPECT_EQ(marks(), 0);
  EXPECT_EQ(r->selection, 1u);
  r->optionBits = 0;

  // Without an inverting frame the marks are drawn as plain frames and the
  // view must repaint to remove them.
  device.focusRect = nullptr;
  EXPECT_EQ(SelectAllSubplots(rt.block, instance, true), kRepaintNeeded);
  EXPECT_EQ(std::count_if(rec.calls.begin(), rec.calls.end(),
                          [](const std::string& c) { return c.starts_with("frameRect"); }),
            10);
  // An instance that was never created is refused.
  EXPECT_EQ(SelectAllSubplots(rt.block, instance + 40, true), kNonexistentInstance);
  SetDrawingDevice(rt.block, &kInitialRuntimeDevice);
}

TEST_F(DisplayTest, SectionsAreDrawnFromTheirMarkersOnly) {
  const int32_t draw = Function("curve", "function curve(n)\nplot(1:n);\n");
  const int32_t three = Handler(kItemDraw, {draw, {CodeItemBuilder::Constant(3)}, {}});
  Grid({three, three});
  Load();
  Recording rec;
  const DrawingDevice device = RecordingDevice();
  ASSERT_EQ(SetInstanceViewArea(&rt.block, instance, 0, 400, 0, 200), kOk);
  // The list is rebuilt first, so both sections are there to draw.
  ASSERT_EQ(UpdateInstanceDisplay(&rt.block, instance), kOk) << errors;
  int32_t position = 0;
  // Drawing from position 0 moves the position past the whole first section, beyond its marker.
  ASSERT_TRUE(DrawSubplotSection(rt.block, instance, &position, false, &device, &rec));
  EXPECT_GT(position, kSectionMarkerDoubles);
  // One past the marker is a curve, not a section.
  int32_t inside = 1;
  rec.calls.clear();
  EXPECT_FALSE(DrawSubplotSection(rt.block, instance, &inside, false, &device, &rec));
  EXPECT_TRUE(rec.calls.empty());
  ASSERT_TRUE(DrawSubplotSection(rt.block, instance, &position, false, &device, &rec));
  // Past the last section there is nothing more to draw.
  EXPECT_FALSE(DrawSubplotSection(rt.block, instance, &position, false, &device, &rec)) << "the end of the list";
  // With no device nothing is drawn.
  EXPECT_FALSE(DrawSubplotSection(rt.block, instance, &position, false, nullptr, &rec)) << "no device";

  // While the list is being written it is drawn as far as it goes.
  OpenDisplayList(rt.block, instance, true);
  // A list opened for subplot 0 with nothing in it but a marker, written by hand.
  SetCurrentSubplot(rt.block, 0);
  double* list = RuntimeBlockStore(rt.block) + rt.block->currentList.offset;
  ASSERT_TRUE(AppendSectionMarker(list, rt.block->currentList.capacity, &rt.block->currentList.used, 0));
  rec.calls.clear();
  position = 0;
  // The open list is drawn up to its used part, so the position stops right after the marker.
  EXPECT_TRUE(DrawSubplotSection(rt.block, instance, &position, false, &device, &rec));
  EXPECT_EQ(position, kSectionMarkerDoubles);
  EXPECT_FALSE(rec.calls.empty());
  // The list is closed before the test ends.
  CloseDisplayList(rt.block);
}

// A device without an inverting focus rectangle cannot keep the selection
// marks and the rubber band on the screen: every section drawn puts them back.
TEST_F(DisplayTest, SectionsDrawTheOverlaysADeviceCannotKeep) {
  const int32_t draw = Function("curve", "function curve(n)\nplot(1:n);\n");
  const int32_t three = Handler(kItemDraw, {draw, {CodeItemBuilder::Constant(3)}, {}});
  Grid({three, three});
  Load();
  ASSERT_EQ(SetInstanceViewArea(&rt.block, instance, 0, 400, 0, 200), kOk);
  ASSERT_EQ(UpdateInstanceDisplay(&rt.block, instance), kOk) << errors;
  InstanceRecord* r = FindInstanceRecord(rt.block, instance);
  // Subplot 1 is selected, subplot 0 is the one being manipulated, and a rubber band is shown.
  r->selection = 2;
  rt.block->manipulatedSubplot = 0;
  rt.block->groupMask = 2;
  rt.block->rubberBandShown = 1;
  // The plot and subplot rectangles from the view area's layout.
  const double* p0 = r->subplots[0].plotRect;
  const double* p1 = r->subplots[1].plotRect;
  const double* outer1 = r->subplots[1].subplotRect;
  // Numbers written as the recording device writes them, with %g.
  auto num = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return std::string(b);
  };
  // Arguments come as x0, x1, y0, y1 but are written as x0 y0 x1 y1.
  auto frame = [&](double x0, double x1, double y0, double y1) {
    return "frameRect " + num(x0) + " " + num(y0) + " " + num(x1) + " " + num(y1);
  };
  // The calls after the section's own drawing that frame something.
  Recording rec;
  // Draws the first section from position 0 and keeps only the calls that frame something or draw
  // the dashed outline.
  auto overlays = [&](const DrawingDevice& device, bool layoutOnly) {
    rec.calls.clear();
    int32_t position = 0;
    EXPECT_TRUE(DrawSubplotSection(rt.block, instance, &position, layoutOnly, &device, &rec));
    std::vector<std::string> out;
    for (const std::string& c : rec.calls)
      if (c.starts_with("frameRect") || c.starts_with("focusRect") || c.starts_with("polyline style 64 "))
        out.push_back(c);
    return out;
  };

  DrawingDevice device = RecordingDevice();
  // A device with an inverting focus rectangle keeps the overlays itself, so the section draws
  // none.
  EXPECT_TRUE(overlays(device, false).empty()) << "an inverting device keeps them by itself";
  device.focusRect = nullptr;
  // Laying out only draws nothing, even on a device that cannot keep overlays.
  EXPECT_TRUE(overlays(device, true).empty()) << "laying out draws nothing";

  // The band runs from (50, 60) to (30, 90).
  rt.block->anchor[0] = 50, rt.block->anchor[1] = 60;
  rt.block->movingPoint[0] = 30, rt.block->movingPoint[1] = 90;
  // The offset from subplot 0's plot rectangle to subplot 1's.
  const double dx = p1[0] - p0[0], dy = p1[2] - p0[2];
  // Three frames: the selection mark on subplot 1, the band in subplot 0, and the same band moved
  // by the offset into subplot 1.
  EXPECT_EQ(overlays(device, false),
            (std::vector<std::string>{frame(outer1[0], outer1[1], outer1[2], outer1[3]), frame(30, 50, 60, 90),
                                      frame(30 + dx, 50 + dx, 60 + dy, 90 + dy)}));

  // Zoom along x: the band spans each subplot's height.
  rt.block->anchor[1] = rt.block->movingPoint[1] = 0;
  r->selection = 0;
  EXPECT_EQ(overlays(device, false),
            (std::vector<std::string>{frame(30, 50, std::min(p0[2], p0[3]), std::max(p0[2], p0[3])),
                                      frame(30 + dx, 50 + dx, std::min(p1[2], p1[3]), std::max(p1[2], p1[3]))}));

  // Without a frame operation either: a dashed black outline.
  device.frameRect = nullptr;
  rt.block->groupMask = 0;
  const std::vector<std::string> dashed = overlays(device, false);
  ASSERT_EQ(dashed.size(), 1u);
  EXPECT_TRUE(dashed[0].starts_with("polyline style 64 (0,0,0) 30,")) << dashed[0];

  // While subplots are moved the marks follow the moved group, not the selection.
  rt.block->rubberBandShown = 0;
  rt.block->outlinesShown = 1;
  rt.block->outlineOffset[0] = 5, rt.block->outlineOffset[1] = 7;
  rt.block->groupMask = 1;
  r->selection = 2;
  device.frameRect = RecordingDevice().frameRect;
  const double* outer0 = r->subplots[0].subplotRect;
  // The mark lies on subplot 0, the moved group, shifted by the outline offset, and not on the
  // selected subplot 1.
  EXPECT_EQ(overlays(device, false),
            (std::vector<std::string>{
                frame(outer0[0] + rt.block->outlineOffset[0], outer0[1] + rt.block->outlineOffset[0],
                      outer0[2] + rt.block->outlineOffset[1], outer0[3] + rt.block->outlineOffset[1])}));
  rt.block->outlinesShown = 0;
}

TEST_F(DisplayTest, ScratchMemoryNeverLendsTheOpenList) {
  OpenDisplayList(rt.block, instance, true);
  // Ten doubles count as written.
  rt.block->currentList.used = 10;
  void* scratch = nullptr;
  int64_t bytes = 0;
  GetRuntimeScratchMemory(rt.block, &scratch, &bytes);
  double* open = RuntimeBlockStore(rt.block) + rt.block->currentList.offset;
  // The scratch memory starts just after the written part of the open list.
  EXPECT_EQ(scratch, open + 10) << "only behind the written part";
  // Its size is the rest of the list in bytes, 8 per double.
  EXPECT_EQ(bytes, 8 * int64_t{rt.block->currentList.capacity - 10});
  rt.block->currentList.used = rt.block->currentList.capacity;
  // A full list lends nothing.
  GetRuntimeScratchMemory(rt.block, &scratch, &bytes);
  EXPECT_EQ(bytes, 0);
  rt.block->currentList.used = 0;
  CloseDisplayList(rt.block);
  GetRuntimeScratchMemory(rt.block, &scratch, &bytes);
  // With the list closed the scratch memory is the largest free block.
  EXPECT_GT(bytes, 0) << "the largest free block once no list is open";
}

// ---------------------------------------------------------------------------
// The demonstration application, saved and restored, starts and follows a drag.

TEST(DemoApplication, InitAndDragHandlersRunAfterARestore) {
  // The application is built in one runtime and restored into another.
  GrowingRuntime source{int64_t{1} << 20};
  // Every handler of a figure must exist before the figure can be shown.
  const std::pair<const char*, const char*> kFunctions[] = {
      {"init", "function [px, py] = init\npx = 1;\npy = 2;\n"},
      {"draw", "function draw(px, py)\n"},
      {"mousedrag", "function [px, py] = mousedrag(z, x, y)\npx = real(z) + x;\npy = imag(z) + 0 * y;\n"},
  };
  // The three handlers are compiled before the demo application is built.
  for (const auto& [name, text] : kFunctions) {
    ASSERT_EQ(DeclareAndCompileFunction(source.ctx(), name, nullptr, 0, text, static_cast<int32_t>(std::strlen(text)),
                                        1, false),
              kOk)
        << name;
  }
  constexpr int32_t kPx = 200, kPy = 201;
  // px and py are instance 0's variables.
  for (int32_t id : {kPx, kPy}) ASSERT_EQ(AddVariableToSet(RuntimeVariableStore(source.block), 0, id, 0), kOk);
  const DemoLayout demo = BuildDemoApplication(source.block);

  GrowingRuntime target{int64_t{1} << 20};
  // The target gets the source's application image and starts it with a reset.
  ASSERT_EQ(Restore(&target.block, WriteApplicationImageChunks(source.block)), kOk);
  ASSERT_EQ(ResetInstance(&target.block, 0), kOk);
  EXPECT_EQ(FindInstanceRecord(target.block, 0)->started, 1);
  // Reads a scalar variable of the target; −1 when it is undefined.
  auto value = [&](int32_t id) {
    int32_t cells = 0;
    const double* data = nullptr;
    double x = -1;
    EXPECT_EQ(ReadVariable(RuntimeVariableStore(target.block), 0, 0, id, &cells, &data), kOk);
    if (cells > 0 && PushCopiedValue(target.ctx(), data) == kOk) {
      EXPECT_EQ(PopRealScalar(target.ctx(), &x), kOk);
    }
    return x;
  };
  // init has set px to 1 and py to 2.
  EXPECT_EQ(value(kPx), 1);
  EXPECT_EQ(value(kPy), 2);

  EventRecord& e = target.block->event;
  e = EventRecord{};
  e.x = 3, e.y = 4;
  // The event gives x = 3 and y = 4, with both flags set.
  e.flags = kEventX | kEventY;
  // The drag handler runs in subplot 0 with event data.
  ASSERT_EQ(CallApplicationHandler(
                &target.block, 0, {.payload = demo.drag, .eventKind = kItemMouseDrag, .subplot = 0, .eventData = true}),
            kOk);
  // px = real(z) + 3 is 4, so z's real part was 1; py = imag(z) is 4.
  EXPECT_EQ(value(kPx), 4);
  EXPECT_EQ(value(kPy), 4);
}

}  // namespace
