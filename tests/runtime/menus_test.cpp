// The application's menus seen from the shell: the entries a scan returns,
// the states _menuFlags gives them and their cache, the menu, Paste As and
// Copy As commands, and the choice of language.
#include <string>
#include <vector>

#include "tests/runtime/imagefixture.h"

namespace {

// Ids of the three variables SetUp declares in the instance and names a, b and c; handlers name
// them as inputs and outputs, and Value and SetVariable read and write them by these ids.
constexpr int32_t kA = 200, kB = 201, kC = 202;
// Function hands out ids from here upward, one per call: readglobal from SetUp takes 300, so a
// test's own first function gets 301, its second 302.
constexpr int32_t kFirstFunction = 300;

class MenuTest : public ::testing::Test {
 public:
  GrowingRuntime rt{int64_t{1} << 20};
  // Everything the runtime writes to the stderr descriptor, gathered by Capture; assertions append
  // it to their messages, and tests search it for a handler's error text.
  std::string errors;
  NativeFunctionRecord natives[3]{};
  // Collects the application's code words; nothing reaches the runtime until Load copies them.
  CodeItemBuilder code;
  int32_t instance = 0;
  // Count of functions compiled so far; Function adds one per call to number their ids.
  int32_t functions = 0;

  // The order matters: the native library goes in before the instance is created, and the
  // variables must exist before the history reset that follows them and before the names are
  // added.
  void SetUp() override {
    // The static Capture reaches this fixture only through userData, so both fields are set
    // together.
    natives[0].handler = AsNativeHandler(&Capture);
    natives[0].userData = this;
    std::strcpy(natives[0].name, "+write");
    natives[0].minInputs = 1;
    std::strcpy(natives[1].name, "!menutest");
    ASSERT_EQ(InstallRuntimeNativeLibrary(rt.block, natives), kOk);
    ASSERT_EQ(CreateInstance(rt.block, &instance), kOk);
    VariableStore* store = RuntimeVariableStore(rt.block);
    for (int32_t id : {kA, kB, kC}) ASSERT_EQ(AddVariableToSet(store, instance, id, 0), kOk);
    // Resetting the history after the three adds keeps the adds themselves from counting as an
    // earlier state, which HasEarlierVariableState later relies on.
    ASSERT_EQ(ResetVariableSetHistory(store, instance), kOk);
    for (const auto& [id, name] : {std::pair{kA, "a"}, std::pair{kB, "b"}, std::pair{kC, "c"}})
      ASSERT_EQ(AddName(RuntimeNameTable(rt.block), id, name, 0), kOk);
    // Items added from here on are addressed relative to this head, which is what At and LastHead
    // work with.
    code.Head(instance, 0, "app");
    // Compiled for every test, so Global can read the globals calls and draws whatever functions a
    // test defines later.
    Function("readglobal",
             "function v = readglobal(k)\nglobal calls draws; if k == 1, v = calls; else v = draws; end\n");
  }

  [[nodiscard]] static StatusCode Capture(EngineContext*, int32_t descriptor, const char* bytes, int32_t length,
                                          void* self) {
    // Only stderr is accepted; a write to any other descriptor is refused with kBadFileId and is
    // not recorded.
    if (descriptor != kStderrDescriptor) return kBadFileId;
    // Appends exactly length bytes, so the text need not end in a NUL.
    static_cast<MenuTest*>(self)->errors.append(bytes, length);
    return kOk;
  }

  // Compiles the function into library 0; answers its name's id.
  int32_t Function(const std::string& name, const std::string& source) {
    // Post-increment: the first call after SetUp's readglobal yields 300 + 1 = 301.
    const int32_t id = kFirstFunction + functions++;
    EXPECT_EQ(AddName(RuntimeNameTable(rt.block), id, name.c_str(), 0), kOk);
    // EXPECT rather than ASSERT, so a failed compile is reported with the function's name and the
    // id is still returned for the test to go on.
    EXPECT_EQ(DeclareAndCompileFunction(rt.ctx(), name.c_str(), nullptr, 0, source.data(),
                                        static_cast<int32_t>(source.size()), 1, false),
              kOk)
        << name;
    return id;
  }
  // Turns a builder position into an offset from the head; these offsets are the positions that
  // the menu calls take and return.
  int32_t At(int32_t position) const { return code.FromHead(position); }
  // Must run after the last item is added and before any call that reads items; a test that adds
  // items after Start calls it again, and it copies the whole word list each time.
  void Load() {
    const std::vector<int32_t>& w = code.Words();
    // Each word is an int32_t, hence four bytes per word.
    std::memcpy(RuntimeCodeWords(rt.block), w.data(), w.size() * 4);
    rt.block->codeWordsUsed = static_cast<int32_t>(w.size());
  }
  // Looked up afresh on every call; tests write fields such as language, rows and selection
  // straight into the record.
  InstanceRecord* Record() { return FindInstanceRecord(rt.block, instance); }
  // A failing command stops the test and shows both the command and whatever reached stderr.
  void Run(const std::string& command) { ASSERT_EQ(RunCommand(rt.ctx(), command), kOk) << command << errors; }
  // The global calls or draws.
  double Global(const std::string& name) {
    double v = -1;
    EXPECT_EQ(PushRealScalar(rt.ctx(), name == "calls" ? 1 : 2), kOk);
    EXPECT_EQ(RunFunctionByName(rt.ctx(), "readglobal", nullptr, 1, 1, false, 0, 0), kOk) << errors;
    EXPECT_EQ(PopRealScalar(rt.ctx(), &v), kOk);
    return v;
  }
  // Stores a scalar the way a handler's output is stored, then clears the stack again as Value
  // does after its push; tests also use it to make cached menu states stale.
  void SetVariable(int32_t id, double v) {
    ASSERT_EQ(PushRealScalar(rt.ctx(), v), kOk);
    ASSERT_EQ(StoreHandlerOutput(rt.block, instance, false, id), kOk);
    ASSERT_EQ(DropArgsUnderResults(rt.ctx(), 0, 1), kOk);
  }
  // An unset variable (no cells) answers an empty vector without touching the stack; otherwise a
  // copy is pushed, its real part is read column by column as m times n doubles, and the copy is
  // dropped.
  std::vector<double> Value(int32_t id) {
    int32_t cells = 0;
    const double* data = nullptr;
    std::vector<double> v;
    EXPECT_EQ(ReadVariable(RuntimeVariableStore(rt.block), instance, 0, id, &cells, &data), kOk);
    if (cells <= 0) return v;
    EXPECT_EQ(PushCopiedValue(rt.ctx(), data), kOk);
    int32_t m = 0, n = 0;
    double* re = nullptr;
    double* im = nullptr;
    // A value that is not a double matrix leaves v empty; the product is taken in 64 bits so that
    // m * n cannot overflow int32_t.
    if (GetDoubleMatrixArg(rt.ctx(), 0, &m, &n, &re, &im) == kOk) v.assign(re, re + int64_t{m} * n);
    EXPECT_EQ(DropArgsUnderResults(rt.ctx(), 0, 1), kOk);
    return v;
  }
  // Every entry of a scan: "T:" titles, "S:" submenu begins, "E" their ends,
  // "-" separators, else the label.
  std::vector<std::string> Scan(char request, bool submenus, bool titles) {
    std::vector<std::string> v;
    int32_t position = -1;
    // The guard of 200 calls turns a scan that never ends into a test failure instead of a hang.
    for (int guard = 0; guard < 200; ++guard) {
      const char* text = nullptr;
      int32_t length = 0;
      // Starting at 9, a flag the call does not write can never read as 1.
      uint8_t submenu = 9, title = 9;
      const StatusCode st = EnumerateMenuEntries(rt.block, instance, request, &position, &text, &length,
                                                 submenus ? &submenu : nullptr, titles ? &title : nullptr);
      if (st != kOk) {
        EXPECT_EQ(st, kUndefElement);
        return v;
      }
      const std::string label(text, static_cast<size_t>(length));
      // Titles are tested before submenus; an empty label with the submenu flag set marks a
      // submenu's end, for example "" with submenu 1 gives "E".
      if (titles && title == 1)
        v.push_back("T:" + label);
      else if (submenus && submenu == 1)
        v.push_back(label.empty() ? "E" : "S:" + label);
      else
        v.push_back(label.empty() ? "-" : label);
    }
    ADD_FAILURE() << "the scan does not end";
    return v;
  }
};

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// The scan.

TEST_F(MenuTest, ScansReturnTheEntriesOfTheRequestInTheirMenus) {
  // Each language item reads "name;code"; At returns its position, which serves as the language's
  // marker.
  const int32_t english = At(code.Text(kItemLanguage, "English;en"));
  const int32_t german = At(code.Text(kItemLanguage, "Deutsch;de"));
  // The code from here down is built so that the scans below show which entries are dropped: the
  // leading separator, the repeated separators, the separator right after a title, submenus that
  // hold nothing in the current language, and everything after kItemMenusEnd.
  code.Item(kItemSectionEnd, {});
  code.Item(kItemSeparator, {});
  code.Named(kItemMenuItem, "Before", {-1, {}, {}});
  code.Item(kItemSeparator, {});
  code.Item(kItemSeparator, {});
  code.Named(kItemMenuItem, "One", {-1, {}, {}});
  code.Text(kItemMenuTitle, "Edit");
  code.Item(kItemSeparator, {});
  code.Text(kItemSubmenuBegin, "Empty");
  code.Text(kItemSubmenuBegin, "Inner empty");
  code.Item(kItemSubmenuEnd, {});
  code.SectionBegin(german);
  code.Named(kItemMenuItem, "Nur deutsch", {-1, {}, {}});
  code.Item(kItemSectionEnd, {});
  code.Item(kItemSubmenuEnd, {});
  code.Text(kItemSubmenuBegin, "Outer");
  code.Text(kItemSubmenuBegin, "Inner");
  code.Named(kItemMenuItem, "Deep", {-1, {}, {}});
  code.Item(kItemSubmenuEnd, {});
  code.Item(kItemSubmenuEnd, {});
  code.SectionBegin(english);
  code.Named(kItemMenuItem, "English only", {-1, {}, {}});
  code.SectionBegin(german);
  code.Named(kItemMenuItem, "Deutsch only", {-1, {}, {}});
  code.Item(kItemSectionEnd, {});
  code.Named(kItemMenuItem, "Shown again", {-1, {}, {}});
  // The unlabelled Paste As entry is an alternative of the "Text" entry before it.
  code.PasteAs("Text", {-1, {}, {}});
  code.PasteAs("", {-1, {}, {}});
  code.PasteAs("Table", {-1, {}, {}});
  code.Named(kItemCopyAs, "Source", {-1, {}, {}});
  code.Text(kItemFigure, "Curve");
  code.Item(kItemSeparator, {});
  code.Item(kItemMenusEnd, {});
  // Lies past kItemMenusEnd, so no scan returns it.
  code.Named(kItemMenuItem, "After the end", {-1, {}, {}});
  Load();
  // Written straight into the record, so no init handler runs.
  Record()->language = english;

  struct Case {
    char request;
    bool submenus, titles;
    Strings want;
  };
  // The leading "T:Settings" title comes from no item added here; without titles it would be a
  // leading separator and is dropped, which is why the second case starts at "Before".
  const Case kCases[] = {
      {'m',
       true,
       true,
       {"T:Settings", "Before", "-", "One", "T:Edit", "S:Outer", "S:Inner", "Deep", "E", "E", "English only",
        "Shown again"}},
      // Without submenus and titles their items read as separators, never two in a row.
      {'m', false, false, {"Before", "-", "One", "-", "Deep", "-", "English only", "Shown again"}},
      {'i', false, false, {"Text", "Table"}},
      {'I', false, false, {"Text", "-", "Table"}},
      {'f', false, false, {"Curve"}},
      {'c', false, false, {"Source"}},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Scan(c.request, c.submenus, c.titles), c.want) << c.request << c.submenus << c.titles;

  // The other language shows its submenu and hides the English item.
  ASSERT_EQ(SelectLanguageByName(rt.block, instance, "DE", 2), kLanguageChanged);
  // In German the "Empty" submenu now holds "Nur deutsch" and shows, while "Inner empty" still
  // holds nothing and stays hidden.
  EXPECT_EQ(Scan('m', true, true), (Strings{"T:Settings", "Before", "-", "One", "T:Edit", "S:Empty", "Nur deutsch", "E",
                                            "S:Outer", "S:Inner", "Deep", "E", "E", "Deutsch only", "Shown again"}));

  // Entries come with their positions; a position that names no item ends the scan.
  int32_t position = -1;
  const char* text = nullptr;
  int32_t length = 0;
  // The position returned for the first figure entry is an offset from the head, so the word it
  // names is kItemFigure.
  ASSERT_EQ(EnumerateMenuEntries(rt.block, instance, 'f', &position, &text, &length, nullptr, nullptr), kOk);
  EXPECT_EQ(RuntimeCodeWords(rt.block)[code.LastHead() + position], kItemFigure);
  // Only -1 starts a scan; -5, a position inside an item such as 1, and one past the code all end
  // it with kUndefElement.
  for (int32_t bad : {-5, 1, 100000}) {
    position = bad;
    EXPECT_EQ(EnumerateMenuEntries(rt.block, instance, 'm', &position, &text, &length, nullptr, nullptr),
              kUndefElement);
  }
  position = -1;
  // 99 names no instance.
  EXPECT_EQ(EnumerateMenuEntries(rt.block, 99, 'm', &position, &text, &length, nullptr, nullptr), kNonexistentInstance);
}

// The first two unlabelled Paste As entries come back as a single leading "-" before "Table".
TEST_F(MenuTest, AScanForPasteAsEntriesReturnsALeadingAlternative) {
  code.PasteAs("", {-1, {}, {}});
  code.PasteAs("", {-1, {}, {}});
  code.PasteAs("Table", {-1, {}, {}});
  Load();
  EXPECT_EQ(Scan('i', false, false), (Strings{"-", "Table"}));
}

// ---------------------------------------------------------------------------
// Languages.

TEST_F(MenuTest, LanguagesAreListedOncePerNameAndSelectedByNameOrCode) {
  const int32_t english = At(code.Text(kItemLanguage, "English;en"));
  // Without ";code" the language's code is its name, as the listing below shows.
  const int32_t german = At(code.Text(kItemLanguage, "Deutsch"));
  // Repeats the name English with another code, so it is not listed a second time.
  code.Text(kItemLanguage, "English;uk");
  Load();
  std::vector<std::pair<std::string, std::string>> listed;
  std::vector<int32_t> markers;
  // The same position-from-minus-one walk as Scan; each position returned is the language's
  // marker.
  for (int32_t position = -1;;) {
    const char *name = nullptr, *codeText = nullptr;
    int32_t nameLength = 0, codeLength = 0;
    if (EnumerateLanguages(rt.block, instance, &position, &name, &nameLength, &codeText, &codeLength) != kOk) break;
    listed.emplace_back(std::string(name, nameLength), std::string(codeText, codeLength));
    markers.push_back(position);
  }
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"English", "en"}, {"Deutsch", "Deutsch"}}));
  EXPECT_EQ(markers, (std::vector<int32_t>{english, german}));

  const char *name = nullptr, *codeText = nullptr;
  // Starting both lengths at 9 shows that the call writes zero lengths for -1, which names no
  // language.
  int32_t nameLength = 9, codeLength = 9, marker = 0;
  ASSERT_EQ(GetLanguageLabel(rt.block, instance, -1, &name, &nameLength, &codeText, &codeLength), kOk);
  EXPECT_EQ(nameLength + codeLength, 0);

  struct Case {
    const char* text;
    StatusCode want;
    int32_t current;
  };
  // "EN" matches a code and "english" a name, both ignoring case; English is already current on
  // the second case, so it answers kOk. "fr" and "Deutsch;" match nothing and leave German in
  // place.
  const Case kCases[] = {{"EN", kLanguageChanged, english},
                         {"english", kOk, english},
                         {"deutsch", kLanguageChanged, german},
                         {"fr", kUndefElement, german},
                         {"Deutsch;", kUndefElement, german}};
  for (const Case& c : kCases) {
    EXPECT_EQ(SelectLanguageByName(rt.block, instance, c.text, -1), c.want) << c.text;
    ASSERT_EQ(GetCurrentLanguage(rt.block, instance, &marker, &name, &nameLength, &codeText, &codeLength), kOk);
    EXPECT_EQ(marker, c.current) << c.text;
  }
  // name and nameLength come from the last GetCurrentLanguage call in the loop.
  EXPECT_EQ(std::string(name, nameLength), "Deutsch");
}

TEST_F(MenuTest, SelectingALanguageRunsOnlyItsInitHandlersAndRedraws) {
  // setlang appends k to the global inits, so the order in which the init handlers ran can be read
  // back.
  const int32_t set = Function("setlang", "function y = setlang(k)\nglobal inits; inits = [inits k]; y = k;\n");
  const int32_t fail = Function("failinit", "function y = failinit\nerror('no such words');\n");
  const int32_t draw = Function("drawcount", "function drawcount\nglobal draws; draws = draws + 1;\n");
  // An init handler outside any language section; the [2 3] check below shows that selecting a
  // language does not run it.
  code.Handler(kItemInit, {set, {CodeItemBuilder::Constant(0)}, {kA}});
  // The figure before the markers, which hide what follows them from the item searches.
  code.Text(kItemFigure, "F");
  code.Handler(kItemDraw, {draw, {}, {}});
  const int32_t english = At(code.Text(kItemLanguage, "English"));
  const int32_t german = At(code.Text(kItemLanguage, "Deutsch"));
  const int32_t french = At(code.Text(kItemLanguage, "Francais"));
  code.SectionBegin(english);
  code.Handler(kItemInit, {set, {CodeItemBuilder::Constant(1)}, {kB}});
  code.SectionBegin(german);
  code.Handler(kItemInit, {set, {CodeItemBuilder::Constant(2)}, {kB}});
  code.Handler(kItemInit, {set, {CodeItemBuilder::Constant(3)}, {kC}});
  code.SectionBegin(french);
  // The first French handler fails, so the one after it never sets kC to 4.
  code.Handler(kItemInit, {fail, {}, {kB}});
  code.Handler(kItemInit, {set, {CodeItemBuilder::Constant(4)}, {kC}});
  code.Item(kItemSectionEnd, {});
  Load();
  // Both globals must exist before any handler adds to them.
  Run("global inits draws; inits = []; draws = 0;");
  // An instance not yet started is not started by a change of language.
  Record()->language = english;
  EXPECT_EQ(SelectLanguage(&rt.block, instance, german), kLanguageChanged);
  EXPECT_EQ(Record()->started, 0);
  EXPECT_EQ(Global("draws"), 0);
  // Set back by hand so that the selection of German below counts as a change.
  Record()->language = english;
  ASSERT_EQ(ResetInstance(&rt.block, instance), kOk) << errors;
  ASSERT_EQ(UpdateInstanceDisplay(&rt.block, instance), kOk) << errors;
  // Clears what ResetInstance's init handlers appended, so only the handlers run by the selections
  // are seen.
  Run("global inits; inits = [];");
  const double drawsBefore = Global("draws");

  // Selecting the language that is already current answers kOk and neither runs handlers nor
  // draws.
  EXPECT_EQ(SelectLanguage(&rt.block, instance, english), kOk);
  EXPECT_EQ(Global("draws"), drawsBefore) << "selecting the current language does nothing";
  EXPECT_EQ(SelectLanguage(&rt.block, instance, german), kLanguageChanged);
  Run("global inits; assert(numel(inits) == 2 && all(inits == [2 3]));");
  EXPECT_EQ(Value(kB), std::vector<double>{2});
  EXPECT_EQ(Global("draws"), drawsBefore + 1) << "the display is recomputed";

  // A failing init handler is told; the language changes all the same.
  errors.clear();
  EXPECT_EQ(SelectLanguage(&rt.block, instance, french), kLanguageChanged);
  EXPECT_NE(errors.find("no such words"), std::string::npos) << errors;
  // kC still holds the 3 left by German's second handler.
  EXPECT_EQ(Value(kC), std::vector<double>{3}) << "the handlers after the failing one do not run";
  EXPECT_EQ(Record()->language, french);

  // english + 1 lies inside the English language item, not at its start, so it is no marker.
  EXPECT_EQ(SelectLanguage(&rt.block, instance, english + 1), kUndefElement) << "not a marker";
}

TEST_F(MenuTest, AFailingInitHandlersRuntimeErrorIsPrinted) {
  const int32_t english = At(code.Text(kItemLanguage, "English"));
  const int32_t german = At(code.Text(kItemLanguage, "Deutsch"));
  code.SectionBegin(german);
  // A handler naming a variable the instance does not declare.
  code.Handler(kItemInit, {-1, {kC + 50}, {}});
  Load();
  Record()->language = english;
  EXPECT_EQ(SelectLanguage(&rt.block, instance, german), kLanguageChanged);
  EXPECT_NE(errors.find("Variable not found"), std::string::npos) << errors;
}

// ---------------------------------------------------------------------------
// States.

class MenuStateTest : public MenuTest {
 public:
  // The flags come from globals the test sets; every call is counted and its
  // inputs kept.
  void MenuFlags() {
    Function("_menuFlags",
             "function [m, p, c] = _menuFlags(a, b, c0, t, prm)\n"
             "global calls mflags pflags cflags failnow seen; calls = calls + 1;\n"
             "if failnow, error('flags failed'); end\n"
             "seen = {a, b, c0, t, prm}; m = mflags; p = pflags; c = cflags;\n");
    Run("global calls mflags pflags cflags failnow seen; calls = 0; failnow = false; seen = {};"
        "mflags = []; pflags = []; cflags = [];");
  }
  // An empty clipboard string is passed as a null pointer with length 0.
  uint8_t State(int32_t position, int32_t key = 0, const std::string& clipboard = "") {
    return GetMenuItemState(rt.block, instance, position, key, clipboard.empty() ? nullptr : clipboard.data(),
                            static_cast<int32_t>(clipboard.size()));
  }
  std::vector<uint8_t> States(const std::vector<int32_t>& positions, int32_t key = 0) {
    std::vector<uint8_t> v;
    for (int32_t p : positions) v.push_back(State(p, key));
    return v;
  }
};

TEST_F(MenuStateTest, MenuFlagsGetsTheDeclaredVariablesTheClipboardTypeAndTheParameter) {
  MenuFlags();
  Load();
  SetVariable(kA, 5);
  // kB is left unset, so _menuFlags receives it as an empty value.
  SetVariable(kC, 7);
  // The pushed 42 is what StoreSubplotParameter stores as the parameter of subplot 0.
  ASSERT_EQ(PushRealScalar(rt.ctx(), 42), kOk);
  ASSERT_EQ(StoreSubplotParameter(rt.block, instance, 0), kOk);
  // The type handed to _menuFlags is taken from the quoted word in the "%KV xdata" first line,
  // here 'matrix'.
  const std::string clip = "%KV xdata \"matrix\"\n[1 2]";
  ASSERT_EQ(CallMenuFlags(rt.block, instance, clip.data(), static_cast<int32_t>(clip.size())), kOk) << errors;
  // CallMenuFlags leaves _menuFlags' three results on the stack; the test drops them itself.
  ASSERT_EQ(DropArgsUnderResults(rt.ctx(), 0, 3), kOk);
  Run("global seen; assert(seen{1} == 5 && isempty(seen{2}) && seen{3} == 7);"
      "assert(strcmp(seen{4}, 'matrix') && seen{5} == 42);");
  ASSERT_EQ(CallMenuFlags(rt.block, instance, nullptr, 0), kOk) << errors;
  ASSERT_EQ(DropArgsUnderResults(rt.ctx(), 0, 3), kOk);
  Run("global seen; assert(ischar(seen{4}) && isempty(seen{4}));");
  // Text with no "%KV xdata" line is given the type 'text'; a null clipboard gives an empty char
  // array instead.
  ASSERT_EQ(CallMenuFlags(rt.block, instance, "words", 5), kOk) << errors;
  ASSERT_EQ(DropArgsUnderResults(rt.ctx(), 0, 3), kOk);
  Run("global seen; assert(strcmp(seen{4}, 'text'));");
  // Without a single selected subplot the parameter is empty.
  Record()->rows = 2;
  ASSERT_EQ(CallMenuFlags(rt.block, instance, nullptr, 0), kOk) << errors;
  ASSERT_EQ(DropArgsUnderResults(rt.ctx(), 0, 3), kOk);
  Run("global seen; assert(isempty(seen{5}));");
}

TEST_F(MenuStateTest, AnApplicationWithoutMenuFlagsFailsWithUndefinedFunction) {
  const int32_t item = At(code.Named(kItemMenuItem, "One", {-1, {}, {}}));
  Load();
  // Without _menuFlags the call fails with kUndefFun, and the item's state falls back to enabled
  // only.
  EXPECT_EQ(CallMenuFlags(rt.block, instance, nullptr, 0), kUndefFun);
  EXPECT_EQ(State(item), kMenuEnabled);
  EXPECT_EQ(CallMenuFlags(rt.block, 99, nullptr, 0), kNonexistentInstance);
}

TEST_F(MenuStateTest, StatesComeInPairsAndParameterUsersNeedASingleSelection) {
  MenuFlags();
  const int32_t english = At(code.Text(kItemLanguage, "English"));
  const int32_t german = At(code.Text(kItemLanguage, "Deutsch"));
  code.Item(kItemSectionEnd, {});
  const int32_t first = At(code.Named(kItemMenuItem, "First", {-1, {}, {}}));
  // kSpecialParam as an input marks the item as a user of the subplot parameter; "Gives" uses it
  // as an output instead.
  const int32_t takes = At(code.Named(kItemMenuItem, "Takes", {-1, {kSpecialParam}, {}}));
  const int32_t gives = At(code.Named(kItemMenuItem, "Gives", {-1, {}, {kSpecialParam}}));
  const int32_t text = At(code.PasteAs("Text", {-1, {}, {}}));
  // An unlabelled alternative of "Text" that uses the parameter.
  code.PasteAs("", {-1, {kSpecialParam}, {}});
  const int32_t table = At(code.PasteAs("Table", {-1, {}, {}}));
  const int32_t source = At(code.Named(kItemCopyAs, "Source", {-1, {}, {}}));
  const int32_t picture = At(code.Named(kItemCopyAs, "Picture", {-1, {kSpecialParam}, {}}));
  const int32_t separator = At(code.Item(kItemSeparator, {}));
  Load();
  Record()->language = english;
  // An n x 2 array of (enabled, checked), row by row.
  Run("global mflags pflags cflags; mflags = [1 0; 1 1; 0 1]; pflags = [0 1 1]; cflags = [1 1];");
  const std::vector<int32_t> all = {first, takes, gives, text, table, source, picture};
  EXPECT_EQ(States(all), (std::vector<uint8_t>{1, 3, 2, 1, 1, 1, 1})) << "an alternative's flag enables its entry";
  // Language entries show the current language as enabled and checked without asking _menuFlags'
  // arrays.
  EXPECT_EQ(State(english), kMenuEnabled | kMenuChecked);
  EXPECT_EQ(State(german), kMenuEnabled);
  EXPECT_EQ(State(separator), kMenuEnabled);

  // Two subplots, none selected: whatever _menuFlags says, _param users are off.
  Record()->columns = 2;
  // The write makes the cached states stale, so the new layout is seen; the value itself does not
  // matter.
  SetVariable(kA, 1);
  // Takes, Gives, Text (through its parameter-using alternative) and Picture go off; First, Table
  // and Source keep their flags.
  EXPECT_EQ(States(all), (std::vector<uint8_t>{1, 0, 0, 0, 1, 1, 0}));
  // The selection is read as bits, as the figure cases below also show: 2 names the second subplot
  // alone, a single selection, so the first states come back.
  Record()->selection = 2;
  SetVariable(kA, 2);
  EXPECT_EQ(States(all), (std::vector<uint8_t>{1, 3, 2, 1, 1, 1, 1}));
}

TEST_F(MenuStateTest, TheCacheFollowsTheClipboardKeyAndVariableWrites) {
  MenuFlags();
  const int32_t item = At(code.Named(kItemMenuItem, "One", {-1, {}, {}}));
  Load();
  Run("global mflags; mflags = [1 1];");
  int32_t stackBefore = 0;
  // Measured before any state is asked for, to check at the end that no call leaves values on the
  // stack.
  ASSERT_EQ(GetDescriptorStackLength(rt.ctx(), &stackBefore), kOk);
  EXPECT_EQ(State(item, 11, "one"), 3);
  EXPECT_EQ(State(item, 11, "one"), 3);
  EXPECT_EQ(Global("calls"), 1) << "the cache answers while nothing changed";
  Run("global mflags; mflags = [1 0];");
  // Key 11 is unchanged, so the new text and the new flags are not seen and the cached 3 is
  // answered.
  EXPECT_EQ(State(item, 11, "two"), 3) << "the key, not the text, tells a new clipboard";
  // A new key means a new clipboard: _menuFlags runs again and [1 0] gives enabled only.
  EXPECT_EQ(State(item, 12, "two"), 1);
  EXPECT_EQ(Global("calls"), 2);
  Run("global mflags; mflags = [0 0];");
  SetVariable(kB, 3);
  EXPECT_EQ(State(item, 12, "two"), 0) << "a variable write makes the cache stale";
  EXPECT_EQ(Global("calls"), 3);

  // A failing call answers enabled and leaves the cache stale.
  Run("global failnow; failnow = true;");
  SetVariable(kB, 4);
  // Each failing call counts one call, since calls is raised before the error: two calls take
  // calls from 3 to 5.
  EXPECT_EQ(State(item, 12), kMenuEnabled);
  EXPECT_EQ(State(item, 12), kMenuEnabled);
  EXPECT_EQ(Global("calls"), 5);
  Run("global failnow; failnow = false;");
  EXPECT_EQ(State(item, 12), 0);
  EXPECT_EQ(Global("calls"), 6);

  // A result that is no logical array leaves the cache stale too.
  Run("global mflags; mflags = {1};");
  SetVariable(kB, 5);
  (void)State(item, 12);
  (void)State(item, 12);
  EXPECT_EQ(Global("calls"), 8);
  int32_t stackAfter = 0;
  ASSERT_EQ(GetDescriptorStackLength(rt.ctx(), &stackAfter), kOk);
  EXPECT_EQ(stackAfter, stackBefore) << "no call leaves values behind";
}

TEST_F(MenuStateTest, OnlyTheFirst64EntriesOfAKindHaveStates) {
  MenuFlags();
  std::vector<int32_t> items;
  // Sixty-six items of one kind, each with its own row of zeros in mflags.
  for (int k = 0; k < 66; ++k) items.push_back(At(code.Named(kItemMenuItem, "I" + std::to_string(k), {-1, {}, {}})));
  Load();
  Run("global mflags; mflags = zeros(66, 2);");
  // The 64th item, index 63, still takes its row of zeros and reads 0; those at indexes 64 and 65
  // read enabled whatever their rows say.
  EXPECT_EQ(State(items[63]), 0);
  EXPECT_EQ(State(items[64]), kMenuEnabled);
  EXPECT_EQ(State(items[65]), kMenuEnabled);
}

TEST_F(MenuStateTest, FigureChoiceStates) {
  const int32_t curve = At(code.Text(kItemFigure, "Curve"));
  const int32_t bars = At(code.Text(kItemFigure, "Bars"));
  Load();
  InstanceRecord* r = Record();
  // Subplot 0 shows Curve; with rows and columns of 1 that subplot counts as selected even when
  // the selection is 0.
  r->subplots[0].figureShown = curve;
  struct Case {
    int32_t rows, columns;
    uint32_t selection;
    uint8_t freeLayout;
    int32_t figure;
    uint8_t want;
  };
  // 3 is enabled and checked: the figure is shown in the single selected subplot. 1 is enabled
  // only: a different figure, two subplots selected, or a free layout with room for another
  // subplot. 0 is off: nothing selected, or no figure at that position.
  const Case kCases[] = {
      {1, 1, 0, 0, curve, 3},     // a 1 x 1 layout: its subplot counts as selected
      {1, 1, 0, 0, bars, 1},      //
      {1, 2, 0, 0, curve, 0},     // nothing selected
      {1, 2, 1, 0, curve, 3},     //
      {1, 2, 3, 0, curve, 1},     // two selected: none checked
      {2, 1, 0, 1, bars, 1},      // a free layout with room for another subplot
      {2, 1, 0, 1, bars + 1, 0},  // no such figure
  };
  for (const Case& c : kCases) {
    r->rows = c.rows;
    r->columns = c.columns;
    r->selection = c.selection;
    r->freeLayout = c.freeLayout;
    EXPECT_EQ(GetFigureChoiceState(rt.block, instance, c.figure), c.want)
        << c.rows << "x" << c.columns << " selection " << c.selection << " figure " << c.figure;
  }
}

// ---------------------------------------------------------------------------
// Commands.

class MenuCommandTest : public MenuStateTest {
 public:
  // A started instance whose one figure counts its draws.
  void Start() {
    // Start must follow the test's own items, since it Loads the code and starts the instance; its
    // figure and draw handler come after those items.
    const int32_t draw = Function("drawcount", "function drawcount\nglobal draws; draws = draws + 1;\n");
    code.Text(kItemFigure, "F");
    code.Handler(kItemDraw, {draw, {}, {}});
    Load();
    Run("global draws; draws = 0;");
    // Resetting starts the instance, which the commands below need.
    ASSERT_EQ(ResetInstance(&rt.block, instance), kOk) << errors;
  }
};

TEST_F(MenuCommandTest, AMenuItemRunsInAnUndoStateAndRedraws) {
  // how picks the path: 1 raises an error, 2 cancels, 3 calls cancel(false), and any other value
  // answers a + 1.
  const int32_t step = Function("stepper",
                                "function y = stepper(a, how)\nif how == 1, error('step failed'); end\n"
                                "if how == 2, cancel(); end\nif how == 3, cancel(false); end\ny = a + 1;\n");
  std::vector<int32_t> items;
  for (int how = 0; how < 4; ++how)
    items.push_back(At(code.Named(kItemMenuItem, "Step", {step, {kA, CodeItemBuilder::Constant(how)}, {kA}})));
  Start();
  SetVariable(kA, 1);
  VariableStore* store = RuntimeVariableStore(rt.block);
  ASSERT_FALSE(HasEarlierVariableState(store, instance));

  struct Case {
    int how;
    StatusCode want;
  };
  // An error answers kUserError and both cancels answer kOk; in all three no undo state is left,
  // kA keeps its 1 and nothing is drawn.
  const Case kCases[] = {{1, kUserError}, {2, kOk}, {3, kOk}};
  for (const Case& c : kCases) {
    const double draws = Global("draws");
    EXPECT_EQ(RunMenuItemHandler(&rt.block, instance, items[c.how]), c.want) << c.how << errors;
    EXPECT_FALSE(HasEarlierVariableState(RuntimeVariableStore(rt.block), instance)) << c.how;
    EXPECT_EQ(Value(kA), std::vector<double>{1}) << c.how;
    EXPECT_EQ(Global("draws"), draws) << c.how;
  }
  const double draws = Global("draws");
  // Only the plain step writes kA, leaves an undo state and redraws, which the kRepaintNeeded
  // answer asks for.
  EXPECT_EQ(RunMenuItemHandler(&rt.block, instance, items[0]), kRepaintNeeded) << errors;
  EXPECT_EQ(Value(kA), std::vector<double>{2});
  EXPECT_EQ(Global("draws"), draws + 1);
  ASSERT_EQ(UndoInstanceChange(&rt.block, instance), kRepaintNeeded);
  EXPECT_EQ(Value(kA), std::vector<double>{1});
  // items[0] + 1 lies inside the item, not at its start.
  EXPECT_EQ(RunMenuItemHandler(&rt.block, instance, items[0] + 1), kUndefElement) << "not an item's position";
}

TEST_F(MenuCommandTest, UndoAndRedoMakeTheMenuStatesStale) {
  MenuFlags();
  const int32_t step = Function("stepup", "function y = stepup(a)\ny = a + 1;\n");
  const int32_t item = At(code.Named(kItemMenuItem, "Step", {step, {kA}, {kA}}));
  Start();
  SetVariable(kA, 1);
  Run("global mflags; mflags = [1 0];");
  ASSERT_EQ(RunMenuItemHandler(&rt.block, instance, item), kRepaintNeeded) << errors;
  // The state is computed after the handler's write, so [1 0] gives enabled only.
  EXPECT_EQ(State(item), kMenuEnabled);
  // The states stay cached until the variables change.
  Run("global mflags; mflags = [1 1];");
  EXPECT_EQ(State(item), kMenuEnabled);
  // Undo changes the variables, so the cached state goes stale and [1 1] is read.
  ASSERT_EQ(UndoInstanceChange(&rt.block, instance), kRepaintNeeded);
  EXPECT_EQ(State(item), kMenuEnabled | kMenuChecked) << "after undo";
  Run("global mflags; mflags = [0 0];");
  EXPECT_EQ(State(item), kMenuEnabled | kMenuChecked);
  // Redo does the same: [0 0] gives 0, and kA is back to 2.
  ASSERT_EQ(RedoInstanceChange(&rt.block, instance), kRepaintNeeded);
  EXPECT_EQ(State(item), 0) << "after redo";
  EXPECT_EQ(Value(kA), std::vector<double>{2});
}

TEST_F(MenuCommandTest, PasteAsChoosesTheFirstEnabledAlternative) {
  MenuFlags();
  const int32_t take = Function("take", "function [a, b] = take(k, x)\na = k; b = x;\n");
  // Data and the two unlabelled entries after it form one group; the value k handed to take shows
  // which of them ran.
  const int32_t entry = At(code.PasteAs("Data", {take, {CodeItemBuilder::Constant(1), kSpecialXdata}, {kA, kB}}));
  code.PasteAs("", {take, {CodeItemBuilder::Constant(2), kSpecialXdata}, {kA, kB}});
  code.PasteAs("", {take, {CodeItemBuilder::Constant(3), kSpecialXdata}, {kA, kB}});
  // A labelled entry starts a new group, so Later is no alternative of Data.
  const int32_t later = At(code.PasteAs("Later", {take, {CodeItemBuilder::Constant(4), kSpecialXdata}, {kA, kB}}));
  Start();
  const std::string clip = "%KV xdata \"matrix\"\n[1 2]";
  struct Case {
    const char* flags;
    StatusCode want;
    double chosen;
  };
  // Data's group is read in order and its first enabled member runs: [0 0 1 1] picks the third, 3.
  // In the last case only Later is enabled, so nothing runs and kA keeps its -1.
  const Case kCases[] = {
      {"[0 0 1 1]", kRepaintNeeded, 3},
      {"[0 1 1 1]", kRepaintNeeded, 2},
      {"[1 1 1 1]", kRepaintNeeded, 1},
      {"[0 0 0 1]", kUndefElement, -1},  // a later entry is not an alternative
  };
  for (const Case& c : kCases) {
    SetVariable(kA, -1);
    Run(std::string("global pflags; pflags = ") + c.flags + ";");
    EXPECT_EQ(RunPasteAsHandler(&rt.block, instance, entry, clip.c_str(), -1), c.want) << c.flags << errors;
    EXPECT_EQ(Value(kA), std::vector<double>{c.chosen}) << c.flags;
  }
  // Each run pastes the data line [1 2] into kB.
  EXPECT_EQ(Value(kB), (std::vector<double>{1, 2}));
  // An entry without alternatives runs without asking _menuFlags.
  const double calls = Global("calls");
  // "[5]" is passed with its length of 3 rather than -1.
  EXPECT_EQ(RunPasteAsHandler(&rt.block, instance, later, "[5]", 3), kRepaintNeeded) << errors;
  EXPECT_EQ(Value(kA), std::vector<double>{4});
  EXPECT_EQ(Global("calls"), calls);
}

TEST_F(MenuCommandTest, PastedTextsRunOnlyAsDataAndStoreTheirLinkLine) {
  const int32_t take = Function("take", "function b = take(x)\nb = x;\n");
  // The two trailing -1 arguments are the start values of the entry's third and fourth words,
  // where the link line's two numbers are stored.
  const int32_t entry = At(code.PasteAs("Data", {take, {kSpecialXdata}, {kB}}, -1, -1));
  Start();
  struct Case {
    const char* text;
    StatusCode want;
    int32_t source, link;
  };
  // The link line is read only from the second line on; CR, LF and their pairs end lines, leading
  // zeros are read and trailing words are ignored. A line that does not read as "%KV link" with
  // two numbers, as in the following four cases, leaves the last stored pair of 5 and 6 in place.
  const Case kCases[] = {
      {"%KV xdata \"m\"\r\n%KV link 12 34\r\n[1 2]", kRepaintNeeded, 12, 34},
      {"first line\n\n\r%KV link 05 06 and more", kRepaintNeeded, 5, 6},
      {"%KV xdata \"m\"\n%KV link 1x 34\n[1 2]", kRepaintNeeded, 5, 6},
      {"%KV xdata \"m\"\n%KV lnk 12 34\n[1 2]", kRepaintNeeded, 5, 6},
      {"plain\n%KV link 12 3", kRepaintNeeded, 5, 6},
      {"%KV link 77 88", kRepaintNeeded, 5, 6},  // the first line is never the link line
      {"%KV xdata \"m\"\n%KV link 90 91\nsin(1)", kUserError, 5, 6},
  };
  for (const Case& c : kCases) {
    SetVariable(kB, -1);
    const StatusCode st = RunPasteAsHandler(&rt.block, instance, entry, c.text, -1);
    EXPECT_EQ(st, c.want) << c.text << errors;
    // The words of the entry itself, found at the head plus its position.
    const int32_t* w = RuntimeCodeWords(rt.block) + code.LastHead() + entry;
    EXPECT_EQ(std::pair(w[2], w[3]), std::pair(c.source, c.link)) << c.text;
    if (st != kRepaintNeeded) {
      EXPECT_EQ(Value(kB), std::vector<double>{-1}) << "nothing ran: " << c.text;
    }
  }

  // A Paste As handler's text outputs are dropped: the pasted text stays as it was.
  const int32_t echo = Function("echoback", "function y = echoback(x)\ny = 'overwritten';\n");
  const int32_t echoes = At(code.PasteAs("Echo", {echo, {kSpecialXdata}, {kSpecialXdata}}));
  // The echo entry was added after Start, so the code is loaded again.
  Load();
  char pasted[] = "pasted words";
  EXPECT_EQ(RunPasteAsHandler(&rt.block, instance, echoes, pasted, -1), kRepaintNeeded) << errors;
  EXPECT_STREQ(pasted, "pasted words");
}

TEST_F(MenuCommandTest, CopyAsWritesTheHandlersTextOutputs) {
  // data gives a text for k = 1, a 2 x 2 matrix for 2, [1 2] for 3, and otherwise a row of k y's;
  // t is the type, which holds double quotes.
  const int32_t data = Function("data",
                                "function [x, t] = data(k)\nif k == 1, x = 'abc'; elseif k == 2, "
                                "x = [1 2.5; 3 1e20]; elseif k == 3, x = [1 2]; else x = repmat('y', 1, k); end\n"
                                "t = 'my \"type\"';\n");
  // A typed entry adds kSpecialXdatatype as a second output, which puts a "%KV xdata" header line
  // before the data.
  const auto entry = [&](int32_t k, bool typed) {
    return At(code.Named(
        kItemCopyAs, "Copy",
        {data,
         {CodeItemBuilder::Constant(k)},
         typed ? std::vector<int32_t>{kSpecialXdata, kSpecialXdatatype} : std::vector<int32_t>{kSpecialXdata}}));
  };
  const int32_t text = entry(1, false), matrix = entry(2, false), typed = entry(3, true);
  void* scratch = nullptr;
  int64_t bytes = 0;
  GetRuntimeScratchMemory(rt.block, &scratch, &bytes);
  // Asks for ten more characters than the scratch memory holds in bytes.
  const int32_t huge = entry(static_cast<int32_t>(bytes) + 10, false);
  Start();
  // Pairs the status with the copied text, built from the pointer and length the call writes.
  const auto copy = [&](int32_t position) {
    const char* out = nullptr;
    int32_t length = -1;
    const StatusCode st = RunCopyAsHandler(&rt.block, instance, position, &out, &length);
    return std::pair{st, std::string(out, static_cast<size_t>(length))};
  };
  struct Case {
    int32_t position;
    int32_t lineEnds;
    std::string want;
  };
  // lineEndStyle 0 ends lines with CR, 1 with LF and 2 with CR LF. Matrix rows are tab-separated
  // and end with a line end, and 1e20 is written 1e+20. A plain text gets no line end. In the
  // typed header the type's double quotes become single quotes.
  const Case kCases[] = {
      {text, 1, "abc"},
      {matrix, 0, "1\t2.5\r3\t1e+20\r"},
      {matrix, 1, "1\t2.5\n3\t1e+20\n"},
      {matrix, 2, "1\t2.5\r\n3\t1e+20\r\n"},
      {typed, 0, "%KV xdata \"my 'type'\"\r[1,2]\r"},
      {typed, 1, "%KV xdata \"my 'type'\"\n[1,2]\n"},
      {typed, 2, "%KV xdata \"my 'type'\"\r\n[1,2]\r\n"},
  };
  for (const Case& c : kCases) {
    rt.block->lineEndStyle = c.lineEnds;
    EXPECT_EQ(copy(c.position), std::pair(kOk, c.want)) << c.want << errors;
  }
  rt.block->lineEndStyle = 1;
  // The text of the huge entry does not fit the scratch memory, so the copy fails with
  // kExhaustedRsrc.
  EXPECT_EQ(copy(huge).first, kExhaustedRsrc) << "a text larger than the buffer";
  // text + 1 lies inside an entry, not at its start.
  EXPECT_EQ(copy(text + 1).first, kUndefElement);
}

}  // namespace
