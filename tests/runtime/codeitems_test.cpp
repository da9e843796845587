// Code items: the walks with their language guards, instance blocks and
// names, walks over corrupted items, and the figure handlers that a figure's
// items give its subplots.
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/runtime/runtimefixture.h"

namespace {

using Handler = CodeItemBuilder::HandlerPayload;

// Every position the walk finds from the head on.
std::vector<int32_t> Walk(RuntimeBlock* b, int32_t instance, int32_t kind) {
  std::vector<int32_t> found;
  // p starts at -1, which the call takes as the start at the instance's head; each kOk moves p to
  // the next item of the kind, and any other status, whether the end or a damaged item, ends the
  // list.
  int32_t p = -1;
  while (FindNextCodeItem(b, instance, &p, kind) == kOk) found.push_back(p);
  return found;
}

// Init handlers around two languages: one before any guard, one behind each
// marker, one in a section of the second language, one behind its end.
struct LanguageCode {
  CodeItemBuilder code;
  // Positions as the builder returns them, the form Walk reports; FromHead turns a position into
  // the form that the language field and SectionBegin take.
  int32_t plain, english, french, section, after, enMarker, frMarker;
  LanguageCode() {
    // Instance 0, library id 0, name "app"; the items after it belong to this block.
    code.Head(0, 0, "app");
    plain = code.Handler(kItemInit, Handler{});
    enMarker = code.Text(kItemLanguage, "English;en");
    english = code.Handler(kItemInit, Handler{});
    // The literal is split because a hex escape runs on through hex digits, and the 'a' of "ais"
    // would otherwise join it.
    frMarker = code.Text(kItemLanguage,
                         "Fran\xc3\xa7"
                         "ais;fr");
    french = code.Handler(kItemInit, Handler{});
    // The section is tied to the second marker, so section joins the active handlers only while
    // the language is that marker.
    code.SectionBegin(code.FromHead(frMarker));
    section = code.Handler(kItemInit, Handler{});
    code.Item(kItemSectionEnd, {});
    // after, behind the section end, is in no expected list below: none of the tested languages
    // makes it active.
    after = code.Handler(kItemInit, Handler{});
  }
};

TEST(CodeItems, LanguageGuardsMakeItemsActive) {
  TestRuntime rt;
  LanguageCode lc;
  rt.LoadCode(lc.code);
  // One record, whose language field each case overwrites on the same loaded code.
  InstanceRecord* r = InstanceRecordAt(rt.block, 0);
  struct Case {
    int32_t language;
    int32_t kind;
    std::vector<int32_t> want;
  };
  // -2 equals neither marker's FromHead value, so no guard opens and only the unguarded plain
  // handler is active; under the second language, section joins french because its section names
  // that marker.
  const Case kCases[] = {
      {-2, kItemInit, {lc.plain}},
      {lc.code.FromHead(lc.enMarker), kItemInit, {lc.plain, lc.english}},
      {lc.code.FromHead(lc.frMarker), kItemInit, {lc.plain, lc.french, lc.section}},
      // Only the init handlers behind the current language's guard.
      {lc.code.FromHead(lc.frMarker), kItemLanguageInit, {lc.french, lc.section}},
      {-2, kItemLanguageInit, {}},
      // Markers are found whether active or not.
      {-2, kItemLanguage, {lc.enMarker, lc.frMarker}},
  };
  for (const Case& c : kCases) {
    r->language = c.language;
    EXPECT_EQ(Walk(rt.block, 0, c.kind), c.want) << c.language << " kind " << c.kind;
  }
}

TEST(CodeItems, InstanceLevelItemsEndAtTheFirstMenuOrFigure) {
  // Each stop kind gets a fresh runtime and code, with Help placed behind the stop item.
  for (const int32_t stop : {int32_t{kItemMenuItem}, int32_t{kItemFigure}}) {
    TestRuntime rt;
    CodeItemBuilder code;
    code.Head(0, 0, "app");
    code.Text(kItemTitle, "Title");
    if (stop == kItemMenuItem)
      code.Named(kItemMenuItem, "Item", Handler{});
    else
      code.Text(kItemFigure, "Figure");
    code.Text(kItemHelp, "Help");
    rt.LoadCode(code);
    const int32_t* payload = nullptr;
    int32_t first = 0;
    // first receives the text's byte length, so payload and first rebuild "Title".
    ASSERT_EQ(FindInstanceItem(rt.block, 0, kItemTitle, &payload, &first), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload), first), "Title");
    // Help lies behind the menu item or figure, so the instance-level search has ended before
    // reaching it.
    EXPECT_EQ(FindInstanceItem(rt.block, 0, kItemHelp, &payload, &first), kUndefElement) << stop;
    // The walk by kind still finds it.
    EXPECT_EQ(Walk(rt.block, 0, kItemHelp).size(), 1u) << stop;
  }
}

// Three instance blocks: 0 "a.x", 1 "ab", 2 "a".
struct ThreeBlocks : TestRuntime {
  CodeItemBuilder code;
  int32_t heads[3] = {};
  ThreeBlocks() {
    // Two more instances, so that heads 1 and 2 below have instances to belong to; the ids written
    // to id are not checked.
    int32_t id = 0;
    EXPECT_EQ(CreateInstance(block, &id), kOk);
    EXPECT_EQ(CreateInstance(block, &id), kOk);
    // Library ids 7 and 9 are read back by GetInstanceLibraryId; heads keeps each head's position
    // for the walk below.
    heads[0] = code.Head(0, 7, "a.x");
    code.Text(kItemPlainCode, "disp(1)");
    heads[1] = code.Head(1, 0, "ab");
    code.Text(kItemTitle, "B");
    heads[2] = code.Head(2, 9, "a");
    LoadCode(code);
  }
};

TEST(CodeItems, BlocksNamesAndRemoval) {
  ThreeBlocks rt;
  RuntimeBlock* b = rt.block;
  // The lookup goes in block order, and "a" answers to "a.x" up to its dot; "ab" does not answer
  // to "a", since after block 0 is removed the lookup finds instance 2, not 1.
  EXPECT_EQ(FindInstanceByName(b, "a"), 0) << "\"a\" names \"a.x\" first";
  EXPECT_EQ(FindInstanceByName(b, "ab"), 1);
  EXPECT_EQ(FindInstanceByName(b, "a.x"), 0);
  EXPECT_EQ(FindInstanceByName(b, "b"), -1);
  EXPECT_EQ(GetInstanceLibraryId(b, 0), 7);
  // An instance with no block gives library id 0 rather than an error.
  EXPECT_EQ(GetInstanceLibraryId(b, 5), 0);
  int32_t word = 0;
  // Only block 0 holds a plain code item; word goes in as 0 and stays 0 when the call is true,
  // while 1 gives false.
  EXPECT_TRUE(IsPlainCodeInstance(b, &word));
  EXPECT_EQ(word, 0);
  word = 1;
  EXPECT_FALSE(IsPlainCodeInstance(b, &word));
  // Heads are walked from the instance's own across the blocks.
  EXPECT_EQ(Walk(b, 0, kItemHead), (std::vector<int32_t>{rt.heads[0], rt.heads[1], rt.heads[2]}));

  // Blocks lie end to end from word 0, so head1, block 1's start, is block 0's length: removing
  // block 0 frees exactly head1 words.
  const int32_t used = b->codeWordsUsed;
  int32_t head1 = 0;
  ASSERT_EQ(FindInstanceCodeBlock(b, 1, &head1), kOk);
  ASSERT_EQ(RemoveInstanceCodeBlock(b, 0), kOk);
  EXPECT_EQ(b->codeWordsUsed, used - head1);
  int32_t head = -1;
  ASSERT_EQ(FindInstanceCodeBlock(b, 1, &head), kOk);
  // The following blocks move down: block 1 now starts at word 0, and instance 2's "a" becomes the
  // answer to "a".
  EXPECT_EQ(head, 0);
  EXPECT_EQ(FindInstanceCodeBlock(b, 0, &head), kNonexistentInstance);
  EXPECT_EQ(FindInstanceByName(b, "a"), 2);
  // The last block runs to the end of the used words.
  ASSERT_EQ(RemoveInstanceCodeBlock(b, 2), kOk);
  // Block 2 is its head alone, so removing it frees 5 more words; a second removal finds nothing.
  EXPECT_EQ(b->codeWordsUsed, used - head1 - 5);
  EXPECT_EQ(RemoveInstanceCodeBlock(b, 2), kNonexistentInstance);
}

TEST(CodeItems, CorruptedItemsEndWalksCleanly) {
  struct Case {
    const char* what;
    int32_t length;  // of the title item, in words
  };
  const Case kCases[] = {{"empty", 0}, {"one word", 1}, {"negative", -5}, {"past the used words", 1000}};
  for (const Case& c : kCases) {
    ThreeBlocks rt;
    int32_t* w = RuntimeCodeWords(rt.block);
    int32_t head1 = 0;
    ASSERT_EQ(FindInstanceCodeBlock(rt.block, 1, &head1), kOk);
    // The head's second word is its length, so head1 plus it is the title item, and that item's
    // second word, overwritten here, is its length in words.
    w[head1 + w[head1 + 1] + 1] = c.length;
    // With a bad length nothing in block 1 is reported, the walk across blocks never reaches block
    // 2's head, and both the instance-level search and a walk resumed inside the block end with
    // kUndefElement.
    EXPECT_EQ(Walk(rt.block, 1, kItemTitle).size(), 0u) << c.what;
    int32_t head = 0;
    EXPECT_EQ(FindInstanceCodeBlock(rt.block, 2, &head), kNonexistentInstance) << c.what;
    const int32_t* payload = nullptr;
    int32_t first = 0;
    EXPECT_EQ(FindInstanceItem(rt.block, 1, kItemTitle, &payload, &first), kUndefElement) << c.what;
    int32_t position = head1 + 5;
    EXPECT_EQ(FindNextCodeItem(rt.block, 1, &position, kItemTitle), kUndefElement) << c.what;
  }
  // A text whose byte length runs past its item.
  ThreeBlocks rt;
  int32_t* w = RuntimeCodeWords(rt.block);
  int32_t head1 = 0;
  ASSERT_EQ(FindInstanceCodeBlock(rt.block, 1, &head1), kOk);
  // The word after the title's length is its text's byte length; 400 bytes cannot fit in the title
  // item.
  w[head1 + w[head1 + 1] + 2] = 400;
  const int32_t* payload = nullptr;
  int32_t first = 0;
  EXPECT_EQ(FindInstanceItem(rt.block, 1, kItemTitle, &payload, &first), kUndefElement);
}

// ---------------------------------------------------------------------------
// Figures.

constexpr int32_t kKnownFunction = 300;    // "md5", a native of the static table
constexpr int32_t kMissingFunction = 301;  // names nothing

struct FigureRuntime : TestRuntime {
  CodeItemBuilder code;
  FigureRuntime() {
    // Both ids get names, but only md5 is a function, so a handler calling 301 fails its lookup.
    EXPECT_EQ(AddName(RuntimeNameTable(block), kKnownFunction, "md5", 0), kOk);
    EXPECT_EQ(AddName(RuntimeNameTable(block), kMissingFunction, "nosuchfunction", 0), kOk);
    code.Head(0, 0, "app");
  }
  // A figure's id is the FromHead position of its figure item.
  int32_t Figure(const std::string& title) { return code.FromHead(code.Text(kItemFigure, title)); }
  // The code is loaded on each call, so items added after Figure are part of it; the status is
  // checked against want and the handlers are returned either way.
  FigureHandlers Resolve(int32_t figure, int32_t element, StatusCode want = kOk) {
    LoadCode(code);
    FigureHandlers h{};
    EXPECT_EQ(ResolveFigureHandlers(block, 0, figure, element, &h), want);
    return h;
  }
};

// A call of the known function, so each lookup in ResolveFigureHandlers succeeds; the two lists go
// to the builder as they stand.
const Handler kCall{kKnownFunction, {5, CodeItemBuilder::Constant(-3)}, {6}};

TEST(Figures, ElementHandlersFillTheirSlotOnlyForTheirElement) {
  FigureRuntime rt;
  const int32_t fig = rt.Figure("F");
  // Handlers for element 3; a mouse handler's slot holds its item position plus 3, one word more
  // than the +2 of handlers built with Handler.
  const int32_t drag = rt.code.FromHead(rt.code.MouseHandler(kItemMouseDrag, 3, kCall));
  const int32_t over = rt.code.FromHead(rt.code.MouseHandler(kItemMouseOver, 3, kCall));
  // Items after the next figure belong to it, so its MouseDown handler must not reach fig's slots.
  rt.Figure("Next");
  rt.code.MouseHandler(kItemMouseDown, -1, kCall);
  // -1 asks for the figure itself, 2 for an element without handlers, 3 for the one with both;
  // only 3 fills the drag and over slots and sets mouseOverForElement.
  for (const int32_t element : {-1, 2, 3}) {
    const FigureHandlers h = rt.Resolve(fig, element);
    EXPECT_EQ(h.slot[kSlotMouseDrag], element == 3 ? drag + 3 : kNoHandler) << element;
    EXPECT_EQ(h.slot[kSlotMouseOver], element == 3 ? over + 3 : kNoHandler) << element;
    EXPECT_EQ(h.mouseOverForElement, element == 3) << element;
    EXPECT_EQ(h.slot[kSlotMouseDown], kNoHandler) << "the next figure's item";
  }
}

TEST(Figures, OneHandlerForEightEventsAndLaterItemsWin) {
  FigureRuntime rt;
  const int32_t fig = rt.Figure("F");
  // One figure handler item fills every slot from kSlotMouseDown to kSlotMouseOut with its
  // position plus 2, but leaves the drag-in and drag-out slots empty.
  const int32_t all = rt.code.FromHead(rt.code.Handler(kItemFigureHandler, kCall));
  rt.code.MouseHandler(kItemMouseScroll, -1, kCall);
  // The draw item comes after the figure handler, and the draw slot points at it.
  const int32_t draw = rt.code.FromHead(rt.code.Handler(kItemDraw, kCall));
  const FigureHandlers h = rt.Resolve(fig, -1);
  EXPECT_EQ(h.slot[kSlotDraw], draw + 2);
  for (int s = kSlotMouseDown; s <= kSlotMouseOut; ++s) EXPECT_EQ(h.slot[s], all + 2) << s;
  EXPECT_NE(h.slot[kSlotMouseScroll], kNoHandler);
  EXPECT_EQ(h.slot[kSlotDragIn], kNoHandler);
  EXPECT_EQ(h.slot[kSlotDragOut], kNoHandler);
  EXPECT_FALSE(h.mouseOverForElement);
}

TEST(Figures, HandlerFunctionsAreLookedUp) {
  {
    FigureRuntime rt;
    const int32_t fig = rt.Figure("F");
    // 301 has a name but no function behind it, so resolving reports kUndefFunOrVar.
    rt.code.Handler(kItemDraw, Handler{kMissingFunction, {}, {}});
    rt.Resolve(fig, -1, kUndefFunOrVar);
  }
  {
    // A negative function is no call: nothing to look up.
    FigureRuntime rt;
    const int32_t fig = rt.Figure("F");
    const int32_t draw = rt.code.FromHead(rt.code.Handler(kItemDraw, Handler{-1, {}, {}}));
    EXPECT_EQ(rt.Resolve(fig, -1).slot[kSlotDraw], draw + 2);
  }
  FigureRuntime rt;
  // A title item's position is not a figure id, so resolving it fails with kInvalidFigureId.
  const int32_t notFigure = rt.code.FromHead(rt.code.Text(kItemTitle, "not a figure"));
  rt.Resolve(notFigure, -1, kInvalidFigureId);
}

TEST(Figures, MouseHandlersOfAFigure) {
  struct Case {
    int32_t kind;
    bool want;
  };
  // Kinds as plain numbers; the figure reports mouse handlers only for the first three.
  const Case kCases[] = {{26, true}, {30, true}, {33, true}, {31, false}, {32, false}, {34, false}, {36, false}};
  for (const Case& c : kCases) {
    FigureRuntime rt;
    const int32_t fig = rt.Figure("F");
    // Out and draw items are built with Handler, which takes no element; the rest are mouse
    // handlers for element -1.
    if (c.kind == kItemMouseOut || c.kind == kItemDraw)
      rt.code.Handler(c.kind, kCall);
    else
      rt.code.MouseHandler(c.kind, -1, kCall);
    rt.LoadCode(rt.code);
    EXPECT_EQ(FigureHasMouseHandlers(rt.block, 0, fig), c.want) << c.kind;
  }
}

// The title is read up to its NUL.
std::string Title(const SubplotRecord& s) { return std::string(reinterpret_cast<const char*>(s.title)); }

TEST(Figures, SubplotsShowFiguresWithTheirTitles) {
  FigureRuntime rt;
  const int32_t drawn = rt.Figure("Drawn");
  const int32_t draw = rt.code.FromHead(rt.code.Handler(kItemDraw, kCall));
  const int32_t bare = rt.Figure("Bare");
  rt.LoadCode(rt.code);
  InstanceRecord* r = InstanceRecordAt(rt.block, 0);
  // A reference, so it shows each later change to subplot 0.
  const SubplotRecord& s = r->subplots[0];

  // Row 0, column 0 of instance 0; showing a figure also resolves its handlers into the subplot's
  // slots and, since it has a draw handler, copies its title.
  ASSERT_EQ(SetSubplotFigure(rt.block, 0, 0, 0, drawn, false), kOk);
  EXPECT_EQ(s.figureShown, drawn);
  EXPECT_EQ(s.handlerSlots[kSlotDraw], draw + 2);
  EXPECT_EQ(Title(s), "Drawn");
  // -1, -1 asks for the single selected subplot, which here is subplot 0.
  EXPECT_EQ(GetSubplotFigure(rt.block, 0, -1, -1), drawn);
  const char* text = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(GetSubplotFigureTitle(rt.block, 0, 0, 0, &text, &length));
  EXPECT_EQ(std::string(text, length), "Drawn");

  // Without a draw handler the title stays empty.
  ASSERT_EQ(SetSubplotFigure(rt.block, 0, 0, 0, bare, false), kOk);
  // The title is emptied even though "Drawn" was shown before, and the title query then answers
  // false.
  EXPECT_EQ(Title(s), "");
  EXPECT_FALSE(GetSubplotFigureTitle(rt.block, 0, 0, 0, &text, &length));

  ASSERT_EQ(SetSubplotFigure(rt.block, 0, 0, 0, kFigureMissing, false), kOk);
  EXPECT_EQ(Title(s), "???");
  ASSERT_EQ(SetSubplotFigure(rt.block, 0, 0, 0, kFigureNone, false), kOk);
  EXPECT_EQ(Title(s), "");
  for (const int32_t slot : s.handlerSlots) EXPECT_EQ(slot, kNoHandler);

  // Outside the grid, no single selection, no instance.
  r->rows = 2;
  // With two rows, row 2 lies outside the grid; a row of -1 with a column of 0 is not a selection
  // either.
  EXPECT_EQ(GetSubplotFigure(rt.block, 0, 2, 0), kFigureNoFigure);
  EXPECT_EQ(GetSubplotFigure(rt.block, 0, -1, 0), kFigureNoFigure);
  // 0x3 selects subplots 0 and 1, so no single subplot answers -1, -1; 0x2 selects subplot 1
  // alone.
  r->selection = 0x3;
  EXPECT_EQ(GetSubplotFigure(rt.block, 0, -1, -1), kFigureNoFigure);
  r->selection = 0x2;
  r->subplots[1].figureShown = bare;
  EXPECT_EQ(GetSubplotFigure(rt.block, 0, -1, -1), bare);
  // Instance 9 does not exist and gives kFigureMissing, not kFigureNoFigure.
  EXPECT_EQ(GetSubplotFigure(rt.block, 9, 0, 0), kFigureMissing);

  // The selected subplots are the targets of a grid.
  ASSERT_EQ(SetSubplotFigure(rt.block, 0, -1, -1, drawn, false), kOk);
  // With -1, -1 the figure went only to the selected subplot 1; subplot 0 was left at kFigureNone
  // above.
  EXPECT_EQ(r->subplots[1].figureShown, drawn);
  EXPECT_EQ(r->subplots[0].figureShown, kFigureNone);

  // Clearing resets every subplot of the instance, both its figure and its draw slot.
  ClearAllSubplotFigures(rt.block, 0);
  for (const SubplotRecord& each : r->subplots) {
    EXPECT_EQ(each.figureShown, kFigureNone);
    EXPECT_EQ(each.handlerSlots[kSlotDraw], kNoHandler);
  }
}

}  // namespace
