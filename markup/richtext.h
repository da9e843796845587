// The rich view: marked-up text rendered into a toolkit-free rich document (UTF-8
// text, character runs and paragraph runs in code points) that a window adapter
// shows with real styles. The style runs are collected through the converter's
// hooks while it writes the plain text of the rich-view format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.h"

// Units of the document, as the rich-edit formats had them.
constexpr int kTwipsPerPoint = 20;
constexpr int kTwipsPerPixel = 15;  // at 96 dpi

// ---- Style runs collected during a conversion ----

struct StyleRun {
  int start;
  int end;  // -1 while open
  int kind;
  int level;  // -1 for inline styles
  int targetPosition;
  int targetLength;
};

constexpr int kStyleRunStackSize = 19;

// Header of a run list laid out in one buffer; the runs follow it.
struct StyleRunList {
  int capacity;
  int count;
  int unit;  // 1: positions are character counts, 0: byte counts
  int openCount;
  int open[kStyleRunStackSize];
};
static_assert(sizeof(StyleRunList) == 92 && sizeof(StyleRun) == 24, "run lists are sized in these bytes");

// Null when the buffer cannot hold the header.
StyleRunList* InitStyleRunList(void* buffer, int size, int unit);
inline StyleRun* StyleRunsOf(StyleRunList* list) { return reinterpret_cast<StyleRun*>(list + 1); }
inline const StyleRun* StyleRunsOf(const StyleRunList* list) { return reinterpret_cast<const StyleRun*>(list + 1); }

// Style kind of a hook's markup string; level -1 marks an inline style. 0: none.
int StyleKindOfMarkup(const char* markup, int level);
// The converter hook that collects runs; data is the StyleRunList.
int CollectRichEditStyleRun(int level, int number, int begin, const char* markup, int position,
                            MarkupOutputState* state, void* data);

// One conversion of one source text with a private copy of a format. The work
// buffer and the run list grow by doubling up to 10 x length + 65536 bytes.
class MarkupConverter {
 public:
  MarkupConverter(const char* text, int length, const MarkupFormat& format);
  MarkupFormat& format() { return format_; }
  const StyleRunList* runs() const {
    return runs_.empty() ? nullptr : reinterpret_cast<const StyleRunList*>(runs_.data());
  }
  int runListBytes() const { return static_cast<int>(runs_.size() * sizeof(int)); }

  int Convert(const char** out, int* outLength);
  int ConvertWithStyleRuns(const char** out, int* outLength, int unit = 1);
  void FreeWorkBuffer();

 private:
  int Limit() const { return 10 * length_ + 65536; }
  void NewRunList(int bytes, int unit);

  const char* text_;
  int length_;
  MarkupFormat format_;
  std::vector<char> work_;
  const char* output_ = nullptr;
  int outputLength_ = 0;
  std::vector<int> runs_;  // ints keep the header and the runs aligned
};

// ---- The rich document ----

// Which fields of a character format are set.
constexpr unsigned kCharBold = 0x1;
constexpr unsigned kCharItalic = 0x2;
constexpr unsigned kCharUnderline = 0x4;
constexpr unsigned kCharRise = 0x8;
constexpr unsigned kCharFamily = 0x10;
constexpr unsigned kCharSize = 0x20;
constexpr unsigned kCharHidden = 0x40;
constexpr unsigned kCharLink = 0x80;

struct RichCharFormat {
  unsigned mask = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool hidden = false;
  bool link = false;
  int rise = 0;  // twips, positive raises
  int size = 0;  // twips
  std::string family;
  bool operator==(const RichCharFormat&) const = default;
};

// The plain format every rendering starts from: no effects, the view's own font.
RichCharFormat DefaultRichCharFormat();

enum class RichAlignment { kLeft, kCenter };

constexpr unsigned kParaIndentBy = 0x1;  // start indent raised by a relative amount
constexpr unsigned kParaOffset = 0x2;    // following lines against the first
constexpr unsigned kParaAlignment = 0x4;

struct RichParagraphFormat {
  unsigned mask = 0;
  int indentBy = 0;  // twips
  int offset = 0;    // twips
  RichAlignment alignment = RichAlignment::kLeft;
};

// A format applied to the code points start .. end, in the order applied.
struct RichCharRun {
  int start, end;
  RichCharFormat format;
};
struct RichParagraphRun {
  int start, end;
  RichParagraphFormat format;
};

// One paragraph with its formats summed: relative indents of several runs add up.
struct RichParagraph {
  int start, end;       // code points; end is after the line end, if any
  int startIndent = 0;  // twips
  int offset = 0;       // twips
  RichAlignment alignment = RichAlignment::kLeft;
};

struct RichDocument {
  std::string text;
  std::vector<RichCharRun> charRuns;
  std::vector<RichParagraphRun> paragraphRuns;
  int selectionStart = 0;
  int selectionEnd = 0;
};

// Code points of a UTF-8 text: every byte that is not a continuation byte.
int CountCodePoints(std::string_view text);

void SetRichText(RichDocument* doc, std::string_view text);
// Replaces the selection and returns where the new text starts; runs after it
// move with the text, and the selection ends up after it.
int ReplaceRichSelection(RichDocument* doc, std::string_view text);
void ApplyCharFormat(RichDocument* doc, int start, int end, const RichCharFormat& format);
void ApplyParagraphFormat(RichDocument* doc, int start, int end, const RichParagraphFormat& format);

// The format of the character at a position: the default with every run over it.
RichCharFormat CharFormatAt(const RichDocument& doc, int position);
std::vector<RichParagraph> ResolveParagraphs(const RichDocument& doc);

// Converts marked-up UTF-8 text (length -1: NUL-terminated) into the document,
// replacing the selection or the whole text. Any failure leaves it untouched.
int RenderMarkupIntoRichDocument(RichDocument* doc, const char* text, int length, bool replaceSelection,
                                 const RichCharFormat* base, bool links);
