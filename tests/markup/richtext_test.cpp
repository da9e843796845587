// The rich view: marked-up text rendered into the rich document, its character
// and paragraph formats by position, selection replacement, run-list growth and
// the failures that must leave the document as it was.
#include "markup/richtext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

RichDocument Render(const std::string& text, bool links = false) {
  RichDocument doc;
  EXPECT_EQ(RenderMarkupIntoRichDocument(&doc, text.c_str(), -1, false, nullptr, links), kMarkupOk) << text;
  return doc;
}

// Code point position of the first occurrence of a UTF-8 needle.
int Find(const RichDocument& doc, const std::string& needle) {
  size_t at = doc.text.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return CountCodePoints(std::string_view(doc.text).substr(0, at));
}

// The text a reader sees: every character that is not hidden.
std::string Visible(const RichDocument& doc) {
  std::string out;
  int position = 0;
  for (size_t k = 0; k < doc.text.size();) {
    size_t next = k + 1;
    while (next < doc.text.size() && (static_cast<unsigned char>(doc.text[next]) & 0xC0) == 0x80) ++next;
    if (!CharFormatAt(doc, position).hidden) out += doc.text.substr(k, next - k);
    ++position;
    k = next;
  }
  return out;
}

TEST(RichText, Headings) {
  struct Case {
    const char* text;
    int size;  // twips
    RichAlignment alignment;
  };
  const Case kCases[] = {
      {"= Title", 360, RichAlignment::kCenter},
      {"== Sub", 320, RichAlignment::kLeft},
      {"==== Four", 240, RichAlignment::kLeft},
  };
  for (const Case& c : kCases) {
    RichDocument doc = Render(std::string(c.text) + "\nbody");
    std::string line = std::string(c.text).substr(std::string(c.text).find(' ') + 1);
    EXPECT_EQ(doc.text, line + "\nbody\n") << c.text;
    EXPECT_EQ(CharFormatAt(doc, 0).size, c.size) << c.text;
    EXPECT_EQ(CharFormatAt(doc, Find(doc, "body")).size, 0) << c.text;
    std::vector<RichParagraph> paragraphs = ResolveParagraphs(doc);
    EXPECT_EQ(paragraphs[0].alignment, c.alignment) << c.text;
    // The body paragraph is not centred by the heading before it, and is indented.
    EXPECT_EQ(paragraphs[1].alignment, RichAlignment::kLeft) << c.text;
    EXPECT_EQ(paragraphs[1].startIndent, 300) << c.text;
    EXPECT_EQ(paragraphs[1].offset, -300) << c.text;
  }
}

TEST(RichText, BoldBlocks) {
  // A term and its two blanks are bold, the definition is not.
  RichDocument term = Render("; term : definition");
  EXPECT_EQ(term.text, "term  definition\n");
  for (int p = 0; p < CountCodePoints(term.text); ++p) EXPECT_EQ(CharFormatAt(term, p).bold, p < 6) << p;

  // Header cells are bold; cells end with tabs and rows with a line end.
  RichDocument table = Render("|= Head |= H2\n| a | b\n| c | d");
  EXPECT_EQ(table.text, "Head\tH2\t\na\tb\t\nc\td\t\n");
  EXPECT_TRUE(CharFormatAt(table, Find(table, "Head")).bold);
  EXPECT_TRUE(CharFormatAt(table, Find(table, "H2")).bold);
  EXPECT_FALSE(CharFormatAt(table, Find(table, "\na") + 1).bold);
  EXPECT_FALSE(CharFormatAt(table, Find(table, "\td") + 1).bold);
}

TEST(RichText, InlineStyles) {
  RichDocument doc = Render("**b** //i// __u__ ^^up^^ ,,down,, ##mono##\n{{{\npre\n}}}");
  struct Case {
    const char* word;
    unsigned mask;  // the one effect it has
  };
  const Case kCases[] = {{"b", kCharBold},    {"i", kCharItalic},    {"u", kCharUnderline}, {"up", kCharRise},
                         {"down", kCharRise}, {"mono", kCharFamily}, {"pre", kCharFamily}};
  for (const Case& c : kCases) {
    RichCharFormat f = CharFormatAt(doc, Find(doc, c.word));
    EXPECT_EQ(f.bold, c.mask == kCharBold) << c.word;
    EXPECT_EQ(f.italic, c.mask == kCharItalic) << c.word;
    EXPECT_EQ(f.underline, c.mask == kCharUnderline) << c.word;
    EXPECT_EQ(f.family, c.mask == kCharFamily ? "Courier" : "") << c.word;
    EXPECT_EQ(f.rise, std::string(c.word) == "up" ? 100 : std::string(c.word) == "down" ? -100 : 0) << c.word;
  }
}

TEST(RichText, LinksAndImages) {
  RichDocument on = Render("[[target|Click]] x", true);
  EXPECT_EQ(Visible(on), "Click x\n");
  for (int p = 0; p < CountCodePoints(on.text); ++p) {
    RichCharFormat f = CharFormatAt(on, p);
    EXPECT_EQ(f.hidden, p <= Find(on, "|")) << p;
    EXPECT_EQ(f.link, p < Find(on, " x")) << p;
  }
  RichDocument off = Render("[[target|Click]] x", false);
  EXPECT_EQ(off.text, "Click x\n");
  EXPECT_FALSE(CharFormatAt(off, 0).link);

  // An image shows its text, plain.
  RichDocument image = Render("{{pic.png|a cat}}", true);
  EXPECT_EQ(image.text, "a cat\n");
  for (int p = 0; p < 5; ++p) EXPECT_EQ(CharFormatAt(image, p), DefaultRichCharFormat()) << p;
}

// Every character of a text with 4-byte and CJK characters keeps its own style.
TEST(RichText, WideCharactersKeepRunsAligned) {
  RichDocument doc = Render("\xF0\x9F\x98\x80 **\xE4\xB8\xAD\xF0\x9F\x90\xB1** x //\xC3\xA9t\xC3\xA9//");
  EXPECT_EQ(doc.text, "\xF0\x9F\x98\x80 \xE4\xB8\xAD\xF0\x9F\x90\xB1 x \xC3\xA9t\xC3\xA9\n");
  const bool bold[] = {false, false, true, true, false, false, false, false, false, false, false};
  const bool italic[] = {false, false, false, false, false, false, false, true, true, true, false};
  for (int p = 0; p < 11; ++p) {
    EXPECT_EQ(CharFormatAt(doc, p).bold, bold[p]) << p;
    EXPECT_EQ(CharFormatAt(doc, p).italic, italic[p]) << p;
  }
}

TEST(RichText, ReplacedSelectionMovesEveryRun) {
  const std::string marked = "= H\n**b** //i// [[t|L]]\n: ind";
  RichDocument alone = Render(marked, true);

  RichDocument doc;
  SetRichText(&doc, std::string(40, 'x') + "\nTAIL");
  RichCharFormat underline;
  underline.mask = kCharUnderline;
  underline.underline = true;
  ApplyCharFormat(&doc, 41, 45, underline);
  doc.selectionStart = 40;
  doc.selectionEnd = 41;  // the line end goes
  ASSERT_EQ(RenderMarkupIntoRichDocument(&doc, marked.c_str(), -1, true, nullptr, true), kMarkupOk);
  EXPECT_EQ(doc.text, std::string(40, 'x') + alone.text + "TAIL");
  int n = CountCodePoints(alone.text);
  for (int p = 0; p < n; ++p) EXPECT_EQ(CharFormatAt(doc, 40 + p), CharFormatAt(alone, p)) << p;
  // What stood after the selection moved with its text and kept its style.
  EXPECT_TRUE(CharFormatAt(doc, 40 + n).underline);
  EXPECT_FALSE(CharFormatAt(doc, 39).underline);
  std::vector<RichParagraph> a = ResolveParagraphs(alone), b = ResolveParagraphs(doc);
  // The first paragraph holds the 40 x and the heading, so it takes the heading's format.
  for (size_t k = 1; k + 1 < a.size(); ++k) {
    EXPECT_EQ(b[k].start, a[k].start + 40) << k;
    EXPECT_EQ(b[k].startIndent, a[k].startIndent) << k;
    EXPECT_EQ(b[k].alignment, a[k].alignment) << k;
  }
  EXPECT_EQ(b[0].alignment, RichAlignment::kCenter);
  EXPECT_EQ(doc.selectionStart, 0);
}

TEST(RichText, RelativeIndentsAddUp) {
  RichDocument doc;
  SetRichText(&doc, "one\ntwo\nthree\n");
  RichParagraphFormat by300{.mask = kParaIndentBy | kParaOffset, .indentBy = 300, .offset = -300};
  RichParagraphFormat by900{.mask = kParaIndentBy, .indentBy = 900};
  ApplyParagraphFormat(&doc, 0, 8, by300);  // one and two
  ApplyParagraphFormat(&doc, 5, 6, by900);  // two
  ApplyParagraphFormat(&doc, 8, 8, by900);  // an empty range: the paragraph it stands in
  std::vector<RichParagraph> p = ResolveParagraphs(doc);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].startIndent, 300);
  EXPECT_EQ(p[1].startIndent, 1200);
  EXPECT_EQ(p[1].offset, -300);
  EXPECT_EQ(p[2].startIndent, 900);
  EXPECT_EQ(p[2].offset, 0);
  EXPECT_EQ(p[3].startIndent, 0);
  // Text put in before them moves every format with its paragraph.
  ReplaceRichSelection(&doc, "new\n");
  p = ResolveParagraphs(doc);
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0].startIndent, 0);
  EXPECT_EQ(p[2].startIndent, 1200);
  EXPECT_EQ(p[3].startIndent, 900);

  // A rendered indent over a forced line break reaches both paragraphs.
  RichDocument rendered = Render(": a\\\\b\n::: c");
  std::vector<RichParagraph> r = ResolveParagraphs(rendered);
  EXPECT_EQ(r[0].startIndent, 900);
  EXPECT_EQ(r[1].startIndent, 900);
  EXPECT_EQ(r[2].startIndent, 2100);
}

TEST(RichText, RunListGrows) {
  std::string text;
  for (int k = 1000; k < 1300; ++k) text += "**w" + std::to_string(k) + "** ";
  MarkupConverter converter(text.c_str(), -1, kMarkupFormats[kRichViewFormat]);
  const char* out = nullptr;
  int n = 0;
  ASSERT_EQ(converter.ConvertWithStyleRuns(&out, &n), kMarkupOk);
  EXPECT_GT(converter.runListBytes(), static_cast<int>(text.size()) + 116);

  RichDocument doc = Render(text);
  for (int k = 1000; k < 1300; ++k) {
    std::string word = "w" + std::to_string(k);
    int at = Find(doc, word);
    EXPECT_TRUE(CharFormatAt(doc, at).bold) << word;
    EXPECT_FALSE(CharFormatAt(doc, at + static_cast<int>(word.size())).bold) << word;
  }
}

TEST(RichText, EmptyTextClearsTheDocument) {
  RichDocument doc = Render("**old**");
  ASSERT_EQ(RenderMarkupIntoRichDocument(&doc, "", -1, false, nullptr, false), kMarkupOk);
  EXPECT_EQ(doc.text, "");
  EXPECT_TRUE(doc.charRuns.empty());
}

// The run list's stack of open runs, driven through the hook as the converter does.
TEST(RichText, UnbalancedAndTooDeepRunsFail) {
  alignas(StyleRun) char buffer[92 + 64 * sizeof(StyleRun)];
  MarkupOutputState state{};
  StyleRunList* list = InitStyleRunList(buffer, sizeof buffer, 1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->capacity, 64);
  EXPECT_EQ(InitStyleRunList(buffer, 91, 1), nullptr);

  EXPECT_EQ(CollectRichEditStyleRun(-1, 0, 0, "**", 0, &state, list), kMarkupUnexpectedToken);
  // Inline markup the view has no style for is ignored.
  EXPECT_EQ(CollectRichEditStyleRun(-1, 0, 1, "~~", 0, &state, list), kMarkupOk);
  EXPECT_EQ(list->count, 0);
  // A term pushes two runs; its end with one open is unbalanced.
  EXPECT_EQ(CollectRichEditStyleRun(-1, 0, 1, "**", 0, &state, list), kMarkupOk);
  EXPECT_EQ(CollectRichEditStyleRun(1, 0, 0, ";", 0, &state, list), kMarkupUnexpectedToken);
  EXPECT_EQ(list->openCount, 1);

  for (int k = 1; k < kStyleRunStackSize; ++k) {
    state.characterCount = k;
    ASSERT_EQ(CollectRichEditStyleRun(k, 0, 1, ":", 0, &state, list), kMarkupOk) << k;
  }
  EXPECT_EQ(list->openCount, kStyleRunStackSize);
  const StyleRun first = StyleRunsOf(list)[0];
  EXPECT_EQ(CollectRichEditStyleRun(1, 0, 1, "p", 0, &state, list), kMarkupUnexpectedToken);
  EXPECT_EQ(CollectRichEditStyleRun(1, 0, 1, ";", 0, &state, list), kMarkupUnexpectedToken);
  EXPECT_EQ(list->openCount, kStyleRunStackSize);
  EXPECT_EQ(list->count, kStyleRunStackSize);
  // The runs right after the stack are intact.
  EXPECT_EQ(StyleRunsOf(list)[0].start, first.start);
  EXPECT_EQ(StyleRunsOf(list)[0].kind, first.kind);

  // Ends close the innermost runs first.
  state.characterCount = 50;
  EXPECT_EQ(CollectRichEditStyleRun(18, 0, 0, ":", 0, &state, list), kMarkupOk);
  EXPECT_EQ(StyleRunsOf(list)[kStyleRunStackSize - 1].end, 50);
  EXPECT_EQ(StyleRunsOf(list)[kStyleRunStackSize - 2].end, -1);
}

// A hook failure leaves the previous content; so does converted text that is not UTF-8.
int FailAtTerm(int, int, int begin, const char* markup, int, MarkupOutputState*, void*) {
  return begin == 0 && markup[0] == ';' ? kMarkupUnexpectedToken : 0;
}

TEST(RichText, FailuresKeepThePreviousContent) {
  RichDocument doc = Render("**kept** text");
  RichDocument before = doc;
  const char* kBad[] = {"x \xFF y", "\xC3", "a \xED\xA0\xBD\xED\xB8\x80 b"};
  for (const char* text : kBad) {
    EXPECT_EQ(RenderMarkupIntoRichDocument(&doc, text, -1, false, nullptr, false), kMarkupNotUtf8) << text;
    EXPECT_EQ(doc.text, before.text);
    EXPECT_EQ(doc.charRuns.size(), before.charRuns.size());
  }
  // A row of more header cells than the run list may grow to hold.
  std::string cells;
  for (int k = 0; k < 20000; ++k) cells += "|=";
  EXPECT_EQ(RenderMarkupIntoRichDocument(&doc, cells.c_str(), -1, false, nullptr, false), kMarkupRunListFull);
  EXPECT_EQ(doc.text, before.text);
  EXPECT_EQ(doc.charRuns.size(), before.charRuns.size());
  // An unbalanced end reported by a hook is passed on by the converter.
  MarkupConverter converter("; a : b", -1, kMarkupFormats[kRichViewFormat]);
  converter.format().blockHook = FailAtTerm;
  const char* out = nullptr;
  int n = 0;
  EXPECT_EQ(converter.Convert(&out, &n), kMarkupUnexpectedToken);
}

}  // namespace
