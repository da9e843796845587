// The rich view: style runs collected through the converter's hooks, the rich
// document they are applied to, and the rendering that joins the two. Positions
// are code points throughout, which is what the views count.
#include "markup/richtext.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "markup/internal.h"

namespace {

constexpr int kRunListHeader = static_cast<int>(sizeof(StyleRunList));

// Kinds of style runs; the comment gives what the run applies.
enum StyleKind {
  kStyleBold = 1,         // bold
  kStyleItalic = 2,       // italic
  kStyleUnderline = 3,    // underline
  kStyleRaised = 4,       // raised by 100 twips
  kStyleLowered = 5,      // lowered by 100 twips
  kStyleMonospace = 6,    // "Courier"
  kStyleLink = 7,         // hidden target and bar, then link (links on only)
  kStyleImage = 8,        // nothing: the image's text is plain
  kStyleTermBold = 9,     // bold, the extra run of a term
  kStyleHeaderBold = 10,  // bold, the extra run of a header cell
  kStyleParagraph = 11,   // first line indented 300 twips
  kStyleHeading = 12,     // 400 - 40 x level twips high; level 1 centred
  kStyleCell = 13,
  kStyleBullet = 14,
  kStyleNumbered = 15,
  kStyleTerm = 16,
  kStyleDefinition = 17,
  kStyleIndented = 18,  // start indent 600 x level + 300 twips, first line 300 further
};

struct MarkupKind {
  const char* markup;
  int kind;
};
constexpr MarkupKind kInlineKinds[] = {
    {"**", kStyleBold},    {"//", kStyleItalic},    {"__", kStyleUnderline}, {"^^", kStyleRaised},
    {",,", kStyleLowered}, {"##", kStyleMonospace}, {"[[", kStyleLink},      {"{{", kStyleImage},
};
constexpr MarkupKind kBlockKinds[] = {
    {"{{{", kStyleMonospace}, {"=", kStyleHeading},     {"|", kStyleCell},
    {"|=", kStyleCell},       {"*", kStyleBullet},      {"#", kStyleNumbered},
    {";", kStyleTerm},        {";:", kStyleDefinition}, {":", kStyleIndented},
};

int ExtraKindOf(const char* markup, int level) {
  if (level < 0) return 0;
  if (std::strcmp(markup, ";") == 0) return kStyleTermBold;
  if (std::strcmp(markup, "|=") == 0) return kStyleHeaderBold;
  return 0;
}

bool IsContinuation(unsigned char b) { return b >= 0x80 && b < 0xC0; }

// Byte offset of a code point position (clamped to the text's end).
size_t ByteOffsetOf(std::string_view text, int position) {
  size_t k = 0;
  for (int n = 0; k < text.size(); ++k) {
    if (!IsContinuation(static_cast<unsigned char>(text[k])) && n++ == position) return k;
  }
  return text.size();
}

bool IsValidUtf8(std::string_view text) {
  size_t k = 0;
  while (k < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[k]);
    int more = b < 0x80 ? 0 : b >= 0xC2 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xF0 && b < 0xF5 ? 3 : -1;
    if (more < 0 || text.size() - k <= static_cast<size_t>(more)) return false;
    unsigned cp = more == 0 ? b : b & (0x3F >> more);
    for (int i = 1; i <= more; ++i) {
      unsigned char c = static_cast<unsigned char>(text[k + i]);
      if (!IsContinuation(c)) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not characters.
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp < 0xE000))
      return false;
    k += more + 1;
  }
  return true;
}

// Where a run's ends land after the code points a .. b were replaced by n
// others: a run never grows over the new text at its edges, which takes only
// the formats applied to it afterwards.
int MoveStart(int p, int a, int b, int n) { return p < a ? p : p >= b && p > a ? p + n - (b - a) : a + n; }
int MoveEnd(int p, int a, int b, int n) { return p <= a ? p : p >= b ? p + n - (b - a) : a; }

// A run whose text was all replaced goes; an empty one (a paragraph format
// given at a caret) moves with its place.
template <typename Run>
void MoveRuns(std::vector<Run>* runs, int a, int b, int n) {
  std::erase_if(*runs, [&](Run& r) {
    bool empty = r.end == r.start;
    r.start = MoveStart(r.start, a, b, n);
    r.end = empty ? r.start : MoveEnd(r.end, a, b, n);
    return !empty && r.end <= r.start;
  });
}

void MergeCharFormat(RichCharFormat* to, const RichCharFormat& f) {
  if (f.mask & kCharBold) to->bold = f.bold;
  if (f.mask & kCharItalic) to->italic = f.italic;
  if (f.mask & kCharUnderline) to->underline = f.underline;
  if (f.mask & kCharRise) to->rise = f.rise;
  if (f.mask & kCharFamily) to->family = f.family;
  if (f.mask & kCharSize) to->size = f.size;
  if (f.mask & kCharHidden) to->hidden = f.hidden;
  if (f.mask & kCharLink) to->link = f.link;
  to->mask |= f.mask;
}

// The character and paragraph formats of one style run.
void FormatsOfRun(const StyleRun& run, RichCharFormat* c, RichParagraphFormat* p) {
  switch (run.kind) {
    case kStyleBold:
    case kStyleTermBold:
    case kStyleHeaderBold:
      c->mask = kCharBold;
      c->bold = true;
      break;
    case kStyleItalic:
      c->mask = kCharItalic;
      c->italic = true;
      break;
    case kStyleUnderline:
      c->mask = kCharUnderline;
      c->underline = true;
      break;
    case kStyleRaised:
    case kStyleLowered:
      c->mask = kCharRise;
      c->rise = run.kind == kStyleRaised ? 100 : -100;
      break;
    case kStyleMonospace:
      c->mask = kCharFamily;
      c->family = "Courier";
      break;
    case kStyleParagraph:
      p->mask = kParaIndentBy | kParaOffset;
      p->indentBy = 300;
      p->offset = -300;
      break;
    case kStyleHeading:
      c->mask = kCharSize;
      c->size = 400 - 40 * run.level;
      if (run.level == 1) {
        p->mask = kParaAlignment;
        p->alignment = RichAlignment::kCenter;
      }
      break;
    case kStyleIndented:
      p->mask = kParaIndentBy | kParaOffset;
      p->indentBy = 600 * run.level + 300;
      p->offset = -300;
      break;
    default:
      break;
  }
}

// A link run shows its text: the target and the bar before it are hidden.
void ApplyLink(RichDocument* doc, int start, int end) {
  size_t from = ByteOffsetOf(doc->text, start), to = ByteOffsetOf(doc->text, end);
  size_t bar = doc->text.find('|', from);
  if (bar != std::string::npos && bar < to) {
    RichCharFormat hidden;
    hidden.mask = kCharHidden;
    hidden.hidden = true;
    int barPosition = start + CountCodePoints(std::string_view(doc->text).substr(from, bar - from));
    ApplyCharFormat(doc, start, barPosition + 1, hidden);
  }
  RichCharFormat link;
  link.mask = kCharLink;
  link.link = true;
  ApplyCharFormat(doc, start, end, link);
}

}  // namespace

StyleRunList* InitStyleRunList(void* buffer, int size, int unit) {
  if (!buffer || size < kRunListHeader) return nullptr;
  auto* list = new (buffer) StyleRunList{};
  list->capacity = (size - kRunListHeader) / static_cast<int>(sizeof(StyleRun));
  list->unit = unit;
  return list;
}

int StyleKindOfMarkup(const char* markup, int level) {
  if (!markup) return 0;
  if (level < 0) {
    for (const MarkupKind& k : kInlineKinds) {
      if (std::strcmp(markup, k.markup) == 0) return k.kind;
    }
    return 0;
  }
  for (const MarkupKind& k : kBlockKinds) {
    if (std::strcmp(markup, k.markup) == 0) return k.kind;
  }
  return kStyleParagraph;
}

int CollectRichEditStyleRun(int level, int, int begin, const char* markup, int, MarkupOutputState* state, void* data) {
  auto* list = static_cast<StyleRunList*>(data);
  int kind = StyleKindOfMarkup(markup, level);
  if (kind == 0) return 0;
  int extra = ExtraKindOf(markup, level);
  int need = extra ? 2 : 1;
  int position = list->unit ? GetMarkupCharacterCount(state) : GetMarkupOutputLength(state);
  StyleRun* runs = StyleRunsOf(list);
  if (begin) {
    if (list->count + need > list->capacity) return kMarkupRunListFull;
    // Deeper nesting than the stack holds fails like an unbalanced run.
    if (list->openCount + need > kStyleRunStackSize) return kMarkupUnexpectedToken;
    StyleRun run{position, -1, kind, level, 0, 0};
    GetMarkupLinkTarget(state, &run.targetPosition, &run.targetLength);
    runs[list->count] = run;
    list->open[list->openCount++] = list->count++;
    if (extra) {
      run.kind = extra;
      runs[list->count] = run;
      list->open[list->openCount++] = list->count++;
    }
    return 0;
  }
  if (list->openCount < need) return kMarkupUnexpectedToken;
  for (int k = 0; k < need; ++k) runs[list->open[--list->openCount]].end = position;
  return 0;
}

MarkupConverter::MarkupConverter(const char* text, int length, const MarkupFormat& format)
    : text_(text), length_(length < 0 ? static_cast<int>(std::strlen(text)) : length), format_(format) {}

int MarkupConverter::Convert(const char** out, int* outLength) {
  if (!output_) {
    if (length_ == 0) {
      output_ = "";
      outputLength_ = 0;
    } else {
      if (work_.empty()) work_.resize(2 * static_cast<size_t>(length_) + 1024);
      for (;;) {
        const char* o = nullptr;
        int n = 0;
        int r = ConvertMarkup(text_, length_, work_.data(), static_cast<int>(work_.size()), 0, "\n", &format_, 0, &o,
                              &n, nullptr);
        if (r == kMarkupOk) {
          output_ = o;
          outputLength_ = n;
          break;
        }
        if (r != kMarkupNoRoom || static_cast<int>(work_.size()) >= Limit()) return r;
        work_.resize(work_.size() * 2);
      }
    }
  }
  *out = output_;
  *outLength = outputLength_;
  return kMarkupOk;
}

void MarkupConverter::NewRunList(int bytes, int unit) {
  runs_.assign((static_cast<size_t>(bytes) + sizeof(int) - 1) / sizeof(int), 0);
  InitStyleRunList(runs_.data(), bytes, unit);
  format_.hookData = runs_.data();
}

int MarkupConverter::ConvertWithStyleRuns(const char** out, int* outLength, int unit) {
  format_.blockHook = CollectRichEditStyleRun;
  format_.inlineHook = CollectRichEditStyleRun;
  if (runs_.empty()) NewRunList(length_ + 116, unit);
  for (;;) {
    int r = Convert(out, outLength);
    if (r != kMarkupRunListFull) return r;
    int bytes = runListBytes();
    if (bytes >= Limit()) return r;
    NewRunList(2 * bytes, unit);
  }
}

void MarkupConverter::FreeWorkBuffer() {
  work_ = {};
  output_ = nullptr;
  outputLength_ = 0;
}

RichCharFormat DefaultRichCharFormat() {
  RichCharFormat f;
  f.mask = kCharBold | kCharItalic | kCharUnderline | kCharRise | kCharHidden | kCharLink;
  return f;
}

int CountCodePoints(std::string_view text) {
  int n = 0;
  for (char c : text) n += CountsAsCharacter(static_cast<unsigned char>(c)) ? 1 : 0;
  return n;
}

void SetRichText(RichDocument* doc, std::string_view text) {
  doc->text = text;
  doc->charRuns.clear();
  doc->paragraphRuns.clear();
  doc->selectionStart = doc->selectionEnd = 0;
}

int ReplaceRichSelection(RichDocument* doc, std::string_view text) {
  int total = CountCodePoints(doc->text);
  int a = std::clamp(std::min(doc->selectionStart, doc->selectionEnd), 0, total);
  int b = std::clamp(std::max(doc->selectionStart, doc->selectionEnd), 0, total);
  size_t from = ByteOffsetOf(doc->text, a), to = ByteOffsetOf(doc->text, b);
  doc->text.replace(from, to - from, text);
  int n = CountCodePoints(text);
  MoveRuns(&doc->charRuns, a, b, n);
  MoveRuns(&doc->paragraphRuns, a, b, n);
  doc->selectionStart = doc->selectionEnd = a + n;
  return a;
}

void ApplyCharFormat(RichDocument* doc, int start, int end, const RichCharFormat& format) {
  if (end > start && format.mask != 0) doc->charRuns.push_back({start, end, format});
}

void ApplyParagraphFormat(RichDocument* doc, int start, int end, const RichParagraphFormat& format) {
  if (format.mask != 0) doc->paragraphRuns.push_back({start, std::max(start, end), format});
}

RichCharFormat CharFormatAt(const RichDocument& doc, int position) {
  RichCharFormat f = DefaultRichCharFormat();
  for (const RichCharRun& r : doc.charRuns) {
    if (r.start <= position && position < r.end) MergeCharFormat(&f, r.format);
  }
  return f;
}

std::vector<RichParagraph> ResolveParagraphs(const RichDocument& doc) {
  std::vector<RichParagraph> paragraphs;
  int start = 0, position = 0;
  for (char c : doc.text) {
    if (!CountsAsCharacter(static_cast<unsigned char>(c))) continue;
    ++position;
    if (c == '\n') {
      paragraphs.push_back({start, position});
      start = position;
    }
  }
  paragraphs.push_back({start, position});  // the last paragraph, perhaps empty
  for (RichParagraph& p : paragraphs) {
    bool last = &p == &paragraphs.back();
    for (const RichParagraphRun& r : doc.paragraphRuns) {
      // A range touches the paragraphs of its characters; an empty one the
      // paragraph it stands in.
      bool touches = r.end > r.start ? r.start < p.end && r.end > p.start
                                     : r.start >= p.start && (r.start < p.end || (last && r.start == p.end));
      if (!touches) continue;
      if (r.format.mask & kParaIndentBy) p.startIndent += r.format.indentBy;
      if (r.format.mask & kParaOffset) p.offset = r.format.offset;
      if (r.format.mask & kParaAlignment) p.alignment = r.format.alignment;
    }
  }
  return paragraphs;
}

int RenderMarkupIntoRichDocument(RichDocument* doc, const char* text, int length, bool replaceSelection,
                                 const RichCharFormat* base, bool links) {
  MarkupConverter converter(text, length, kMarkupFormats[kRichViewFormat]);
  // With a middle, a link comes out as its target, a bar and its text.
  if (links) converter.format().linkMiddle = "|";
  const char* out = nullptr;
  int n = 0;
  if (int r = converter.ConvertWithStyleRuns(&out, &n, 1); r != kMarkupOk) return r;
  std::string_view plain(out, static_cast<size_t>(n));
  if (!IsValidUtf8(plain)) return kMarkupNotUtf8;

  int at = 0;
  if (replaceSelection) {
    at = ReplaceRichSelection(doc, plain);
  } else {
    SetRichText(doc, plain);
  }
  int count = CountCodePoints(plain);
  ApplyCharFormat(doc, at, at + count, base ? *base : DefaultRichCharFormat());

  const StyleRunList* list = converter.runs();
  const StyleRun* runs = StyleRunsOf(list);
  for (int k = 0; k < list->count; ++k) {
    StyleRun run = runs[k];
    if (run.end < 0) run.end = count;
    RichCharFormat c;
    RichParagraphFormat p;
    FormatsOfRun(run, &c, &p);
    ApplyCharFormat(doc, at + run.start, at + run.end, c);
    ApplyParagraphFormat(doc, at + run.start, at + run.end, p);
    if (run.kind == kStyleLink && links) ApplyLink(doc, at + run.start, at + run.end);
  }
  doc->selectionStart = doc->selectionEnd = 0;
  return kMarkupOk;
}
