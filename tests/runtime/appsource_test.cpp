// Applications written in the language, read as korvatil-attach reads them,
// built into images and started in the headless host.
#include "tools/appsource.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "engine/context.h"
#include "runtime/runtime.h"
#include "runtime/variablestore.h"
#include "tests/support/golden.h"
#include "tools/demoapplication.h"
#include "tools/headlesshost.h"

namespace {

// Reads the whole file as raw bytes, so CR LF and CR line ends reach the parser unchanged. A path
// that cannot be opened leaves the stream without data and gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The image of the source, with the data files it names from folder,
// restored and shown once in a 640 x 480 view.
void Start(const std::string& text, HeadlessHost* host, const std::string& folder = ".") {
  // The steps run in a fixed order: parse, read the data files, build the chunks, restore them
  // into the host, then size, update and draw. Each ASSERT here returns from this helper only, so
  // callers that must stop at a failed start wrap the call in ASSERT_NO_FATAL_FAILURE.
  AppSource app;
  std::string error;
  // "app" is the application name. The library form of a build makes a library name from it, as
  // the test refusing "my-app" shows.
  ASSERT_TRUE(ParseAppSource(text, "app", &app, &error)) << error;
  // This runs after the parse because it fills in the bytes of the files that the '%!
  // embeddeddata' lines named. Those files are looked up in folder.
  ASSERT_TRUE(ReadAppDataFiles(&app, folder, &error)) << error;
  std::vector<std::vector<uint8_t>> chunks;
  ASSERT_TRUE(BuildAppImage(app, &chunks, &error)) << error;
  // A failed restore leaves nothing to size, update or draw, hence ASSERT rather than EXPECT.
  ASSERT_EQ(host->Restore(chunks), kOk);
  EXPECT_EQ(host->SetViewSize(0, 640, 480), kOk);
  // The update must answer kOk before the first draw; if it does not, the helper ends before
  // anything is drawn.
  ASSERT_EQ(host->Update(0), kOk);
  host->Draw(0);
}

// Reads a variable by its numeric id. The tests number these from 200, in the order the handler
// lines first name them. A copy is pushed on the engine's stack and popped back as a real scalar,
// so the push and the pop balance.
double Value(HeadlessHost* host, int32_t id) {
  int32_t cells = 0;
  const double* data = nullptr;
  // NaN is the answer on every path that does not reach the pop: a missing variable, one with no
  // cells, or a copy that cannot be pushed. Tests use std::isnan on it to see a variable that was
  // never set.
  double v = NAN;
  EngineContext* ctx = RuntimeEngine(host->block());
  // The && chain stops early, so an empty variable (cells == 0) is never pushed.
  if (ReadVariable(RuntimeVariableStore(host->block()), 0, 0, id, &cells, &data) == kOk && cells > 0 &&
      PushCopiedValue(ctx, data) == kOk) {
    EXPECT_EQ(PopRealScalar(ctx, &v), kOk);
  }
  return v;
}

// Each source is read (error "") or refused with exactly its error.
template <class Cases>
void ExpectParses(const Cases& cases) {
  // For each case, the parse must succeed exactly when the expected error is empty, and the error
  // text must equal the expected one. A source meant to parse must therefore also leave error
  // empty.
  for (const auto& c : cases) {
    AppSource app;
    std::string error;
    // `*c.error == 0` tests for the empty expected error by its first character.
    EXPECT_EQ(ParseAppSource(c.text, "app", &app, &error), *c.error == 0) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// Every source must fail to parse with its exact message, which names the line of the first fault,
// counting from 1. Messages are compared whole, so changing any wording breaks this test.
TEST(AppSource, LinesItCannotReadAreNamedWithTheirNumbers) {
  // Several cases probe limits by one step. Element ids go up to 2147483647, and one above is
  // refused. Constant inputs run from -1073741824 to 1073741823, that is -2^30 to 2^30 - 1, and
  // one beyond either end is refused. Names may have 28 characters, and the probes have 29.
  const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"%! tilte Curve\nfunction f\n", "line 1: unknown line '%! tilte'"},
      {"%! title\n", "line 1: 'title' needs its text"},
      {"%! figure F\n%! draw\n", "line 2: a handler: [outputs] = function(inputs), read ''"},
      {"%! draw d(x)\nfunction d(x)\n", "line 1: 'draw' belongs to a figure: a '%! figure' line before it"},
      {"%! item \"Go\" go\nfunction go\n", "line 1: 'item' belongs to a menu: a '%! menu' line before it"},
      {"%! menu M\n%! item Go go\nfunction go\n", "line 2: an item's label stands in double quotes"},
      {"%! init [a, 1] = f\nfunction a = f\n", "line 1: an output list holds names: [a, b] = f(...)"},
      {"%! init a = f(x y)\nfunction a = f(x)\n", "line 1: ',' between inputs"},
      {"%! figure F\n%!   mousedrag 2147483648 d()\nfunction d\n",
       "line 2: an element id is an integer from 0 to 2147483647, read 2147483648"},
      {"%! figure F\n%!   mousedown 99999999999999999999999 d\nfunction d\n",
       "line 2: an element id is an integer from 0 to 2147483647, read 99999999999999999999999"},
      {"%! init [p] = start(99999999999)\nfunction p = start(x)\n",
       "line 1: a constant input lies between -1073741824 and 1073741823, read 99999999999"},
      {"%! init [p] = start(-1073741825)\nfunction p = start(x)\n",
       "line 1: a constant input lies between -1073741824 and 1073741823, read -1073741825"},
      {"%! init p = pick(0.5)\nfunction p = pick(x)\n", "line 1: constant inputs are integers, read '0.5'"},
      {"%! init p = pick(1e3, 2)\nfunction p = pick(x, y)\n", "line 1: constant inputs are integers, read '1e3'"},
      {"%! init p = pick(-)\nfunction p = pick(x)\n", "line 1: an input is a name or an integer"},
      {"%! init a = f(x\nfunction a = f(x)\n", "line 1: ')' after the inputs"},
      {"%! init a = f extra\nfunction a = f\n", "line 1: nothing after the handler, read 'extra'"},
      {"%! init a = g\nfunction a = f\n", "line 1: no function 'g' in the file"},
      {"%! init [end, if] = start\nfunction [a, b] = start\n",
       "line 1: 'end' is a keyword: variables take other names"},
      {"%! menu M\n%! item \"Go\" go(while)\nfunction go(x)\n",
       "line 2: 'while' is a keyword: variables take other names"},
      {"%! init f = f\nfunction f = f\n", "line 1: 'f' is a function of the file: variables take other names"},
      {"%! init a = f(abcdefghijklmnopqrstuvwxyz123)\nfunction a = f(x)\n",
       "line 1: a variable has a name of at most 28 characters, read 'abcdefghijklmnopqrstuvwxyz123'"},
      {"%! init a = abcdefghijklmnopqrstuvwxyz123\nfunction a = abcdefghijklmnopqrstuvwxyz123\n",
       "line 1: a handler's function has a name of at most 28 characters, read 'abcdefghijklmnopqrstuvwxyz123'"},
      {"%! init a = f\nx = 1;\nfunction a = f\n",
       "line 2: an application with handlers is made of functions: this line lies outside them"},
  };
  for (const auto& c : kCases) {
    AppSource app;
    std::string error;
    // A fresh AppSource and error string per case keep one case's result from leaking into the
    // next.
    EXPECT_FALSE(ParseAppSource(c.text, "app", &app, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// The extreme constants an input id can hold reach the function whole.
TEST(AppSource, ConstantInputsAtTheirLimitsArriveWhole) {
  HeadlessHost host;
  // The init line passes -2^30, 2^30 - 1 and -0 to f, whose outputs a, b and c take ids 200, 201
  // and 202 in the order they are named. EXPECT_EQ on doubles counts -0 as equal to 0.
  ASSERT_NO_FATAL_FAILURE(Start(
      "%! init [a, b, c] = f(-1073741824, 1073741823, -0)\nfunction [a, b, c] = f(x, y, z)\na = x; b = y; c = z;\n",
      &host));
  EXPECT_EQ(Value(&host, 200), -1073741824);
  EXPECT_EQ(Value(&host, 201), 1073741823);
  EXPECT_EQ(Value(&host, 202), 0);
}

TEST(AppSource, AFunctionThatDoesNotCompileIsNamedWithTheCompilersMessage) {
  AppSource app;
  std::string error;
  // Only the build compiles the functions, so this source parses even though 'a = (;' cannot
  // compile.
  ASSERT_TRUE(ParseAppSource("%! init [a] = f\nfunction a = f\na = (;\n", "app", &app, &error)) << error;
  std::vector<std::vector<uint8_t>> chunks;
  EXPECT_FALSE(BuildAppImage(app, &chunks, &error));
  // rfind(prefix, 0) == 0 checks that the error starts with the prefix. The prefix names the
  // function and the line its 'function' line stands on.
  EXPECT_EQ(error.rfind("function f (line 2): ", 0), 0u) << error;
  EXPECT_GT(error.size(), 25u) << "the compiler's own message follows: " << error;

  ASSERT_TRUE(
      ParseAppSource("%! init [a] = f\nfunction a = f\na = 1;\n\nb = nosuchfunction(a);\n", "app", &app, &error))
      << error;
  EXPECT_FALSE(BuildAppImage(app, &chunks, &error));
  EXPECT_EQ(error, "function f (line 2): Unknown variable or function 'nosuchfunction'");
}

// Plain code is compiled as the application compiles it, where a name
// nothing defines waits for its run.
TEST(AppSource, PlainCodeIsCompiledWhenItIsBuilt) {
  const struct {
    const char* text;
    const char* error;  // "" when it builds
  } kCases[] = {
      {"x = (1;\n", "the code does not compile: Unexpected semicolon"},
      {"%! title T\nx = 1;\n\nx = (1;\n", "the code does not compile: Unexpected semicolon (4)"},
      {"x = 1;\ny = [1 2;\nplot(x)\n",
       "the code does not compile: Wrong number of output arguments (1) for function 'plot'"},
      {"x = 1;\ndrawnlater(x);\n", ""},
      {"disp(g(2));\nfunction y = g(x)\ny = x.^2;\n", ""},
  };
  for (const auto& c : kCases) {
    AppSource app;
    std::string error;
    ASSERT_TRUE(ParseAppSource(c.text, "app", &app, &error)) << error;
    // The last case shows that a function defined below the code leaves the source plain.
    ASSERT_TRUE(app.plainCode) << c.text;
    std::vector<std::vector<uint8_t>> chunks;
    EXPECT_EQ(BuildAppImage(app, &chunks, &error), *c.error == 0) << c.text;
    // Only failing cases have a message to compare.
    if (*c.error != 0) {
      EXPECT_EQ(error, c.error) << c.text;
    }
  }
}

// What outgrows the builder's first block grows it: long texts, many
// variables, many handler functions.
TEST(AppSource, LongTextsAndManyNamesGrowTheBuildersBlock) {
  // The source is made large in several ways: a title of two million characters, 1000 output
  // variables v0 to v999, and 1200 menu items, each calling its own function f0 to f1199.
  std::string title(2000000, 't');
  std::string outputs, values, items, functions;
  for (int k = 0; k < 1000; ++k) {
    // The separator is left out before the first name, so outputs reads "v0, v1, ..., v999".
    outputs += (k ? ", v" : "v") + std::to_string(k);
    values += "v" + std::to_string(k) + " = " + std::to_string(k) + ";\n";
  }
  for (int k = 0; k < 1200; ++k) {
    // Item "Fk" assigns v0 from fk, and fk returns k, so running that item sets v0 to k.
    items += "%!   item \"F" + std::to_string(k) + "\" v0 = f" + std::to_string(k) + "\n";
    functions += "function v = f" + std::to_string(k) + "\nv = " + std::to_string(k) + ";\n";
  }
  const std::string text = "%! title " + title + "\n%! init [" + outputs + "] = start\n%! menu M\n" + items +
                           "function [" + outputs + "] = start\n" + values + functions;
  // The restore does not grow the block for names: the desktop's least
  // first block holds these.
  HeadlessHost host(0x7E8000);
  // The host here is created with its first block size given explicitly, while every other host in
  // the file uses the default constructor.
  ASSERT_NO_FATAL_FAILURE(Start(text, &host));
  const char* shown = nullptr;
  int32_t length = 0;
  StatusCode st = kOk;
  // GetInstanceTitle may answer with a grow-and-retry status when the title does not fit. The loop
  // then expands the runtime memory and asks again. It stops on success, on any other status, or
  // when the expansion fails, and st keeps the last answer.
  while (IsGrowAndRetryStatus(st = GetInstanceTitle(host.block(), 0, &shown, &length)) &&
         ExpandRuntimeMemory(host.blockAddress(), st)) {
  }
  ASSERT_EQ(st, kOk);
  EXPECT_EQ(std::string(shown, size_t(length)), title);
  // v999 is the thousandth name, so its id is 200 + 999 = 1199, and start set it to 999.
  EXPECT_EQ(Value(&host, 1199), 999);
  int32_t command = 0;
  // There is no break, so the last matching entry wins; the labels here are unique.
  for (const HeadlessHost::MenuEntry& e : host.BuildMenus(0))
    if (e.menu == 'm' && e.text == "F700") command = e.command;
  ASSERT_NE(command, 0);
  // Item "F700" runs v0 = f700, so v0, with id 200, becomes 700.
  ASSERT_EQ(host.RunMenuCommand(0, command), kRepaintNeeded);
  EXPECT_EQ(Value(&host, 200), 700);

  // More names than that table takes are refused.
  std::string many;
  // This builds 10000 names, w0 to w9999, in one output list.
  for (int k = 0; k < 10000; ++k) many += (k ? ", w" : "w") + std::to_string(k);
  AppSource app;
  std::string error;
  ASSERT_TRUE(ParseAppSource("%! init [" + many + "] = start\nfunction start\n", "app", &app, &error)) << error;
  std::vector<std::vector<uint8_t>> chunks;
  EXPECT_FALSE(BuildAppImage(app, &chunks, &error));
  // Only the start and the end of the message are fixed. The number between them is the limit, and
  // the test does not compare it.
  EXPECT_EQ(error.rfind("line 1: too many names: an application may have ", 0), 0u) << error;
  EXPECT_NE(error.find(" variables and handler functions"), std::string::npos) << error;
}

// A folder of its own under the test's temporary folder, with the files given.
std::string FolderWith(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
  // Any folder of that name left by an earlier run is removed first, so the folder holds exactly
  // the files given.
  const std::string folder = ::testing::TempDir() + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // Each file is written in binary, so CR LF in the contents reaches the disk unchanged.
  for (const auto& [file, bytes] : files) std::ofstream(folder + "/" + file, std::ios::binary) << bytes;
  return folder;
}

// Returns the command of the first entry on menu 'm' with that label, or 0 when there is none.
// Callers check for 0 with ASSERT_NE before running the command.
int32_t MenuCommand(HeadlessHost* host, const std::string& label) {
  for (const HeadlessHost::MenuEntry& e : host->BuildMenus(0))
    if (e.menu == 'm' && e.text == label) return e.command;
  return 0;
}

// The image items a handler line puts in: an init text that sets the
// variables and the title after the init handler, data files read back
// through efopen as text and as base64, and a function exported to kvcall.
TEST(AppSource, InitTextDataFilesAndNamedFunctionsReachTheApplication) {
  // The init handler sets a = 2 and n = 1. The init text then sets n = 5 and the title. Ids follow
  // the order the lines first name the variables: a, n, then t and b from the Read item, then r
  // from the Call item.
  const std::string text =
      "%! init [a, n] = start\n"
      "%! inittext n = 5;\n"
      "%! inittext _title = 'From the init text';\n"
      "%! embeddeddata table.txt\n"
      "%! embeddeddata bytes.b64\n"
      "%! namedfunction scale [a] = rescale(a)\n"
      "%! menu Data\n"
      "%!   item \"Read\" [t, b] = readdata\n"
      "%!   item \"Call\" r = callself\n"
      "function [a, n] = start\na = 2; n = 1;\n"
      "function [t, b] = readdata\n"
      "f = efopen('table.txt'); first = fgetl(f); second = fgetl(f); fclose(f);\n"
      "t = 100 * length(first) + length(second);\n"
      "g = efopen('bytes.b64', 'base64'); b = sum(fread(g)); fclose(g);\n"
      "function r = callself\nr = kvcall(kvcurrentinstance, 'scale', 3);\n"
      "function [b, r] = rescale(a, k)\nb = a * k; r = b;\n";
  // table.txt ends its lines with CR LF. bytes.b64 holds base64 text, which efopen's 'base64' mode
  // reads back as bytes.
  const std::string folder =
      FolderWith("appdata", {{"table.txt", "first line\r\nsecond\r\n"}, {"bytes.b64", "AQID/w==\n"}});
  HeadlessHost host;
  Start(text, &host, folder);
  constexpr int32_t kA = 200, kN = 201, kT = 202, kB = 203, kR = 204;
  EXPECT_EQ(Value(&host, kA), 2);
  EXPECT_EQ(Value(&host, kN), 5) << "the init text runs after the init handler";
  const char* title = nullptr;
  int32_t length = 0;
  ASSERT_EQ(GetInstanceTitle(host.block(), 0, &title, &length), kOk);
  EXPECT_EQ(std::string(title, size_t(length)), "From the init text");

  ASSERT_NE(MenuCommand(&host, "Read"), 0);
  // MenuCommand builds the menus anew on each call, so the command is looked up again rather than
  // kept.
  ASSERT_EQ(host.RunMenuCommand(0, MenuCommand(&host, "Read")), kRepaintNeeded);
  // "first line" has 10 characters and "second" has 6, each read without its CR, so t = 100 * 10 +
  // 6 = 1006. A CR kept on each line would give 1107 instead.
  EXPECT_EQ(Value(&host, kT), 1006) << "CR LF read as one line end";
  // b is the sum of the decoded bytes, which the test expects to be 1, 2, 3 and 255, giving 261.
  EXPECT_EQ(Value(&host, kB), 1 + 2 + 3 + 255);

  ASSERT_NE(MenuCommand(&host, "Call"), 0);
  ASSERT_EQ(host.RunMenuCommand(0, MenuCommand(&host, "Call")), kRepaintNeeded);
  // callself calls the export 'scale'. Its line names the input a, which is 2, and leaves k to
  // kvcall's own argument 3. So b = 2 * 3 = 6 is stored back into a, and r is 6 as well.
  EXPECT_EQ(Value(&host, kA), 6) << "kvcall stored the exported function's output";
  EXPECT_EQ(Value(&host, kR), 6);
}

// The documentation's example of the three items, attached as
// korvatil-attach attaches it.
TEST(AppSource, TheMeasurementsExampleReadsItsDataAndScalesThroughItsExport) {
  // RVO_SOURCE_DIR comes from the build, so the example and its data files are read from the
  // source tree.
  const std::string folder = std::string(RVO_SOURCE_DIR) + "/docs/examples";
  HeadlessHost host;
  Start(ReadFile(folder + "/measurements.rvl"), &host, folder);
  ASSERT_EQ(host.Draw(0), kOk);
  constexpr int32_t kK = 202;  // after x and y
  EXPECT_EQ(Value(&host, kK), 1) << "set by the init text";
  // The six points of the file, drawn: x up to 5, y up to 6.
  const SubplotRecord* s = &FindInstanceRecord(host.block(), 0)->subplots[0];
  EXPECT_GE(s->maximum[0], 5);
  EXPECT_GE(s->maximum[1], 6);
  EXPECT_LT(s->maximum[1], 12);
  ASSERT_NE(MenuCommand(&host, "Twice as high"), 0);
  ASSERT_EQ(host.RunMenuCommand(0, MenuCommand(&host, "Twice as high")), kRepaintNeeded);
  EXPECT_EQ(Value(&host, kK), 2) << "through the exported function";
  // The extents are read again after an Update that follows the menu command, and y must now reach
  // 12, twice the earlier lower bound of 6.
  ASSERT_EQ(host.Update(0), kOk);
  EXPECT_GE(FindInstanceRecord(host.block(), 0)->subplots[0].maximum[1], 12);
}

// Data files leave plain code plain, and its figure script reads them.
TEST(AppSource, PlainCodeReadsItsDataFiles) {
  // d.txt holds "seven", which has 5 characters, so n = 5 and plot(1:n, 1:n) reaches x = 5.
  const std::string folder = FolderWith("appplaindata", {{"d.txt", "seven\n"}});
  const std::string text =
      "%! embeddeddata d.txt\nf = efopen('d.txt'); n = length(fgetl(f)); fclose(f);\nplot(1:n, 1:n);\n";
  AppSource app;
  std::string error;
  ASSERT_TRUE(ParseAppSource(text, "app", &app, &error)) << error;
  // The embeddeddata line alone does not turn the source into a handler application.
  EXPECT_TRUE(app.plainCode);
  HeadlessHost host;
  Start(text, &host, folder);
  EXPECT_GE(FindInstanceRecord(host.block(), 0)->subplots[0].maximum[0], 5);
}

TEST(AppSource, ImageItemLinesThatNameNothingUsableAreRefused) {
  // Some cases fail at the parse. Others, the missing files, fail only when the data files are
  // read.
  const std::string folder = FolderWith("appdatabad", {{"here.txt", "x"}});
  // sub is a folder. So 'sub' names something that exists but is no file, and it is refused as
  // missing, just like missing.txt.
  std::filesystem::create_directories(folder + "/sub");
  const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"%! inittext\n", "line 1: 'inittext' needs its code"},
      {"%! embeddeddata ../here.txt\n",
       "line 1: a data file is named as a file beside the source (letters, digits, "
       "'_', '.' and '-', not first '.'), read '../here.txt'"},
      {"%! embeddeddata sub/here.txt\n",
       "line 1: a data file is named as a file beside the source (letters, "
       "digits, '_', '.' and '-', not first '.'), read 'sub/here.txt'"},
      {"%! embeddeddata\n",
       "line 1: a data file is named as a file beside the source (letters, digits, '_', '.' "
       "and '-', not first '.'), read ''"},
      {"%! embeddeddata here.txt\n%! embeddeddata here.txt\n", "line 2: the data file 'here.txt' is embedded already"},
      {"%! embeddeddata missing.txt\nx = 1;\n", "line 1: no data file 'missing.txt' beside the source"},
      {"%! embeddeddata sub\nx = 1;\n", "line 1: no data file 'sub' beside the source"},
      {"%! namedfunction 1x [a] = f(a)\nfunction a = f(a)\n",
       "line 1: a named function's name is a name (a letter, then letters, digits and '_'), read '1x'"},
      {"%! namedfunction g[a] = f(a)\n%! namedfunction g [a] = f(a)\nfunction a = f(a)\n",
       "line 2: 'g' is a named function already"},
      {"%! namedfunction g [a] = nof(a)\nfunction a = f(a)\n", "line 1: no function 'nof' in the file"},
  };
  for (const auto& c : kCases) {
    AppSource app;
    std::string error;
    // The && calls ReadAppDataFiles only after a successful parse, so error holds the first
    // failure.
    const bool read = ParseAppSource(c.text, "app", &app, &error) && ReadAppDataFiles(&app, folder, &error);
    EXPECT_FALSE(read) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// The walkthrough's application: two subplots chosen by its init handler, a
// slider, a menu entry, and a drag that recomputes the curve.
TEST(AppSource, TheWalkthroughApplicationShowsTwoSubplotsAndFollowsThePointAndTheSlider) {
  HeadlessHost host;
  ASSERT_NO_FATAL_FAILURE(Start(ReadFile(std::string(RVO_SOURCE_DIR) + "/docs/examples/powercurve.rvl"), &host));
  const InstanceRecord* r = FindInstanceRecord(host.block(), 0);
  // The init handler asks for one row of two subplots, titled Curve and Power.
  EXPECT_EQ(r->rows, 1);
  EXPECT_EQ(r->columns, 2);
  const char* title = nullptr;
  int32_t length = 0;
  for (const auto& [column, want] : {std::pair{0, "Curve"}, std::pair{1, "Power"}}) {
    ASSERT_TRUE(GetSubplotFigureTitle(host.block(), 0, 0, column, &title, &length)) << column;
    EXPECT_EQ(std::string(title, size_t(length)), want);
  }
  // Variables are numbered as the handler lines first name them.
  constexpr int32_t kP = 200, kPx = 201, kPy = 202;
  EXPECT_EQ(Value(&host, kP), 2);
  EXPECT_EQ(Value(&host, kPx), 1);
  EXPECT_EQ(Value(&host, kPy), 1);

  std::vector<std::string> entries;
  for (const HeadlessHost::MenuEntry& e : host.BuildMenus(0))
    if (e.menu == 'm') entries.push_back(e.text);
  // Only menu 'm' entries are collected, in the order BuildMenus gives them.
  EXPECT_EQ(entries, (std::vector<std::string>{"Curve", "Reset"}));

  // Drag the point up: the curve's factor follows it.
  SetMouseMode(host.blockAddress(), kModeManipulate);
  const SubplotRecord* s = &FindInstanceRecord(host.block(), 0)->subplots[0];
  double x = 1, y = 1, X = 0, Y = 0;
  DataToPixel(s, &x, &y, nullptr, 1, &X, &Y, nullptr);
  ASSERT_EQ(host.MouseDown(0, X, Y), kRepaintNeeded);
  // The drag moves 40 pixels up, to a smaller Y. Each step of press, drag and release must answer
  // kRepaintNeeded.
  ASSERT_EQ(host.MouseDrag(0, X, Y - 40), kRepaintNeeded);
  ASSERT_EQ(host.MouseUp(0), kRepaintNeeded);
  // py rises above 1.05 while px stays at 1 within 1e-9, so the drag moved the point only
  // vertically.
  EXPECT_GT(Value(&host, kPy), 1.05);
  EXPECT_NEAR(Value(&host, kPx), 1, 1e-9);

  // Drag the slider's knob to the right: the power follows it.
  host.Draw(0);
  double* list = nullptr;
  int32_t doubles = 0;
  // FindBlock hands out the element list as doubles, and NextElement walks it with a cursor that
  // starts at offset 0.
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(host.block()), 0, &list, &doubles));
  const double* track = nullptr;
  ElementCursor cursor{list, doubles, 0};
  for (ListElement e; NextElement(&cursor, &e);)
    if (e.code == ElementCode::kSlider) track = e.data + 3;
  ASSERT_NE(track, nullptr) << "the slider";
  // The press lands at the fraction (2 - 0.5) / (4 - 0.5) = 1.5 / 3.5 ≈ 0.43 of the way from
  // track[0] to track[1], midway across the track. A drag of 30 pixels to the right must then
  // raise p above 2.1.
  const double along = track[0] + (2 - 0.5) / (4 - 0.5) * (track[1] - track[0]), across = (track[2] + track[3]) / 2;
  ASSERT_EQ(host.MouseDown(0, along, across), kRepaintNeeded);
  ASSERT_EQ(host.MouseDrag(0, along + 30, across), kRepaintNeeded);
  ASSERT_EQ(host.MouseUp(0), kRepaintNeeded);
  EXPECT_GT(Value(&host, kP), 2.1);
}

// Two drawings of the same size, pixel for pixel; otherwise both are left as
// PNGs in the test's temporary folder for a person to compare.
::testing::AssertionResult SameDrawing(HeadlessHost* source, HeadlessHost* compiled, const std::string& name) {
  cairo_surface_t* a = source->surface();
  cairo_surface_t* b = compiled->surface();
  // Cairo needs a flush before the pixel data is read directly, so that any pending drawing lands
  // in the buffer.
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  // differing stays -1 when the sizes differ, and the message below then reads "sizes differ".
  int64_t differing = -1, painted = 0;
  if (w == cairo_image_surface_get_width(b) && h == cairo_image_surface_get_height(b)) {
    differing = 0;
    // The top-left pixel of the first drawing serves as the background, and painted counts the
    // pixels of a that differ from it.
    const uint8_t* corner = cairo_image_surface_get_data(a);
    for (int y = 0; y < h; ++y) {
      // Rows are addressed through each surface's own stride, which may exceed 4 * width.
      const uint8_t* ra = cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a);
      const uint8_t* rb = cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b);
      for (int x = 0; x < w; ++x) {
        // Each pixel is compared as its 4 bytes.
        differing += std::memcmp(ra + 4 * x, rb + 4 * x, 4) != 0;
        painted += std::memcmp(ra + 4 * x, corner, 4) != 0;
      }
    }
  }
  // Two drawings that both stayed blank would agree too.
  if (differing == 0 && painted > int64_t{w} * h / 100) return ::testing::AssertionSuccess();
  if (differing == 0) return ::testing::AssertionFailure() << "nothing was drawn";
  // Both hosts write PNGs only on failure, and the results of the writes are ignored.
  const std::string base = ::testing::TempDir() + name;
  (void)source->WritePng(base + ".source.png");
  (void)compiled->WritePng(base + ".compiled.png");
  return ::testing::AssertionFailure() << (differing < 0 ? std::string("sizes differ")
                                                         : std::to_string(differing) + " pixels differ")
                                       << ", drawings left in " << base << ".{source,compiled}.png";
}

// The demonstration image with its functions as library source holds them
// declared without code: each compiles at its first call, through the
// runtime's library reader, and then draws and answers the mouse and the
// menu exactly as the compiled image does.
TEST(LibraryReader, TheDemonstrationWithItsFunctionsAsSourceDrawsAsTheCompiledOne) {
  // Both hosts get the demo image: one with its functions as library source, the other compiled.
  // Every step below is done to both in the same order, so drawings, variables and status text can
  // be compared.
  HeadlessHost hosts[2];
  HeadlessHost& source = hosts[0];
  HeadlessHost& compiled = hosts[1];
  const AppFunctions kForms[] = {AppFunctions::kLibrarySource, AppFunctions::kCompiled};
  int32_t codeTop[2] = {};
  // grewCode reads the engine's codeTop and reports whether it rose since the previous call for
  // that host. The first call, made just after Restore, only records the baseline.
  const auto grewCode = [&](int k) {
    const int32_t before = codeTop[k];
    codeTop[k] = RuntimeEngine(hosts[k].block())->codeTop;
    return codeTop[k] > before;
  };
  for (int k = 0; k < 2; ++k) {
    std::vector<std::vector<uint8_t>> chunks;
    std::string error;
    ASSERT_TRUE(BuildDemoImage({}, &chunks, &error, kForms[k])) << error;
    ASSERT_EQ(hosts[k].Restore(chunks), kOk) << k;
    (void)grewCode(k);
    EXPECT_EQ(hosts[k].SetViewSize(0, 640, 480), kOk);
    ASSERT_EQ(hosts[k].Update(0), kOk) << k;
    hosts[k].Draw(0);
  }
  // The source host compiled init and draw at first use, so its code grew; the compiled host's
  // code did not.
  EXPECT_TRUE(grewCode(0)) << "init and draw compiled at their first call";
  EXPECT_FALSE(grewCode(1));
  EXPECT_TRUE(SameDrawing(&source, &compiled, "demo-start"));

  // The point dragged up and to the right: the drag handler compiles at the
  // press.
  for (int k = 0; k < 2; ++k) {
    const SubplotRecord* s = &FindInstanceRecord(hosts[k].block(), 0)->subplots[0];
    // The demo's point at data (1, 2) is pressed, then dragged 40 pixels right and 30 up.
    double x = 1, y = 2, X = 0, Y = 0;
    DataToPixel(s, &x, &y, nullptr, 1, &X, &Y, nullptr);
    ASSERT_EQ(hosts[k].MouseDown(0, X, Y), kRepaintNeeded) << k;
    ASSERT_EQ(hosts[k].MouseDrag(0, X + 40, Y - 30), kRepaintNeeded) << k;
    ASSERT_EQ(hosts[k].MouseUp(0), kRepaintNeeded) << k;
    hosts[k].Draw(0);
  }
  EXPECT_TRUE(grewCode(0)) << "mousedrag compiled at the press";
  EXPECT_FALSE(grewCode(1));
  // px must pass 1.1, and both forms must agree exactly, down to the status text.
  EXPECT_GT(Value(&source, kDemoPx), 1.1);
  EXPECT_EQ(Value(&source, kDemoPx), Value(&compiled, kDemoPx));
  EXPECT_EQ(Value(&source, kDemoPy), Value(&compiled, kDemoPy));
  EXPECT_EQ(source.statusText(), compiled.statusText());
  EXPECT_TRUE(SameDrawing(&source, &compiled, "demo-dragged"));

  // The menu's reset puts the point back.
  for (int k = 0; k < 2; ++k) {
    int32_t command = 0;
    // There is no break, so the last entry matching kDemoResetItem supplies the command.
    for (const HeadlessHost::MenuEntry& e : hosts[k].BuildMenus(0))
      if (e.menu == 'm' && e.text == kDemoResetItem) command = e.command;
    ASSERT_NE(command, 0) << k;
    ASSERT_EQ(hosts[k].RunMenuCommand(0, command), kRepaintNeeded) << k;
    hosts[k].Draw(0);
  }
  EXPECT_TRUE(grewCode(0)) << "resetpoint compiled at its item";
  // The reset puts the point back at (1, 2), where it was pressed.
  EXPECT_EQ(Value(&source, kDemoPx), 1);
  EXPECT_EQ(Value(&source, kDemoPy), 2);
  EXPECT_TRUE(SameDrawing(&source, &compiled, "demo-reset"));
}

// The writer's library name is an identifier made of the instance's name.
TEST(LibraryReader, AnApplicationNameThatMakesNoLibraryNameIsRefused) {
  AppSource app;
  std::string error;
  // "my-app" parses. Only the library form needs the name "_KV_" + name, which the '-' keeps from
  // being an identifier; the compiled form builds.
  ASSERT_TRUE(ParseAppSource("%! init [a] = f\nfunction a = f\na = 1;\n", "my-app", &app, &error)) << error;
  std::vector<std::vector<uint8_t>> chunks;
  EXPECT_FALSE(BuildAppImage(app, &chunks, &error, AppFunctions::kLibrarySource));
  EXPECT_EQ(error, "the source library's name _KV_my-app is no identifier");
  EXPECT_TRUE(BuildAppImage(app, &chunks, &error, AppFunctions::kCompiled)) << error;
}

// An init handler that sums n functions defined below it, each of the given
// number of lines: fk(1) = 1 + sin(1) * (0 + 1 + ... + (lines - 1)) / 1000.
TEST(AppSource, FunctionsCallOthersFurtherDownAndMayOutgrowTheFirstBlock) {
  // In each function, y starts at x = 1 and adds sin(1) * j / 1000 for j from 0 to lines - 1, that
  // is sin(1) * lines * (lines - 1) / 2 / 1000 in all. With 200 lines: 200 * 199 / 2 = 19900, and
  // sin(1) * 19.9 ≈ 16.75, so each function gives about 17.75 and 24 of them total about 425.9.
  // One function of one line gives exactly 1.
  const struct {
    int functions, lines;
  } kCases[] = {{1, 1}, {24, 200}};  // the second needs more code room than a fresh block has
  for (const auto& c : kCases) {
    std::string text = "%! init s = total\nfunction s = total\ns = 0;\n";
    // total calls f0 onward, all of which the file defines below it.
    for (int k = 0; k < c.functions; ++k) text += "s = s + f" + std::to_string(k) + "(1);\n";
    for (int k = 0; k < c.functions; ++k) {
      text += "function y = f" + std::to_string(k) + "(x)\ny = x;\n";
      for (int j = 0; j < c.lines; ++j) text += "y = y + sin(x) * " + std::to_string(j) + " / 1000;\n";
    }
    // lines * (lines - 1) is always even, so the integer division by 2 loses nothing.
    const double want = c.functions * (1 + std::sin(1.0) * (c.lines * (c.lines - 1) / 2) / 1000.0);
    for (AppFunctions form : {AppFunctions::kCompiled, AppFunctions::kLibrarySource}) {
      const std::string what = std::to_string(c.functions) + " functions, form " + std::to_string(int(form));
      AppSource app;
      std::string error;
      ASSERT_TRUE(ParseAppSource(text, "sums", &app, &error)) << error;
      std::vector<std::vector<uint8_t>> chunks;
      ASSERT_TRUE(BuildAppImage(app, &chunks, &error, form)) << what << ": " << error;
      // This host is only restored and updated, with no view size and no draw, and s (id 200) is
      // already set.
      HeadlessHost host;
      ASSERT_EQ(host.Restore(chunks), kOk) << what;
      ASSERT_EQ(host.Update(0), kOk) << what;
      EXPECT_NEAR(Value(&host, 200), want, 1e-9) << what;
    }
  }
}

// The walkthrough's point dragged once and the drag undone: the picture is
// the one before the drag, axes and all, although the state undone to was
// stored by the init handler before anything was drawn. The grid and the
// scale a draw handler asks for come back the same way.
TEST(AppSource, UndoingADragBringsBackThePictureBeforeIt) {
  // In kGrids the point sits at (a, 0) with a = 0.5 under zgrid. In kLogs it sits at (10, 10) on a
  // loglog scale. Both are dragged through element 1, whose x becomes a.
  const std::string kGrids =
      "%! init a = start\n%! figure Roots\n%!   draw roots(a)\n%!   mousedrag 1 a = move(_x1)\n"
      "function a = start\nsubplots('Roots');\na = 0.5;\n"
      "function roots(a)\nzgrid;\nplot([-1.2 a 1.2], [-1.2 0 1.2], 'o', 1);\n"
      "function a = move(x)\na = x;\n";
  const std::string kLogs =
      "%! init a = start\n%! figure Decades\n%!   draw decades(a)\n%!   mousedrag 1 a = move(_x1)\n"
      "function a = start\nsubplots('Decades');\na = 10;\n"
      "function decades(a)\nscale('loglog');\nplot([1 a 1000], [1 10 1000], 'o', 1);\n"
      "function a = move(x)\na = x;\n";
  const struct {
    const char* name;
    std::string text;
    double x, y;  // the point pressed, in data coordinates
  } kCases[] = {
      {"powercurve-undone", ReadFile(std::string(RVO_SOURCE_DIR) + "/docs/examples/powercurve.rvl"), 1, 1},
      {"zgrid-undone", kGrids, 0.5, 0},
      {"loglog-undone", kLogs, 10, 10},
  };
  // Two hosts start from the same source. before is only started. after is dragged 30 pixels right
  // and 30 up, then undone, and the undo must answer kRepaintNeeded. Its redraw must then match
  // before, pixel for pixel.
  for (const auto& c : kCases) {
    HeadlessHost before, after;
    ASSERT_NO_FATAL_FAILURE(Start(c.text, &before));
    ASSERT_NO_FATAL_FAILURE(Start(c.text, &after));
    SetMouseMode(after.blockAddress(), kModeManipulate);
    const SubplotRecord* s = &FindInstanceRecord(after.block(), 0)->subplots[0];
    double x = c.x, y = c.y, X = 0, Y = 0;
    DataToPixel(s, &x, &y, nullptr, 1, &X, &Y, nullptr);
    ASSERT_EQ(after.MouseDown(0, X, Y), kRepaintNeeded);
    ASSERT_EQ(after.MouseDrag(0, X + 30, Y - 30), kRepaintNeeded);
    ASSERT_EQ(after.MouseUp(0), kRepaintNeeded);
    ASSERT_EQ(UndoInstanceChange(after.blockAddress(), 0), kRepaintNeeded);
    after.Draw(0);
    EXPECT_TRUE(SameDrawing(&before, &after, c.name));
  }
}

TEST(AppSource, AFileWithoutHandlerLinesIsPlainCode) {
  HeadlessHost host;
  // A title line alone is no handler line, so this source is plain code.
  ASSERT_NO_FATAL_FAILURE(Start("%! title Parabola\nx = 0:0.1:1;\nplot(x, x.^2);\n", &host));
  int32_t instance = 0;
  EXPECT_TRUE(IsPlainCodeInstance(host.block(), &instance));
  const char* title = nullptr;
  int32_t length = 0;
  ASSERT_EQ(GetInstanceTitle(host.block(), 0, &title, &length), kOk);
  EXPECT_EQ(std::string(title, size_t(length)), "Parabola");
  double* list = nullptr;
  int32_t doubles = 0;
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(host.block()), 0, &list, &doubles));
  // The element list must be longer than two section markers, 2 * kSectionMarkerDoubles doubles.
  EXPECT_GT(doubles, 2 * kSectionMarkerDoubles) << "the code plotted";
}

}  // namespace

namespace {

// The pixel centre of a subplot's plot area.
std::pair<double, double> Centre(HeadlessHost* host, int k) {
  // The first two values of plotRect are averaged for x, and the last two for y.
  const double* p = FindInstanceRecord(host->block(), 0)->subplots[k].plotRect;
  return {(p[0] + p[1]) / 2, (p[2] + p[3]) / 2};
}

// The data point's pixel in subplot k.
std::pair<double, double> Pixel(HeadlessHost* host, int k, double x, double y) {
  double X = 0, Y = 0;
  // DataToPixel is given one point (count 1); the z arguments are passed as null.
  DataToPixel(&FindInstanceRecord(host->block(), 0)->subplots[k], &x, &y, nullptr, 1, &X, &Y, nullptr);
  return {X, Y};
}

// The instance's handler lines, each run by the event it names: keys (one
// key, an arrow, any other), resize, make, after-display with and without
// the variables that run it, the init-text handler and the options.
TEST(AppSource, InstanceHandlerLinesRunAtTheirEvents) {
  const std::string text =
      "%! init [n, w] = start\n"
      "%! key \"a\" n = add(n, 1)\n"
      "%! key up n = add(n, 10)\n"
      "%! key any [n, k] = other(n, _key)\n"
      "%! resize w = measure(_width)\n"
      "%! make m = twice(n)\n"
      "%! afterdisplay {n} shown = count(shown)\n"
      "%! afterdisplay {never} idle = count(idle)\n"
      "%! afterdisplay always = count(always)\n"
      "%! inittext q = 3;\n"
      "%! inittexthandler r = fromtext(q)\n"
      "%! options nolayout noselectall\n"
      "%! figure F\n"
      "%!   draw show(m)\n"
      "function [n, w] = start\nn = 0; w = 0;\n"
      "function m = add(n, d)\nm = n + d;\n"
      "function [m, k] = other(n, key)\nm = n + 100; k = double(key(1));\n"
      "function w = measure(width)\nw = width;\n"
      "function m = twice(n)\nm = 2 * n;\n"
      "function d = count(c)\nif isempty(c), c = 0; end\nd = c + 1;\n"
      "function r = fromtext(q)\nr = 10 * q;\n"
      "function show(m)\nplot(1:3, m * [1 1 1]);\n";
  HeadlessHost host;
  // The init text sets q = 3. fromtext(q) then gives r = 10 * 3 = 30, and twice(n) with n = 0
  // gives m = 0.
  ASSERT_NO_FATAL_FAILURE(Start(text, &host));
  // Numbered as the lines first name them.
  constexpr int32_t kN = 200, kW = 201, kK = 202, kM = 203, kShown = 204, kNever = 205, kIdle = 206, kAlways = 207,
                    kQ = 208, kR = 209;
  EXPECT_EQ(Value(&host, kR), 30) << "the init-text handler took q from the init text";
  EXPECT_EQ(Value(&host, kM), 0) << "the make handler made the draw handler's input";
  EXPECT_GE(Value(&host, kShown), 1);
  EXPECT_GE(Value(&host, kAlways), 1);
  // The count on the {never} line did not run, so idle was never set.
  EXPECT_TRUE(std::isnan(Value(&host, kIdle))) << "never is never defined";
  EXPECT_TRUE(std::isnan(Value(&host, kQ))) << "the init-text handler's inputs stay the init text's";
  (void)kNever;

  const struct {
    int32_t key;
    double n, k;
  } kKeys[] = {{'a', 1, NAN}, {kKeyUp, 11, NAN}, {'z', 111, 'z'}, {kKeyDown, 211, 'd'}};  // "down"
  for (const auto& c : kKeys) {
    ASSERT_EQ(host.Key(0, c.key), kRepaintNeeded) << c.key;
    EXPECT_EQ(Value(&host, kN), c.n) << c.key;
    // k is checked only where the key-any handler ran; NaN marks the rows without it.
    if (!std::isnan(c.k)) {
      EXPECT_EQ(Value(&host, kK), c.k) << c.key;
    }
    // The make handler reruns after each key, so m follows as 2 * n.
    EXPECT_EQ(Value(&host, kM), 2 * c.n) << "made again from the new n, key " << c.key;
  }
  const double shown = Value(&host, kShown);
  // One more 'a' changes n, so the {n} after-display count must rise after the redraw.
  ASSERT_EQ(host.Key(0, 'a'), kRepaintNeeded);
  EXPECT_GT(Value(&host, kShown), shown) << "after the key's redraw";

  EXPECT_EQ(host.SetViewSize(0, 300, 200), kOk);
  // The resize handler receives _width, here 300.
  EXPECT_EQ(Value(&host, kW), 300) << "the resize handler ran";

  EXPECT_EQ(IsUserInterfaceOptionEnabled(host.block(), 0, 4), 0) << "no layout changes";
  EXPECT_EQ(IsUserInterfaceOptionEnabled(host.block(), 0, 9), 0) << "no Select All";
  EXPECT_EQ(IsUserInterfaceOptionEnabled(host.block(), 0, 8), 1) << "scale changes stay";
}

// A figure's line for all its events, the fallback drag, and an element
// dragged out of one subplot into another.
TEST(AppSource, FigureHandlerLinesRunAtTheirMouseEvents) {
  const std::string all =
      "%! init hits = start\n"
      "%! figure All\n"
      "%!   allevents hits = every(hits)\n"
      "function hits = start\nhits = 0;\n"
      "function h = every(hits)\nh = hits;\nif strcmp(_action, 'draw')\n  plot(1, 1, 'o', 1);\nelse\n  h = hits + "
      "1;\nend\n";
  HeadlessHost host;
  ASSERT_NO_FATAL_FAILURE(Start(all, &host));
  SetMouseMode(host.blockAddress(), kModeManipulate);
  auto [x, y] = Pixel(&host, 0, 1, 1);
  ASSERT_EQ(host.MouseDown(0, x, y), kRepaintNeeded) << "the one handler drew the point and takes the press";
  EXPECT_GE(Value(&host, 200), 1) << "a press it counted";
  (void)host.MouseUp(0);

  // Both subplots show figure Two. With no mousedrag line, a drag of 3 pixels on element 1 runs
  // the fallback drag. Moving on to the centre of subplot 1 runs dragout and dragin.
  const std::string two =
      "%! init [fell, out, in] = start\n"
      "%! figure Two\n"
      "%!   draw point\n"
      "%!   fallbackdrag 1 fell = one\n"
      "%!   dragout 1 out = one\n"
      "%!   dragin 1 in = one\n"
      "function [fell, out, in] = start\nfell = 0; out = 0; in = 0;\nsubplots(sprintf('Two\\tTwo'));\n"
      "function point\nplot([0 1 2], [0 1 2], 'o', 1);\n"
      "function r = one\nr = 1;\n";
  constexpr int32_t kFell = 200, kOut = 201, kIn = 202;
  HeadlessHost second;
  ASSERT_NO_FATAL_FAILURE(Start(two, &second));
  // Two columns confirm that the subplots call in start took effect.
  ASSERT_EQ(FindInstanceRecord(second.block(), 0)->columns, 2);
  SetMouseMode(second.blockAddress(), kModeManipulate);
  std::tie(x, y) = Pixel(&second, 0, 1, 1);
  ASSERT_EQ(second.MouseDown(0, x, y), kRepaintNeeded);
  ASSERT_EQ(second.MouseDrag(0, x + 3, y + 3), kRepaintNeeded);
  EXPECT_EQ(Value(&second, kFell), 1) << "no mousedrag: the fallback drag ran";
  const auto [X, Y] = Centre(&second, 1);
  ASSERT_EQ(second.MouseDrag(0, X, Y), kRepaintNeeded);
  EXPECT_EQ(Value(&second, kOut), 1) << "dragout ran";
  EXPECT_EQ(Value(&second, kIn), 1) << "dragin ran";
  (void)second.MouseUp(0);
}

// Menu lines: a submenu, Copy As and Paste As entries, and two languages,
// each with its menu item and its init handler.
TEST(AppSource, MenuLinesReachTheMenusAndTheirHandlersRun) {
  const std::string text =
      "%! init [v, said] = start\n"
      "%! language English;en\n"
      "%! language Deutsch;de\n"
      "%! menu Tools\n"
      "%!   submenu More\n"
      "%!     item \"Double\" v = twice(v)\n"
      "%!   endsubmenu\n"
      "%! copyas \"Value\" _xdata = astext(v)\n"
      "%! pasteas \"Digit\" v = digit(_xdata)\n"
      "%! section en\n"
      "%!   item \"Hello\" said = say(1)\n"
      "%!   init said = say(10)\n"
      "%! endsection\n"
      "%! section de\n"
      "%!   item \"Hallo\" said = say(2)\n"
      "%!   init said = say(20)\n"
      "%! endsection\n"
      "%! figure F\n"
      "%!   draw show(v)\n"
      "function [v, said] = start\nv = 3; said = 0;\n"
      "function w = twice(v)\nw = 2 * v;\n"
      "function t = astext(v)\nt = sprintf('%g', v);\n"
      "function v = digit(t)\nv = double(t(1)) - 48;\n"
      "function said = say(n)\nsaid = n;\n"
      "function show(v)\nplot(1:3, v * [1 1 1]);\n";
  constexpr int32_t kV = 200, kSaid = 201;
  HeadlessHost host;
  ASSERT_NO_FATAL_FAILURE(Start(text, &host));
  // The lambda skips entries whose command is 0, and returns 0 when no entry matches.
  const auto command = [&](char menu, const std::string& label) {
    for (const HeadlessHost::MenuEntry& e : host.BuildMenus(0))
      if (e.menu == menu && e.text == label && e.command != 0) return e.command;
    return 0;
  };
  std::vector<std::string> shown;
  for (const HeadlessHost::MenuEntry& e : host.BuildMenus(0))
    if (e.menu == 'm') shown.push_back(e.text + (e.submenu ? "/" : ""));
  EXPECT_EQ(shown, (std::vector<std::string>{"Tools", "More/", "Double", "/"})) << "no language chosen yet";

  ASSERT_EQ(host.RunMenuCommand(0, command('m', "Double")), kRepaintNeeded);
  EXPECT_EQ(Value(&host, kV), 6);
  ASSERT_NE(command('c', "Value"), 0);
  // Copy As answers kOk rather than kRepaintNeeded, and puts astext(6) = "6" on the host's
  // clipboard.
  ASSERT_EQ(host.RunMenuCommand(0, command('c', "Value")), kOk);
  EXPECT_EQ(host.clipboard(), "6");
  host.SetClipboard("7");
  // The Paste As entry is looked up under menu 'i'. digit("7") gives '7' - 48 = 7.
  ASSERT_EQ(host.RunMenuCommand(0, command('i', "Digit")), kRepaintNeeded);
  EXPECT_EQ(Value(&host, kV), 7);

  ASSERT_NE(command('l', "English"), 0);
  // Choosing Deutsch answers kLanguageChanged and runs the init line of the de section, say(20).
  ASSERT_EQ(host.RunMenuCommand(0, command('l', "Deutsch")), kLanguageChanged);
  EXPECT_EQ(Value(&host, kSaid), 20) << "the language's init handler";
  // Hello belongs to the en section, so it has no command while de is chosen.
  EXPECT_EQ(command('m', "Hello"), 0);
  ASSERT_EQ(host.RunMenuCommand(0, command('m', "Hallo")), kRepaintNeeded);
  EXPECT_EQ(Value(&host, kSaid), 2);
  ASSERT_EQ(host.RunMenuCommand(0, command('l', "English")), kLanguageChanged);
  EXPECT_EQ(Value(&host, kSaid), 10);
  EXPECT_EQ(command('m', "Hallo"), 0);
  ASSERT_EQ(host.RunMenuCommand(0, command('m', "Hello")), kRepaintNeeded);
  EXPECT_EQ(Value(&host, kSaid), 1);
}

// The new lines refuse what the runtime could not run, naming the line.
TEST(AppSource, HandlerLinesThatCannotRunAreRefused) {
  const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"%! key \"ab\" f\nfunction f\n", "line 1: a key is one character of 16 bits in double quotes, read '\"ab\"'"},
      {"%! key \"\xF0\x9F\x98\x80\" f\nfunction f\n",
       "line 1: a key is one character of 16 bits in double quotes, read '\"\xF0\x9F\x98\x80\"'"},
      {"%! key home f\nfunction f\n",
       "line 1: a key is \"c\" (one character), any, up, down, left or right, read 'home'"},
      {"%! options nolayout sideways\nfunction f\n",
       "line 1: an option is one of nolayout, nosubplotmoving, noselectall, noscalechange, read 'sideways'"},
      {"%! afterdisplay {} f\nfunction f\n",
       "line 1: '{}' names no variable: leave the braces out to run the handler always"},
      {"%! afterdisplay {_x} f\nfunction f\n", "line 1: '_x' is a handler value: the braces name variables"},
      {"%! menu M\n%!   endsubmenu\nfunction f\n", "line 2: 'endsubmenu' ends a '%! submenu': none is open"},
      {"%! menu M\n%!   submenu S\nfunction f\n", "line 2: a '%! submenu' without its '%! endsubmenu'"},
      {"%! pasteas \"\" a = f(_xdata)\nfunction a = f(x)\n",
       "line 1: a Paste As entry without a label is an alternative of the Paste As entry before it: none stands "
       "there"},
      {"%! copyas \"Text\" t = f\nfunction t = f\n", "line 1: a Copy As handler gives the text as its output _xdata"},
      {"%! section en\nfunction f\n", "line 1: no '%! language' line before this one names 'en'"},
      {"%! language English;en\n%! language English;eng\nfunction f\n",
       "line 2: the language 'English' is declared already"},
      {"%! language English;en\n%! section en\nfunction f\n", "line 2: a '%! section' without its '%! endsection'"},
      {"%! language English;en\n%! section en\n%! figure F\n%! endsection\nfunction f\n",
       "line 3: 'figure' does not stand in a language section: init handlers and menu lines do"},
      {"%! endsection\n", "line 1: 'endsection' ends a '%! section': none is open"},
      {"%! inittexthandler a = f(q)\nfunction a = f(q)\n",
       "line 1: 'inittexthandler' takes what the init text computes: an '%! inittext' line"},
      {"%! inittext q = 1;\n%! inittexthandler a = f(_x)\nfunction a = f(q)\n",
       "line 2: the init-text handler's inputs are variables the init text computes, read '_x'"},
      {"%! init a = start\n%! namedfunction scale [a] = rescale(a, k)\nfunction a = start\nfunction a = rescale(a, "
       "k)\n",
       "line 2: 'k' is no variable of the application (no other line names it): kvcall's own arguments follow the "
       "inputs the line names, so leave them out of the line"},
  };
  for (const auto& c : kCases) {
    AppSource app;
    std::string error;
    // Each message names the line the runtime could not run. Only the first fault in a source is
    // reported.
    EXPECT_FALSE(ParseAppSource(c.text, "app", &app, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// A handler value misspelt, or named where the runtime gives it nothing or
// takes nothing from it, would leave a variable empty without a word: the
// line is refused with the value.
TEST(AppSource, HandlerValuesStandWhereTheyMeanSomething) {
  const struct {
    const char* text;
    const char* error;  // "": read
  } kCases[] = {
      {"%! key \"q\" [a] = f(_nosuch)\nfunction a = f(x)\n",
       "line 1: '_nosuch' is no handler value, and a variable's name starts with a letter"},
      {"%! init [_witdh] = f\nfunction a = f\n",
       "line 1: '_witdh' is no handler value, and a variable's name starts with a letter"},
      {"%! afterdisplay {_nosuch} f\nfunction f\n",
       "line 1: '_nosuch' is no handler value, and a variable's name starts with a letter"},
      {"%! resize w = f(_x1)\nfunction w = f(x)\n", "line 1: '_x1' means nothing as an input of 'resize'"},
      {"%! figure F\n%!   mousedown a = f(_key)\nfunction a = f(k)\n",
       "line 2: '_key' means nothing as an input of 'mousedown'"},
      {"%! figure F\n%!   mousedown [a, _msg] = f\nfunction [a, m] = f\n",
       "line 2: '_msg' means nothing as an output of 'mousedown'"},
      {"%! init [a, _x] = f\nfunction [a, x] = f\n", "line 1: '_x' means nothing as an output of 'init'"},
      {"%! key any a = f(_msg)\nfunction a = f(m)\n", "line 1: '_msg' means nothing as an input of 'key'"},
      {"%! menu M\n%!   item \"I\" a = f(_xdata)\nfunction a = f(x)\n",
       "line 2: '_xdata' means nothing as an input of 'item'"},
      {"%! figure F\n%!   mousedrag a = f(_theta)\nfunction a = f(t)\n",
       "line 2: '_theta' means nothing as an input of 'mousedrag'"},
      {"%! init a = start\n%! namedfunction g [a] = f(_width)\nfunction a = start\nfunction a = f(w)\n",
       "line 2: '_width' means nothing as an input of 'namedfunction'"},
      // Where each means something.
      {"%! figure F\n%!   draw f(_width, _height, _param, _x1)\n"
       "%!   mousedrag 1 [px, _msg, _cursor, _param] = g(_x1, _y1, _z, _id, _ix, _q, _m, _param)\n"
       "%!   allevents [px, _msg] = g(_x)\nfunction f(w, h, p, x)\nfunction [a, b, c, d] = g(varargin)\n",
       ""},
      {"%! key any [k, _msg] = f(_key)\n%! idle [_idlerate] = g\n%! init [_title, k] = h(_width)\n"
       "%! resize k = h(_width, _height)\n%! pasteas \"P\" k = f(_xdata, _xdatatype)\n"
       "%! copyas \"C\" [_xdata, _xdatatype] = f(k)\n%! menu M\n%!   item \"I\" [_param, _pl] = f(_param, _pl)\n"
       "function [a, b] = f(varargin)\nfunction a = g\nfunction [a, b] = h(varargin)\n",
       ""},
  };
  // The last two cases list, in one place each, the handler values accepted where they stand.
  ExpectParses(kCases);
}

// Two lines of which the runtime would take only one are refused, naming
// both; the same handler in two figures, or for two elements, is no conflict.
TEST(AppSource, LinesOnlyOneOfWhichWouldRunAreRefused) {
  const struct {
    const char* text;
    const char* error;  // "": read
  } kCases[] = {
      {"%! key \"q\" a = f\n%! key \"r\" a = f\n%! key \"q\" a = g\nfunction a = f\nfunction a = g\n",
       "line 3: a second 'key \"q\"' line (the first is line 1): only one would run"},
      {"%! key any a = f\n%! key any a = g\nfunction a = f\nfunction a = g\n",
       "line 2: a second 'key any' line (the first is line 1): only one would run"},
      {"%! key up a = f\n%! key up a = g\nfunction a = f\nfunction a = g\n",
       "line 2: a second 'key up' line (the first is line 1): only one would run"},
      {"%! idle a = f\n%! idle a = g\nfunction a = f\nfunction a = g\n",
       "line 2: a second 'idle' line (the first is line 1): only one would run"},
      {"%! title One\n%! title Two\nx = 1;\n",
       "line 2: a second 'title' line (the first is line 1): only one would run"},
      {"%! figure F\n%!   draw f\n%!   mousedrag 1 f\n%!   draw f\nfunction f\n",
       "line 4: a second 'draw' line in this figure (the first is line 2): only one would run"},
      {"%! figure F\n%!   mousedrag 1 f\n%!   mousedrag 1 f\nfunction f\n",
       "line 3: a second 'mousedrag 1' line in this figure (the first is line 2): only one would run"},
      {"%! key \"q\" a = f\n%! key \"Q\" a = f\n%! figure F\n%!   draw f\n%!   mousedrag 1 f\n%!   mousedrag 2 f\n"
       "%!   mousedrag f\n%! figure G\n%!   draw f\n%!   mousedrag 1 f\n%! init a = f\n%! init a = f\nfunction a = f\n",
       ""},
  };
  // The last case must read. It has keys that differ only in case, mousedrag for ids 1 and 2 and
  // with no id, the same handler in two figures, and two init lines.
  ExpectParses(kCases);
}

// CR LF, LF and CR end lines alike, as in the runtime: a source read with
// one is read with the others, and its faults are found on the same lines.
TEST(AppSource, LinesEndAlikeWithLfCrLfAndCr) {
  const std::string app =
      "%! title CR app\n%! init p = start\n%! figure F\n%!   draw show(p)\n\nfunction p = start\np = 2;\n"
      "function show(p)\nplot(1:p);\n";
  const std::string faulty = "%! title CR app\n%! bogusline\n%! init p = nosuchfunction\nfunction p = start\np = (1;\n";
  const std::string plain = "%! title Plain\nx = 1;\n\nx = (1;\n";
  // ended replaces every LF with the given end and leaves all other characters as they are.
  const auto ended = [](std::string text, const std::string& end) {
    std::string out;
    for (char c : text) out += c == '\n' ? end : std::string(1, c);
    return out;
  };
  AppSource want;
  std::string error;
  ASSERT_TRUE(ParseAppSource(app, "app", &want, &error)) << error;
  for (const char* end : {"\r\n", "\r"}) {
    AppSource got;
    ASSERT_TRUE(ParseAppSource(ended(app, end), "app", &got, &error)) << error;
    // int(end[1]) prints 10 for CR LF and 0 for a lone CR, whose second character is the
    // terminating zero.
    ASSERT_EQ(got.items.size(), want.items.size()) << "ends " << int(end[1]);
    for (size_t k = 0; k < got.items.size(); ++k)
      EXPECT_EQ(std::tie(got.items[k].kind, got.items[k].line, got.items[k].text),
                std::tie(want.items[k].kind, want.items[k].line, want.items[k].text));
    ASSERT_EQ(got.functions.size(), want.functions.size());
    for (size_t k = 0; k < got.functions.size(); ++k)
      EXPECT_EQ(std::tie(got.functions[k].name, got.functions[k].firstLine, got.functions[k].text),
                std::tie(want.functions[k].name, want.functions[k].firstLine, want.functions[k].text));
    std::vector<std::vector<uint8_t>> chunks;
    EXPECT_TRUE(BuildAppImage(got, &chunks, &error)) << error;

    EXPECT_FALSE(ParseAppSource(ended(faulty, end), "app", &got, &error));
    EXPECT_EQ(error, "line 2: unknown line '%! bogusline'");
    // Plain code is compiled with its lines where they were.
    ASSERT_TRUE(ParseAppSource(ended(plain, end), "app", &got, &error)) << error;
    EXPECT_FALSE(BuildAppImage(got, &chunks, &error));
    // The plain code keeps its line numbers with every ending, so the fault is still reported as
    // "(4)".
    EXPECT_EQ(error, "the code does not compile: Unexpected semicolon (4)");
  }
}

// A source that would run nothing is no program to write.
TEST(AppSource, ASourceWithoutCodeOrHandlersIsRefused) {
  // The empty text, blank lines, a title alone, and a comment followed by a title ending in CR LF
  // are all refused alike.
  for (const char* text : {"", "\n\n", "%! title Nothing\n", "% a comment\n%! title Nothing\r\n"}) {
    AppSource app;
    std::string error;
    EXPECT_FALSE(ParseAppSource(text, "app", &app, &error)) << text;
    EXPECT_EQ(error, "neither code nor handler lines: the program would run nothing") << text;
  }
}

// An init text that does not compile stops the build with its line, as
// plain code does, instead of leaving the window blank.
TEST(AppSource, AnInitTextThatDoesNotCompileIsRefused) {
  AppSource app;
  std::string error;
  ASSERT_TRUE(ParseAppSource("%! init a = f\n%! inittext a = 1;\n%! inittext a = (1;\nfunction a = f\na = 0;\n", "app",
                             &app, &error))
      << error;
  std::vector<std::vector<uint8_t>> chunks;
  EXPECT_FALSE(BuildAppImage(app, &chunks, &error));
  EXPECT_EQ(error.rfind("line 3: the init text does not compile: ", 0), 0u) << error;
  EXPECT_EQ(error.find("_d_"), std::string::npos) << "no name of the generated function: " << error;
}

// A title longer than a command line may be stays out of the plain code the
// runtime compiles.
TEST(AppSource, PlainCodeWithAVeryLongTitleBuildsAndShowsIt) {
  // The title has 65000 characters. The loop below grows the memory until GetInstanceTitle can
  // hand it out.
  const std::string title(65000, 't');
  HeadlessHost host;
  ASSERT_NO_FATAL_FAILURE(Start("%! title " + title + "\nx = 0:0.1:1;\nplot(x, x.^2);\n", &host));
  const char* shown = nullptr;
  int32_t length = 0;
  StatusCode st = kOk;
  while (IsGrowAndRetryStatus(st = GetInstanceTitle(host.block(), 0, &shown, &length)) &&
         ExpandRuntimeMemory(host.blockAddress(), st)) {
  }
  ASSERT_EQ(st, kOk);
  EXPECT_EQ(std::string(shown, size_t(length)), title);
  double* list = nullptr;
  int32_t doubles = 0;
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(host.block()), 0, &list, &doubles));
  EXPECT_GT(doubles, 2 * kSectionMarkerDoubles) << "the code plotted";
}

// The documentation's example of keys, a submenu and Copy As.
TEST(AppSource, TheSignalExampleAnswersItsKeysItsSubmenuAndCopiesItsSamples) {
  HeadlessHost host;
  ASSERT_NO_FATAL_FAILURE(Start(ReadFile(std::string(RVO_SOURCE_DIR) + "/docs/examples/signal.rvl"), &host));
  constexpr int32_t kF = 200, kShape = 201;
  // Two up-arrow presses must bring f to 4.
  ASSERT_EQ(host.Key(0, kKeyUp), kRepaintNeeded);
  ASSERT_EQ(host.Key(0, kKeyUp), kRepaintNeeded);
  EXPECT_EQ(Value(&host, kF), 4);
  int32_t square = 0, samples = 0;
  bool inShape = false;
  // inShape follows the last submenu heading, so Square counts only while it lies inside Shape.
  for (const HeadlessHost::MenuEntry& e : host.BuildMenus(0)) {
    if (e.menu == 'm' && e.submenu) inShape = e.text == "Shape";
    if (e.menu == 'm' && e.text == "Square" && inShape) square = e.command;
    if (e.menu == 'c' && e.text == "Samples") samples = e.command;
  }
  ASSERT_NE(square, 0) << "Square in the Shape submenu";
  ASSERT_EQ(host.RunMenuCommand(0, square), kRepaintNeeded);
  EXPECT_EQ(Value(&host, kShape), 2);
  ASSERT_NE(samples, 0);
  ASSERT_EQ(host.RunMenuCommand(0, samples), kOk);
  // 21 rows of time and value; at t = 0.05 a square wave of 4 cycles is 1.
  const std::string& table = host.clipboard();
  // 21 tabs mean 21 rows of time and value, one tab per row.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\t'), 21) << table;
  EXPECT_NE(table.find("0.05\t1"), std::string::npos) << table;
  // The 'r' key must bring f back to 2 and the shape back to 1.
  ASSERT_EQ(host.Key(0, 'r'), kRepaintNeeded);
  EXPECT_EQ(Value(&host, kF), 2);
  EXPECT_EQ(Value(&host, kShape), 1);
}

}  // namespace

namespace {

// Two figures, each drawn with the map its draw handler sets, before or
// after the grid it colours: one figure's map leaves the other's alone.
TEST(AppSource, EachFigureIsDrawnWithItsOwnColormap) {
  HeadlessHost host;
  // The figure Before sets its map before pcolor, and After sets it after pcolor. Each figure must
  // show its own map.
  ASSERT_NO_FATAL_FAILURE(
      Start("%! init start\n%! figure Before\n%!   draw before\n%! figure After\n"
            "%!   draw after\nfunction start\nsubplots(sprintf('Before\\tAfter'));\n"
            "function before\ncolormap([1 0 0; 0 1 0; 0 0 1]);\npcolor(ones(5, 1) * (0:0.25:1));\n"
            "function after\npcolor(ones(5, 1) * (0:0.25:1));\ncolormap([0 0 1; 1 1 0; 1 0 1]);\n",
            &host));
  // The drawing is compared with the stored image "twocolormaps" in the test folder's figures
  // directory.
  EXPECT_TRUE(MatchesGolden(host.surface(), std::string(RVO_RUNTIME_TEST_DIR) + "/figures", "twocolormaps"));
}

}  // namespace
