// Texts, fonts, the layout elements and the control natives, called from the
// language as a draw handler calls them: the elements they append, their
// errors, the changed flag and the room each asks for.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/runtime/imagefixture.h"
#include "tests/support/section_marker.h"

namespace {

using Doubles = std::vector<double>;

// Bytes packed eight per double, the last one padded with zeros.
Doubles Pack(const std::string& bytes) {
  // Rounds up to whole doubles: 2 bytes give 1 double, 11 give 2; the vector starts at zero, so
  // the tail of the last double is padding.
  Doubles out((bytes.size() + 7) / 8, 0.0);
  // An empty text gives no doubles and no copy.
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}
// Joins the parts in order into one vector.
Doubles Cat(std::initializer_list<Doubles> parts) {
  Doubles all;
  for (const Doubles& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// An element of one of the header-only kinds (id -1, item -1, no style).
Doubles Plain(ElementCode code, double colour, const Doubles& data) {
  // Six header doubles (code, id, item, style, colour and data count), then the data; for
  // text('ab'), the length 2 plus one packed double make a count of 2.
  return Cat({{CodeDouble(code), -1, -1, 0, colour, double(data.size())}, data});
}

// Red, green and blue bytes are weighted by 65536, 256 and 1, and 0.5 scales to 127, so orange is
// 16711680 + 32512 = 16744192.
constexpr double kOrange = 255 * 65536 + 127 * 256;  // [1 0.5 0]

class ControlNativeTest : public ::testing::Test {
 public:
  GrowingRuntime rt{int64_t{1} << 20};
  int32_t instance = 0;

  // Each test gets a new instance, whose id Enter and Fresh pass on.
  void SetUp() override { ASSERT_EQ(CreateInstance(rt.block, &instance), kOk); }

  // As while the draw handler of `subplot` runs, on an empty list.
  void Enter(int32_t subplot) {
    // Opens the list, picks the subplot the natives write for, then binds the call context to the
    // instance, so the next command runs as in a draw handler; subplot -1 is used below for a call
    // outside one.
    OpenDisplayList(rt.block, instance, true);
    SetCurrentSubplot(rt.block, subplot);
    InitCallContext(&rt.block->callContext, instance, rt.block, 0);
  }
  StatusCode Run(const std::string& text) { return RunCommand(rt.ctx(), text); }
  // Fresh clears the status flags first, so this reports the last command only.
  bool Changed() const { return (rt.block->callContext.statusFlags & kCallListChanged) != 0; }
  SubplotRecord& Subplot(int32_t k) { return FindInstanceRecord(rt.block, instance)->subplots[k]; }

  // The list behind the marker of subplot 0.
  Doubles Written() {
    // The current list lies at its offset in the block store; a list shorter than the section
    // marker counts as empty.
    const double* list = RuntimeBlockStore(rt.block) + rt.block->currentList.offset;
    const int32_t used = rt.block->currentList.used;
    if (used < kSectionMarkerDoubles) return {};
    EXPECT_EQ(Doubles(list, list + kSectionMarkerDoubles), SectionMarker());
    return Doubles(list + kSectionMarkerDoubles, list + used);
  }
  // The elements behind the marker, each with its header.
  std::vector<Doubles> Elements() {
    const Doubles all = Written();
    std::vector<Doubles> out;
    // Each header's sixth double is its data count; a last element cut short is taken as far as it
    // goes, and fewer doubles than a header end the walk.
    for (size_t p = 0; p + kElementHeaderDoubles <= all.size();) {
      const auto n = static_cast<size_t>(all[p + 5]);
      out.emplace_back(all.begin() + p, all.begin() + std::min(all.size(), p + kElementHeaderDoubles + n));
      p += kElementHeaderDoubles + n;
    }
    return out;
  }
  // One call on a fresh list of subplot 0.
  StatusCode Fresh(const std::string& call) {
    // Closes the list, frees the instance's block and resets subplot 0, so each case starts from
    // an empty list and subplot.
    CloseDisplayList(rt.block);
    FreeBlock(RuntimeBlockStore(rt.block), instance);
    Enter(0);
    rt.block->callContext.statusFlags = 0;
    ResetSubplotContents(&Subplot(0), true);
    return Run(call);
  }
};

// The text of an element from data double `at` on, as bytes.
std::string TextAt(const Doubles& e, size_t at, size_t length) {
  // at counts doubles past the header, and length bytes are copied from there.
  std::string s(length, '\0');
  std::memcpy(s.data(), e.data() + kElementHeaderDoubles + at, length);
  return s;
}

// ---------------------------------------------------------------------------
// text and fonts

TEST_F(ControlNativeTest, TextElementsInTheColumnAtAPointAndIn3D) {
  struct Case {
    const char* call;
    Doubles want;
  };
  // Point text data is x, y, z, alignment and byte length, then the bytes; alignment letters add
  // up as flags, l 1, r 2, t 4 and b 8 in either case, so 'lt' gives 5 and 'BR' 10, while 'c' adds
  // nothing.
  const Case kCases[] = {
      {"text('ab')", Plain(ElementCode::kColumnText, 0, Cat({{2}, Pack("ab")}))},
      {"text(1, 2, 'ab')", Plain(ElementCode::kPointText, 0, Cat({{1, 2, 0, 0, 2}, Pack("ab")}))},
      {"text(1, 2, 'ab', 'lt')", Plain(ElementCode::kPointText, 0, Cat({{1, 2, 0, 5, 2}, Pack("ab")}))},
      {"text(1, 2, 'ab', 'BR')", Plain(ElementCode::kPointText, 0, Cat({{1, 2, 0, 10, 2}, Pack("ab")}))},
      {"text(1, 2, 'ab', 'c')", Plain(ElementCode::kPointText, 0, Cat({{1, 2, 0, 0, 2}, Pack("ab")}))},
      {"text(1, 2, 3, 'a long text')",
       Plain(ElementCode::kPointText3, 0, Cat({{1, 2, 3, 0, 11}, Pack("a long text")}))},
      {"text(1, 2, 3, 'ab', 'r')", Plain(ElementCode::kPointText3, 0, Cat({{1, 2, 3, 2, 2}, Pack("ab")}))},
      {"text(1, 2, '')", Plain(ElementCode::kPointText, 0, {1, 2, 0, 0, 0})},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(Fresh(c.call), kOk) << c.call;
    EXPECT_EQ(Written(), c.want) << c.call;
    EXPECT_TRUE(Changed()) << c.call;
    // Only a text with z makes the subplot three-dimensional.
    EXPECT_EQ(Subplot(0).is3D != 0, c.want[0] == 57) << c.call;
  }
  // The point extends the automatic limits.
  ASSERT_EQ(Fresh("text(-3, 7, 'a'); text(5, 2, 'b')"), kOk);
  // Only the direction of each bound is checked, so limits that reach past the points still pass.
  EXPECT_LE(Subplot(0).minimum[0], -3);
  EXPECT_GE(Subplot(0).maximum[0], 5);
  EXPECT_LE(Subplot(0).minimum[1], 2);
  EXPECT_GE(Subplot(0).maximum[1], 7);
}

TEST_F(ControlNativeTest, TextRefusesMisplacedArguments) {
  struct Case {
    const char* call;
    StatusCode want;
  };
  // Alignment and type mistakes are type errors, extra arguments give kTooManyArgin, a vector
  // position kNonScalarArg and an unknown font kUnknownOpt; none writes an element.
  const Case kCases[] = {
      {"text(1, 2, 'ab', 'q')", kWrongTypeInternal},    // no such alignment
      {"text(1, 2, 'ab', 'lrt')", kWrongTypeInternal},  // three letters
      {"text(1, 2, 'ab', 5)", kWrongTypeInternal},
      {"text('ab', 'cd')", kTooManyArgin},
      {"text('ab', 1)", kTooManyArgin},
      {"text(1, 2, 'ab', 'l', 'x')", kTooManyArgin},
      {"text(1, 'ab')", kWrongTypeInternal},
      {"text(1, 2, 3)", kWrongTypeInternal},
      {"text(1, 2, 3, 4)", kWrongTypeInternal},
      {"text([1 2], 2, 'ab')", kNonScalarArg},
      {"text(1, 2, 'ab', fontset('Nope', 1))", kUnknownOpt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Fresh(c.call), c.want) << c.call;
    EXPECT_EQ(Written(), Doubles{}) << c.call;
  }
}

TEST_F(ControlNativeTest, AFontStructureWrapsTheTextInFontElements) {
  struct Case {
    const char* call;
    Doubles want;
  };
  // Font data is size and flags, then the NUL-ended font name; without Size the size is 10, and
  // the default-font element after the text restores the font.
  const Doubles kColumnText = Plain(ElementCode::kColumnText, 0, Cat({{2}, Pack("ab")}));
  const Doubles kRestore = Plain(ElementCode::kDefaultFont, 0, {});
  const Case kCases[] = {
      {"text('ab', fontset('Bold', 1, 'Size', 12))",
       Cat({Plain(ElementCode::kFont, 0, Cat({{12, 1}, Pack(std::string(1, '\0'))})), kColumnText, kRestore})},
      {"text(1, 2, 'ab', 'l', fontset('Font', 'Serif', 'Italic', 1, 'Color', [1 0.5 0]))",
       Cat({Plain(ElementCode::kFont, kOrange, Cat({{10, 2}, Pack(std::string("Serif\0", 6))})),
            Plain(ElementCode::kPointText, 0, Cat({{1, 2, 0, 1, 2}, Pack("ab")})), kRestore})},
      // The hidden field is accepted and read.
      {"text('ab', fontset('Outline', 1, 'Underline', true))",
       Cat({Plain(ElementCode::kFont, 0, Cat({{10, 132}, Pack(std::string(1, '\0'))})), kColumnText, kRestore})},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(Fresh(c.call), kOk) << c.call;
    EXPECT_EQ(Written(), c.want) << c.call;
  }
}

// The colour of a font structure, read into the font element's header.
TEST_F(ControlNativeTest, ColourValuesAsTheFontElementReadsThem) {
  struct Case {
    const char* colour;
    StatusCode status;
    double want;
  };
  // A scalar is a grey: 0.5 gives 127 in each byte, 127 * 65793, since 65793 is 65536 + 256 + 1;
  // uint8 values are taken as bytes as they are.
  const Case kCases[] = {
      {"[]", kOk, 0},
      {"0.5", kOk, 127 * 65793.0},
      {"single(1)", kOk, 255 * 65793.0},
      {"[1 0.5 0]", kOk, kOrange},
      {"[1; 0.5; 0]", kOk, kOrange},
      {"uint8([10 20 30])", kOk, 10 * 65536 + 20 * 256 + 30},
      {"uint8(200)", kOk, 200 * 65793.0},
      // Out of range and NaN are clamped, not wrapped.
      {"[1.5 -1 NaN]", kOk, 255 * 65536},
      {"int8([1 2 3])", kWrongTypeInternal, 0},
      {"uint16(3)", kWrongTypeInternal, 0},
      {"[1 0]", kBadSize, 0},
      {"uint8([1 2 3 4])", kBadSize, 0},
  };
  // Bad types and sizes fail before anything is written; the rest give the font, text and restore
  // elements, with the colour in the font header's fifth double, so [1.5 -1 NaN] yields 255, 0, 0.
  for (const Case& c : kCases) {
    const std::string call = std::string("text('a', fontset('Color', ") + c.colour + "))";
    ASSERT_EQ(Fresh(call), c.status) << call;
    if (c.status != kOk) {
      EXPECT_EQ(Written(), Doubles{}) << call;
      continue;
    }
    const std::vector<Doubles> e = Elements();
    ASSERT_EQ(e.size(), 3u) << call;
    EXPECT_EQ(e[0][4], c.want) << call;
  }
}

// ---------------------------------------------------------------------------
// settabs and vertcontrols

TEST_F(ControlNativeTest, TabStopsFromATextOrFromWidths) {
  struct Case {
    const char* call;
    double fields;
    std::string text;
  };
  // Widths write that many x's and a tab per field, 2.7 giving 2 x's and -1 none; a text counts
  // its tab-separated fields, so 'a\tbb' and 'a\tbb\t' both have 2.
  const Case kCases[] = {
      {"settabs(sprintf('a\\tbb\\t'))", 2, "a\tbb\t"},
      {"settabs(sprintf('a\\tbb'))", 2, "a\tbb"},
      {"settabs([3 0 2])", 3, "xxx\t\txx\t"},
      {"settabs([2.7 -1])", 2, "xx\t\t"},
      {"settabs('')", 0, ""},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(Fresh(c.call), kOk) << c.call;
    // Expected data: the field count, one zero per field, the text's byte length and its bytes.
    Doubles data = {c.fields};
    data.insert(data.end(), static_cast<size_t>(c.fields), 0.0);
    data.push_back(double(c.text.size()));
    const Doubles packed = Pack(c.text);
    data.insert(data.end(), packed.begin(), packed.end());
    EXPECT_EQ(Written(), Plain(ElementCode::kTabStops, 0, data)) << c.call;
  }
}

TEST_F(ControlNativeTest, LayoutElementsAlwaysMarkTheListChanged) {
  struct Case {
    const char* call;
    StatusCode status;
    Doubles want;
  };
  // The failing calls write nothing, yet they still set the changed flag.
  const Case kCases[] = {
      {"vertcontrols(1)", kOk, Plain(ElementCode::kVertControls, 0, {1})},
      {"vertcontrols(false)", kOk, Plain(ElementCode::kVertControls, 0, {0})},
      {"vertcontrols({1})", kWrongType, {}},
      {"vertcontrols([1 2])", kWrongType, {}},
      {"settabs({1})", kWrongTypeInternal, {}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Fresh(c.call), c.status) << c.call;
    EXPECT_EQ(Written(), c.want) << c.call;
    EXPECT_TRUE(Changed()) << c.call;
  }
}

// ---------------------------------------------------------------------------
// The control natives.

TEST_F(ControlNativeTest, SlidersOnePerRowWithTheirColumns) {
  // One element per row with item numbers 1 and 2; the labels come from the tab-separated fields,
  // 4 and 5 bytes long, and each data count is 11 numbers plus one packed double.
  ASSERT_EQ(Fresh("slider(sprintf('Gain\\tPhase'), [1; 2], [0 10], 'nl')"), kOk);
  std::vector<Doubles> e = Elements();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], Cat({{59, -1, 1, 0, 0, 12, 0, 10, 0, 0, 0, 0, 0, 1, 1, 0, 4}, Pack("Gain")}));
  EXPECT_EQ(e[1], Cat({{60, -1, 2, 0, 0, 12, 0, 10, 2, 0, 0, 0, 0, 1, 2, 0, 5}, Pack("Phase")}));
  EXPECT_TRUE(Changed());

  // Two values on one slider take the colours of styles 0 and 1; a range
  // row per slider; an id; a lone slider and a missing label field.
  ASSERT_EQ(Fresh("slider('Gain', [1 2; 3 4], [0 10; -1 1], 'L', 'r,b', 9)"), kOk);
  e = Elements();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], Cat({{60, 9, 1, 0, 0, 14, 0, 10, -1, 0, 0, 0, 0, 2, 1, 2, 0xFF0000, 0x0000FF, 4}, Pack("Gain")}));
  EXPECT_EQ(e[1], (Doubles{60, 9, 2, 0, 0, 13, -1, 1, -1, 0, 0, 0, 0, 2, 3, 4, 0xFF0000, 0x0000FF, 0}));

  // An empty range draws nothing and succeeds.
  ASSERT_EQ(Fresh("slider('a', 1, [])"), kOk);
  // The empty range wrote no element even though the call returned kOk.
  EXPECT_EQ(Elements().size(), 0u);
}

TEST_F(ControlNativeTest, ButtonsChecksAndRadios) {
  // A newline starts a new button with the next item number; an empty value array gives 0, and 'b'
  // as the kind picks code 61, while 'c' and 'R' below give 62 and 63.
  ASSERT_EQ(Fresh("button(sprintf('A\\nB'), [], 'b')"), kOk);
  EXPECT_EQ(Elements(), (std::vector<Doubles>{Cat({{61, -1, 1, 8, 0, 6, 0, 0, 0, 0, 1}, Pack("A")}),
                                              Cat({{61, -1, 2, 8, 0, 6, 0, 0, 0, 0, 1}, Pack("B")})}));
  // The 'r' style puts red in the header colour, id 4 goes in the header, and the label keeps its
  // tabs, 6 bytes in all.
  ASSERT_EQ(Fresh("button(sprintf('A\\tx\\tyy\\nB'), [1; 0], 'c', 'r', 4)"), kOk);
  EXPECT_EQ(Elements(), (std::vector<Doubles>{Cat({{62, 4, 1, 4, 0xFF0000, 6, 1, 0, 0, 0, 6}, Pack("A\tx\tyy")}),
                                              Cat({{62, 4, 2, 4, 0xFF0000, 6, 0, 0, 0, 0, 1}, Pack("B")})}));
  // An int8 value is read as the number 2.
  ASSERT_EQ(Fresh("button('Mode', int8(2), 'R')"), kOk);
  EXPECT_EQ(Elements(), (std::vector<Doubles>{Cat({{63, -1, 1, 8, 0, 6, 2, 0, 0, 0, 4}, Pack("Mode")})}));
  ASSERT_EQ(Fresh("pushbutton(sprintf('Go\\nStop'), 'b')"), kOk);
  EXPECT_EQ(Elements(), (std::vector<Doubles>{Cat({{61, -1, 1, 1, 0x0000FF, 6, 0, 0, 0, 0, 2}, Pack("Go")}),
                                              Cat({{61, -1, 2, 1, 0x0000FF, 6, 0, 0, 0, 0, 4}, Pack("Stop")})}));
  // An empty label gives no element.
  ASSERT_EQ(Fresh("pushbutton('')"), kOk);
  EXPECT_EQ(Elements().size(), 0u);
}

TEST_F(ControlNativeTest, APopupMenuHoldsItsLabelAndItems) {
  // Data holds the selection 2, the item count 2, the label length 4 and the item bytes 8, then
  // the label and NUL-ended items packed: 12 bytes make 2 doubles, so the count is 9 + 2 = 11.
  ASSERT_EQ(Fresh("popupmenu('Mode', {'one', 'two'}, 2)"), kOk);
  const std::vector<Doubles> e = Elements();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0], Cat({{64, -1, 0, 8, 0, 11, 2, -1, 2, 4, 8, 0, 0, 0, 0}, Pack(std::string("Modeone\0two\0", 12))}));
  // An empty label and an empty item keep their NULs.
  ASSERT_EQ(Fresh("popupmenu('', {'', 'b'}, 1, 'r', 3)"), kOk);
  // Here the bytes are 0 + 3, one double, so the count drops to 10; style 'r' and id 3 reach the
  // header.
  EXPECT_EQ(Elements(), (std::vector<Doubles>{Cat({{64, 3, 0, 4, 0xFF0000, 10, 1, -1, 2, 0, 3, 0, 0, 0, 0},
                                                   Pack(std::string("\0b\0", 3))})}));
}

TEST_F(ControlNativeTest, TextFieldsShowTheirFormattedValues) {
  struct Case {
    const char* call;
    std::vector<std::string> values;
    std::vector<double> columns;
  };
  const Case kCases[] = {
      {"textfield('x', '%.2f', 3.14159)", {"3.14"}, {0}},
      {"textfield('x', '', 1/3)", {"0.3333"}, {0}},
      {"textfield('x', '%8.E', 12345)", {"1E4"}, {0}},
      {"textfield(sprintf('a\\tb'), '%g%.3e', [1 2])", {"1", "2.000e0"}, {0, 2}},
      {"textfield(sprintf('a\\nb'), '%.1f', [1 2 3])", {"1.0", "2.0", "3.0"}, {0, 0, 0}},
      {"textfield('', '%g', 5)", {"5"}, {0}},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(Fresh(c.call), kOk) << c.call;
    const std::vector<Doubles> e = Elements();
    ASSERT_EQ(e.size(), c.values.size()) << c.call;
    // Each value becomes one element with code 65 and item k + 1; the column sits in the fifth
    // data double and the byte count in the seventh, with the text from the eighth on.
    for (size_t k = 0; k < e.size(); ++k) {
      ASSERT_GE(e[k].size(), 13u) << c.call;
      EXPECT_EQ(e[k][0], 65) << c.call;
      EXPECT_EQ(e[k][2], double(k + 1)) << c.call;
      EXPECT_EQ(e[k][kElementHeaderDoubles + 4], c.columns[k]) << c.call;
      // Label, NUL, value, NUL; the editor may write 16 bytes after the
      // label's NUL and everything the count names lies inside the element.
      const auto bytes = static_cast<size_t>(e[k][kElementHeaderDoubles + 6]);
      // Eight bytes per double after the seven numbers bound how many bytes the count may claim.
      ASSERT_LE(bytes, 8 * (e[k].size() - kElementHeaderDoubles - 7)) << c.call;
      const std::string text = TextAt(e[k], 7, bytes);
      const size_t nul = text.find('\0');
      ASSERT_NE(nul, std::string::npos) << c.call;
      EXPECT_GE(bytes, nul + 1 + 16) << c.call;
      EXPECT_EQ(std::string(text.c_str() + nul + 1), c.values[k]) << c.call;
    }
  }
}

TEST_F(ControlNativeTest, ControlErrors) {
  struct Case {
    const char* call;
    StatusCode want;
  };
  // Wrong sizes and unknown options are refused, as is a popup index outside 1 to the item count
  // or not whole; each leaves no element.
  const Case kCases[] = {
      {"slider('a', 1, [0 1 2])", kBadSize},
      {"slider(sprintf('a\\nb\\nc'), [1; 2; 3], [0 1; 0 2])", kIncompSize},
      {"slider('a', 1, [0 1], 'n', 'q')", kUnknownOpt},
      {"button('A', [1 2], 'r')", kBadSize},
      {"button('A', 1, 'x')", kUnknownOpt},
      {"popupmenu('Mode', {'one', 'two'}, 3)", kIndexOutOfRange},
      {"popupmenu('Mode', {'one', 'two'}, 0)", kIndexOutOfRange},
      {"popupmenu('Mode', {'one', 'two'}, 0.5)", kWrongType},
      {"popupmenu('Mode', {'one', 2}, 1)", kWrongTypeInternal},
      {"textfield('x', '3f', 1)", kUnknownOpt},
      {"textfield('x', '%q', 1)", kUnknownOpt},
      {"textfield('x', '%', 1)", kUnknownOpt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Fresh(c.call), c.want) << c.call;
    EXPECT_EQ(Elements().size(), 0u) << c.call;
  }
  // Outside a draw handler nothing is written.
  for (const char* call : {"slider('a', 1, [0 1])", "button('a', 1)", "pushbutton('a')", "popupmenu('a', {'b'}, 1)",
                           "textfield('a', '', 1)"}) {
    // Subplot -1 places the call outside any draw handler: it fails with kBadContext, the list
    // stays at 0 used doubles without even the marker, and the changed flag stays clear.
    CloseDisplayList(rt.block);
    Enter(-1);
    rt.block->callContext.statusFlags = 0;
    EXPECT_EQ(Run(call), kBadContext) << call;
    EXPECT_EQ(rt.block->currentList.used, 0) << call;
    EXPECT_FALSE(Changed()) << call;
  }
}

// Each call on an empty list: the smallest capacity it accepts (the section
// marker included) and one double less, which gives kPlotOverflow and writes nothing
// but the marker.
TEST_F(ControlNativeTest, EachCallsRoomAtItsSizeAndOneShort) {
  struct Case {
    const char* call;
    int32_t room;
  };
  const Case kCases[] = {
      // 13 doubles before the text's data, then 10 doubles spare for the
      // closing font element.
      {"text('ab')", 24},      {"text('ab', fontset('Bold', 1))", 33}, {"settabs('ab')", 17},
      {"vertcontrols(1)", 14}, {"slider('a', 1, [0 1])", 26},          {"button('A', 1, 'c')", 25},
      {"pushbutton('A')", 25}, {"popupmenu('M', {'a'}, 1)", 28},       {"textfield('x', '', 1)", 25},
  };
  for (const Case& c : kCases) {
    // Each call is tried at its room and one below; at either, the list never uses more than its
    // capacity.
    for (const int32_t room : {c.room, c.room - 1}) {
      CloseDisplayList(rt.block);
      // Freeing the block and reopening gives an empty list before the capacity is cut to room.
      FreeBlock(RuntimeBlockStore(rt.block), instance);
      Enter(0);
      rt.block->currentList.capacity = room;
      const StatusCode st = Run(c.call);
      EXPECT_EQ(st, room == c.room ? kOk : kPlotOverflow) << c.call << " in " << room;
      EXPECT_LE(rt.block->currentList.used, room) << c.call;
      // A failed call leaves at most the marker, so no part of an element remains.
      if (st != kOk) {
        EXPECT_LE(rt.block->currentList.used, kSectionMarkerDoubles) << c.call;
      }
    }
  }
}

}  // namespace
