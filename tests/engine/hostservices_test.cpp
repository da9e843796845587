// Host services: charsets and the text conversions that use them, qualified
// entry names, the display settings, the pending-call queue and call blocks,
// natives called by name and class word, and named items below the data stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corelib/corelib.h"
#include "engine/errors.h"
#include "engine/function.h"
#include "engine/registry.h"
#include "tests/engine/stack_fixture.h"

namespace {

// Copies exactly n bytes from p, so embedded NULs and a length of zero come through unchanged.
std::string Bytes(const char* p, int n) { return std::string(p, p + n); }

// Fixture helpers that call the charset callbacks, the line-end encoder and the qualified-name
// formatter with guard bytes around the output, so a write past the stated size fails the test.
class HostServices : public StackFixture {
 protected:
  // Runs the context's encoder once into a buffer of `size` bytes that
  // already holds `at` bytes of 'x'.
  struct Encoded {
    // True only when the encoder reported exactly one unit taken.
    bool ok;
    // The bytes the encoder wrote from `at` up to the position it returned.
    std::string bytes;
  };
  // The buffer is eight bytes filled with 'x', so size must not exceed 8; a refused character
  // leaves pos at `at` and bytes empty.
  Encoded Encode(uint16_t ch, int at, int size) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    int pos = at;
    // charsetEncode returns how many units it consumed and advances pos past what it wrote.
    const bool ok = ctx->charsetEncode(&ch, 1, buffer, &pos, size) == 1;
    return {ok, Bytes(buffer + at, pos - at)};
  }

  // Result of one decoder call: success, first unit produced and the position it moved to.
  struct Decoded {
    bool ok;
    uint16_t ch;
    int position;
  };
  // Units start zeroed so a failed decode reads 0; the position is reported whether or not the
  // decode succeeded.
  Decoded Decode(const std::string& text, int at) {
    uint16_t units[2] = {};
    int pos = at;
    // Counts as success only when exactly one unit comes back, so a surrogate pair returning 2
    // would read as not ok here.
    const bool ok = ctx->charsetDecode(text.data(), units, &pos, static_cast<int>(text.size())) == 1;
    return {ok, units[0], pos};
  }

  // The buffer holds size plus eight '#' bytes; the eight past size must survive, and the NUL must
  // sit at the reported length.
  std::string EncodeText(int mode, const std::u16string& text, int size, bool* ok) {
    std::vector<char> buffer(size + 8, '#');
    int length = -1;
    *ok = EncodeTextWithLineEnds(ctx, mode, reinterpret_cast<const uint16_t*>(text.data()),
                                 static_cast<int>(text.size()), buffer.data(), size, &length);
    EXPECT_EQ(buffer[length], 0) << "NUL after the text";
    for (int k = size; k < size + 8; ++k) EXPECT_EQ(buffer[k], '#') << "written past the size at " << k;
    return Bytes(buffer.data(), length);
  }

  // Store entries: 1 library "L", 2 library "LongLib...", then functions.
  SymbolId Intern(const std::string& name) {
    SymbolId id = 0;
    // The id is written only on success; otherwise 0 is returned and the failed expectation is
    // recorded.
    EXPECT_EQ(InternSymbol(ctx, name.data(), static_cast<int>(name.size()), 32, &id), kOk);
    return id;
  }
  // Appends an entry: the four words are copied raw into the next free store slot, and
  // entriesInUse is bumped so the returned index is the slot just written.
  int32_t AddEntry(int32_t w0, int32_t w1, int32_t w2, int32_t w3) {
    const int32_t words[] = {w0, w1, w2, w3};
    const int32_t entry = ctx->entriesInUse++;
    std::memcpy(FunctionEntryWords(ctx, entry), words, sizeof words);
    return entry;
  }
  // Four '#' guard bytes follow size; buffer[size] must still be '#' and a NUL must end the text
  // at the reported length.
  std::string Qualified(int32_t entry, int size = 100) {
    std::vector<char> buffer(size + 4, '#');
    int length = -1;
    FormatQualifiedFunctionName(ctx, entry, buffer.data(), size, &length);
    EXPECT_EQ(buffer[length], 0);
    EXPECT_EQ(buffer[size], '#') << "written past the size";
    return Bytes(buffer.data(), length);
  }
};

// ---------------------------------------------------------------------------
// Charsets

TEST_F(HostServices, CharsetLettersInstallTheirCallbacks) {
  // A charset letter and whether it installs a byte-order-mark check, a decoder and an encoder.
  struct Case {
    char letter;
    bool bom, decode, encode;
  };
  // 'u' installs all three callbacks, 's' and 'G' no mark check, and 'x' none at all.
  const Case kCases[] = {
      {'u', true, true, true}, {'s', false, true, true}, {'G', false, true, true}, {'x', false, false, false}};
  for (const Case& c : kCases) {
    // Resetting to 'u' before each letter shows that a letter clears the callbacks it does not
    // install; 'x' after 'u' must leave all three null.
    SetTextCharset(ctx, 'u');  // every letter replaces what was there
    SetTextCharset(ctx, c.letter);
    EXPECT_EQ(ctx->charsetBom != nullptr, c.bom) << c.letter;
    EXPECT_EQ(ctx->charsetDecode != nullptr, c.decode) << c.letter;
    EXPECT_EQ(ctx->charsetEncode != nullptr, c.encode) << c.letter;
  }
  // Switching back from 's' must restore the UTF-8 encoder: U+20AC comes out as its three UTF-8
  // bytes.
  SetTextCharset(ctx, 's');
  SetTextCharset(ctx, 'u');
  EXPECT_EQ(Encode(0x20AC, 0, 8).bytes, "\xE2\x82\xAC") << "'u' after 's' is UTF-8 again";
}

TEST_F(HostServices, Utf8ByteOrderMark) {
  SetTextCharset(ctx, 'u');
  struct Case {
    const char* text;
    int length;
    int want;
  };
  // charsetBom returns the mark's length, 3, only when all three mark bytes lie within the given
  // length; a shorter length, a differing byte or plain text gives 0, as the last case shows with
  // the full mark but a length of 2.
  const Case kCases[] = {{"\xEF\xBB\xBF", 3, 3},
                         {"\xEF\xBB\xBF"
                          "abc",
                          6, 3},
                         {"\xEF\xBB", 2, 0},
                         {"\xEF\xBB\xBE", 3, 0},
                         {"abc", 3, 0},
                         {"\xEF\xBB\xBF", 2, 0}};
  for (const Case& c : kCases) EXPECT_EQ(ctx->charsetBom(c.text, c.length), c.want) << c.text << " " << c.length;
}

// A character is written only if all its bytes fit between `at` and size; otherwise nothing is
// written. For example U+00E9 needs two bytes, so it fails at 0 of 1 and fits at 1 of 3, while
// U+20AC needs three and fails at 1 of 3.
TEST_F(HostServices, Utf8EncoderWritesOnlyWhatFits) {
  SetTextCharset(ctx, 'u');
  struct Case {
    uint16_t ch;
    int at, size;
    bool ok;
    const char* bytes;
  };
  const Case kCases[] = {
      {'A', 0, 1, true, "A"},
      {'A', 2, 3, true, "A"},
      {'A', 3, 3, false, ""},
      {0xE9, 0, 1, false, ""},
      {0xE9, 1, 3, true, "\xC3\xA9"},
      {0x7FF, 0, 2, true, "\xDF\xBF"},
      {0x20AC, 0, 2, false, ""},
      {0x20AC, 1, 3, false, ""},
      {0x20AC, 5, 8, true, "\xE2\x82\xAC"},
      {0xFFFF, 0, 3, true, "\xEF\xBF\xBF"},
  };
  for (const Case& c : kCases) {
    const Encoded e = Encode(c.ch, c.at, c.size);
    EXPECT_EQ(e.ok, c.ok) << std::hex << c.ch << " at " << c.at << " of " << c.size;
    EXPECT_EQ(e.bytes, c.bytes) << std::hex << c.ch << " at " << c.at << " of " << c.size;
  }
}

TEST_F(HostServices, Utf8CharsetKeepsCharactersBeyondTheBasicPlane) {
  SetTextCharset(ctx, 'u');
  // U+1F600 is the pair D83D DE00 and the bytes F0 9F 98 80.
  const uint16_t pair[] = {0xD83D, 0xDE00, 'z'};
  struct Case {
    int count, at, size, taken;
    const char* bytes;
  };
  // taken is the number of units reported consumed: given three units the encoder takes only the
  // pair, and at 5 of 8 only three bytes remain, so it takes 0 and writes nothing.
  const Case kCases[] = {
      {3, 0, 8, 2, "\xF0\x9F\x98\x80"},
      {2, 4, 8, 2, "\xF0\x9F\x98\x80"},  // exactly fits
      {2, 5, 8, 0, ""},                  // the whole pair or nothing
      {1, 0, 8, 1, "\xED\xA0\xBD"},      // a half alone keeps its unit
  };
  for (const Case& c : kCases) {
    char buffer[8];
    int pos = c.at;
    EXPECT_EQ(ctx->charsetEncode(pair, c.count, buffer, &pos, c.size), c.taken) << c.count << " at " << c.at;
    EXPECT_EQ(Bytes(buffer + c.at, pos - c.at), c.bytes) << c.count << " at " << c.at;
  }
  // The four-byte form and the two three-byte surrogate forms both decode to the same pair and
  // return 2; the position ends after 4 or 6 bytes respectively.
  for (const std::string text : {"\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"}) {
    uint16_t units[2] = {};
    int pos = 0;
    EXPECT_EQ(ctx->charsetDecode(text.data(), units, &pos, static_cast<int>(text.size())), 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    EXPECT_EQ(pos, 6 - (text.size() == 4 ? 2 : 0));
  }
  bool ok = false;
  EXPECT_EQ(EncodeText(kLineEndLf, u"a\U0001F600b", 16, &ok),
            "a\xF0\x9F\x98\x80"
            "b");
  EXPECT_TRUE(ok);
  // Encoded in place over its own units: the pair's bytes cover only its own.
  std::vector<char> shared(16, '#');
  const std::u16string text = u"\U0001F600\U0001F601";
  std::memcpy(shared.data(), text.data(), 8);
  int length = 0;
  ASSERT_TRUE(EncodeTextWithLineEnds(ctx, kLineEndLf, reinterpret_cast<const uint16_t*>(shared.data()), 4,
                                     shared.data(), 16, &length));
  EXPECT_EQ(Bytes(shared.data(), length), "\xF0\x9F\x98\x80\xF0\x9F\x98\x81");
}

// Every decoder call moves the position forward, even on failure, so a loop calling it cannot
// stall.
TEST_F(HostServices, DecodersAlwaysConsume) {
  struct Case {
    char charset;
    std::string text;
    int at;
    bool ok;
    uint16_t ch;
    int position;
  };
  // A truncated lead consumes only its own byte; at the end of the text the position still
  // advances, here to 3 in a two-byte text. With 's' a lead byte combines with the next byte as
  // high then low, and a high byte in the last position is skipped.
  const Case kCases[] = {
      {'u', "A", 0, true, 'A', 1},
      {'u', "x\xC3\xA9", 1, true, 0xE9, 3},
      {'u', "\xE2\x82\xAC", 0, true, 0x20AC, 3},
      {'u', "\xF0\x9F", 0, false, 0, 1},  // a truncated four-byte lead goes alone
      {'u', "\xF0\x9F", 1, false, 0, 2},
      {'u', "\xC3", 0, false, 0, 1},  // truncated
      {'u', "ab", 2, false, 0, 3},    // at the end it still moves on
      {'s', "A", 0, true, 'A', 1},
      {'s', "\x81\x40z", 0, true, 0x8140, 2},
      {'s', "a\xE0\xFF", 1, true, 0xE0FF, 3},
      {'s', "a\x81", 1, false, 0, 2},  // a high byte in the last position is skipped
  };
  for (const Case& c : kCases) {
    SetTextCharset(ctx, c.charset);
    const Decoded d = Decode(c.text, c.at);
    EXPECT_EQ(d.ok, c.ok) << c.charset << " case at " << c.at << " of " << c.text.size();
    // Only successes are compared, since a failure leaves the zeroed unit.
    if (c.ok) {
      EXPECT_EQ(d.ch, c.ch) << c.charset;
    }
    EXPECT_EQ(d.position, c.position) << c.charset << " case at " << c.at;
  }
}

// With 'G' a unit above 0xFF takes two bytes and is written only if both fit; the last case shows
// that U+00E9 also takes two bytes.
TEST_F(HostServices, DoubleByteEncoderWritesWholeCharactersOnly) {
  SetTextCharset(ctx, 'G');
  struct Case {
    uint16_t ch;
    int at, size;
    bool ok;
    const char* bytes;
  };
  const Case kCases[] = {{'A', 0, 1, true, "A"},
                         {'A', 1, 1, false, ""},
                         {0x8140, 0, 2, true, "\x81\x40"},
                         {0x8140, 1, 2, false, ""},
                         {0xE9, 1, 2, false, ""}};
  for (const Case& c : kCases) {
    const Encoded e = Encode(c.ch, c.at, c.size);
    EXPECT_EQ(e.ok, c.ok) << std::hex << c.ch;
    EXPECT_EQ(e.bytes, c.bytes) << std::hex << c.ch;
  }
  // U+00E9 is written as a zero high byte followed by E9.
  EXPECT_EQ(Encode(0xE9, 0, 2).bytes, std::string("\0\xE9", 2)) << "high byte then low byte";
}

// The value-stack conversions size their output exactly, so the last
// character of a text is encoded with only its own bytes of room left.
TEST_F(HostServices, CharsetRoundTripThroughCharacterArrays) {
  // The charset, its bytes, and the UTF-16 text they must decode to.
  struct Case {
    char charset;
    std::string encoded;
    std::u16string text;
  };
  // With 'x' each byte becomes the unit of the same value, so E9 reads as U+00E9.
  const Case kCases[] = {
      {'u',
       "a\xC3\xA9\xE2\x82\xAC"
       "b",
       u"a\u00E9\u20ACb"},
      {'s',
       "a\x81\x40"
       "b",
       u"a\u8140b"},
      {'x',
       "a\xE9"
       "b",
       u"a\u00E9b"},
  };
  for (const Case& c : kCases) {
    SetTextCharset(ctx, c.charset);
    ASSERT_EQ(PushStringFromCharsetText(ctx, static_cast<int64_t>(c.encoded.size()), c.encoded.data()), kOk);
    const ArrayView a = ReadArray(TopData(ctx));
    ASSERT_EQ(a.count, static_cast<int64_t>(c.text.size())) << c.charset;
    EXPECT_EQ(std::memcmp(a.data, c.text.data(), 2 * c.text.size()), 0) << c.charset;

    uint8_t* data = nullptr;
    int64_t length = 0;
    // Encodes the top value's characters back with the current charset and hands back a pointer
    // and a byte length, which must reproduce the original bytes exactly.
    ASSERT_EQ(EncodeCharArgInPlace(ctx, 0, false, &data, &length), kOk);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(data), static_cast<int>(length)), c.encoded) << c.charset;
    // Pops the array so each case starts from the same stack.
    PopValue(ctx);
  }
}

// ---------------------------------------------------------------------------
// Text with line ends

TEST_F(HostServices, LineEndModes) {
  struct Case {
    char charset;
    int mode;
    std::u16string text;
    const char* want;
  };
  // CR mode turns each line feed into a carriage return, LF leaves it, CRLF writes both; without
  // an encoder only the low byte of a unit is kept, so U+0141 becomes 'A'.
  const Case kCases[] = {
      {'x', kLineEndCr, u"a\nb", "a\rb"},
      {'x', kLineEndLf, u"a\nb", "a\nb"},
      {'x', kLineEndCrLf, u"a\nb", "a\r\nb"},
      {'x', kLineEndCrLf, u"\x0141\n", "A\r\n"},  // low bytes without an encoder
      {'u', kLineEndCr, u"\u00E9\n", "\xC3\xA9\r"},
      {'u', kLineEndCrLf, u"a\nb", "a\r\nb"},
      {'s', kLineEndLf, u"\u8140\n", "\x81\x40\n"},
  };
  for (const Case& c : kCases) {
    SetTextCharset(ctx, c.charset);
    bool ok = false;
    EXPECT_EQ(EncodeText(c.mode, c.text, 32, &ok), c.want) << c.charset << " mode " << c.mode;
    EXPECT_TRUE(ok);
  }
}

TEST_F(HostServices, LineEndConversionStopsAtTheBufferEnd) {
  struct Case {
    char charset;
    int mode;
    std::u16string text;
    int size;
    const char* want;
    bool ok;
  };
  // With 'u', tracing the cases: a character is written only while more than four bytes remain, so
  // in 8 bytes "abcde" stops before 'e' at position 4, and a second U+20AC at position 3 fits in 8
  // but not in 7.
  const Case kCases[] = {
      // Without an encoder each byte needs one more for the NUL.
      {'x', kLineEndLf, u"abc", 4, "abc", true},
      {'x', kLineEndLf, u"abc", 3, "ab", false},
      {'x', kLineEndCrLf, u"a\n", 3, "a", false},  // CR LF goes whole or not at all
      {'x', kLineEndCrLf, u"a\n", 4, "a\r\n", true},
      {'x', kLineEndLf, u"", 1, "", true},
      // With an encoder four bytes must stay before each character.
      {'u', kLineEndLf, u"abc", 8, "abc", true},
      {'u', kLineEndLf, u"abcde", 8, "abcd", false},
      {'u', kLineEndLf, u"\u20AC\u20AC", 7, "\xE2\x82\xAC", false},
      {'u', kLineEndLf, u"\u20AC\u20AC", 8, "\xE2\x82\xAC\xE2\x82\xAC", true},
      {'u', kLineEndLf, u"a", 4, "", false},
  };
  for (const Case& c : kCases) {
    SetTextCharset(ctx, c.charset);
    // Starts as the opposite of the expected result so the test sees that the call set it.
    bool ok = !c.ok;
    EXPECT_EQ(EncodeText(c.mode, c.text, c.size, &ok), c.want) << c.charset << " size " << c.size;
    EXPECT_EQ(ok, c.ok) << c.charset << " size " << c.size;
  }
  // With size 0 there is not even room for the NUL: false, length 0, and the null text is never
  // read.
  int length = -1;
  char none[1];
  EXPECT_FALSE(EncodeTextWithLineEnds(ctx, kLineEndLf, nullptr, 0, none, 0, &length)) << "no room for the NUL";
  EXPECT_EQ(length, 0);
}

TEST_F(HostServices, LineEndConversionInTheSameBuffer) {
  struct Case {
    char charset;
    int mode;
    std::u16string text;
    int size;  // bytes of the shared buffer
    const char* want;
    bool ok;
  };
  const Case kCases[] = {
      {'x', kLineEndCrLf, u"a\n\n\nb", 12, "a\r\n\r\n\r\nb", true},
      {'u', kLineEndCrLf, u"a\n\u00E9\u20ACb", 32,
       "a\r\n\xC3\xA9\xE2\x82\xAC"
       "b",
       true},
      {'s', kLineEndCr, u"\u8140\u8140\n", 32, "\x81\x40\x81\x40\r", true},
      // 2 x 6 + 5 reaches 16: only 16 / 2 - 5 = 3 characters are converted.
      {'u', kLineEndLf, u"abcdef", 16, "abc", false},
      // Three-byte characters catch up with the text still to be read.
      {'u', kLineEndLf, u"\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC", 22, "\xE2\x82\xAC\xE2\x82\xAC", false},
  };
  for (const Case& c : kCases) {
    SetTextCharset(ctx, c.charset);
    // The buffer holds the source units at its start plus guard units of '#' bytes; shared[size /
    // 2] is the unit at byte offset size and must be untouched.
    std::vector<uint16_t> shared(c.size / 2 + 4, 0x2323);
    std::memcpy(shared.data(), c.text.data(), 2 * c.text.size());
    auto* buffer = reinterpret_cast<char*>(shared.data());
    int length = -1;
    const bool ok =
        EncodeTextWithLineEnds(ctx, c.mode, shared.data(), static_cast<int>(c.text.size()), buffer, c.size, &length);
    EXPECT_EQ(ok, c.ok) << c.charset << " " << c.size;
    // Checked before the length is used as an index.
    ASSERT_GE(length, 0);
    EXPECT_EQ(Bytes(buffer, length), c.want) << c.charset << " " << c.size;
    EXPECT_EQ(buffer[length], 0);
    EXPECT_EQ(shared[c.size / 2], 0x2323) << "written past the size";
  }
}

// ---------------------------------------------------------------------------
// Names of entries

TEST_F(HostServices, EntryNames) {
  // One library entry and several function and variable entries built from raw words.
  const SymbolId lib = Intern("L"), q = Intern("Q"), f = Intern("f"), g = Intern("g"), v = Intern("counter");
  const int32_t library = AddEntry(kEntryLibrary, lib, 0, 0);
  const auto priv = static_cast<int32_t>(kLibraryPrivate);
  struct Case {
    int32_t entry;
    const char* name;
    const char* qualified;
  };
  // From these cases: the second word's library index puts "L/" before the name, kLibraryPrivate
  // adds ".", and a fourth-word symbol adds "Q::"; entry 0 is "(base)", and -1 or an index past
  // entriesInUse is "(none)".
  const Case kCases[] = {
      {AddEntry(f, library | priv, 0, q), "f", "L/.Q::f"},
      {AddEntry(f, library, 0, 0), "f", "L/f"},
      {AddEntry(g, 0, 0, q), "g", "Q::g"},
      {AddEntry(g, 0, 0, 0), "g", "g"},
      {AddEntry(kEntryVariable, v, 3, 0), "counter", "counter"},
      {library, "L", "L"},
      {0, "(base)", "(base)"},
      {-1, "(none)", "(none)"},
      {ctx->entriesInUse + 5, "(none)", "(none)"},
  };
  // GetFunctionNameByIndex gives the bare name as pointer and length; Qualified checks the fully
  // qualified form.
  for (const Case& c : kCases) {
    const char* text = nullptr;
    int length = 0;
    GetFunctionNameByIndex(ctx, c.entry, &text, &length);
    EXPECT_EQ(Bytes(text, length), c.name) << c.entry;
    EXPECT_EQ(Qualified(c.entry), c.qualified) << c.entry;
  }
}

// Three 31-byte names: 31 + 2 + 31 + 2 + 31 = 97 bytes plus the NUL fit in 100.
TEST_F(HostServices, QualifiedNamesStayInsideTheBuffer) {
  const std::string name31(31, 'n'), lib31(31, 'l'), q31(31, 'q');
  const int32_t library = AddEntry(kEntryLibrary, Intern(lib31), 0, 0);
  const int32_t entry = AddEntry(Intern(name31), library | static_cast<int32_t>(kLibraryPrivate), 0, Intern(q31));
  EXPECT_EQ(Qualified(entry), lib31 + "/." + q31 + "::" + name31) << "three longest names fit in 100 bytes";

  // A short buffer gets the beginning of the name: the library keeps two
  // bytes free, the qualifier three, the name one for the NUL.
  const int32_t plain = AddEntry(Intern("fun"), library, 0, Intern("Q"));
  // 31 library bytes plus "/Q::fun" make 38 bytes, so 39 is the first size that holds it all.
  const std::string full = lib31 + "/Q::fun";
  EXPECT_EQ(Qualified(plain), full);
  struct Case {
    int size;
    std::string want;
  };
  // Traced cases: size 3 leaves one library byte, size 32 leaves 30; "Q::" appears only whole,
  // once size reaches 36; at 38 the name is cut to "fu" to leave the NUL.
  const Case kCases[] = {{1, ""},
                         {3, "l"},
                         {32, std::string(30, 'l')},
                         {33, lib31 + "/"},
                         {35, lib31 + "/"},
                         {36, lib31 + "/Q::"},
                         {38, lib31 + "/Q::fu"},
                         {39, full}};
  for (const Case& c : kCases) EXPECT_EQ(Qualified(plain, c.size), c.want) << c.size;
  // Every size yields a prefix of the full name.
  for (int size = 1; size <= 40; ++size) {
    const std::string got = Qualified(plain, size);
    EXPECT_EQ(full.compare(0, got.size(), got), 0) << size << ": " << got;
  }
  // A null buffer of size 0 is allowed and reports length 0.
  int length = -1;
  FormatQualifiedFunctionName(ctx, plain, nullptr, 0, &length);
  EXPECT_EQ(length, 0);
}

// ---------------------------------------------------------------------------
// Display settings

TEST_F(HostServices, DisplayFormat) {
  // Output variables start at values that differ from the defaults so the reads are seen to
  // overwrite them.
  char format = 0, unit = 0;
  int32_t digits = 0, word = 0;
  bool loose = true, flag = true;
  GetEngineDisplayFormat(ctx, &format, &digits, &unit, &loose, &word, &flag);
  EXPECT_EQ(format, 'g');
  EXPECT_EQ(digits, 4);
  EXPECT_EQ(unit, 'j');
  EXPECT_FALSE(loose);
  EXPECT_EQ(word, 24);
  EXPECT_FALSE(flag) << "the host flag starts off";

  SetEngineDisplayFormat(ctx, 'e', 10, 'i', true, 77, true);
  // hostWords[1] stores the flag inverted: 0 when on, -1 when off.
  EXPECT_EQ(ctx->display.hostWords[1], 0) << "on is stored as 0";
  GetEngineDisplayFormat(ctx, &format, &digits, &unit, &loose, &word, &flag);
  EXPECT_EQ(format, 'e');
  EXPECT_EQ(digits, 10);
  EXPECT_EQ(unit, 'i');
  EXPECT_TRUE(loose);
  EXPECT_EQ(word, 77);
  EXPECT_TRUE(flag);
  SetEngineDisplayFormat(ctx, 'f', 2, 'j', false, 0, false);
  EXPECT_EQ(ctx->display.hostWords[1], -1) << "off is stored as -1";
  // Null outputs are skipped, so only the digits are read.
  GetEngineDisplayFormat(ctx, nullptr, &digits, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(digits, 2);
}

// ---------------------------------------------------------------------------
// Pending calls

void HostCallback(EngineContext*, void*) {}
// A second callback with its own address so posts can be told apart.
void OtherCallback(EngineContext*, void*) {}

// A host-owned record that the resolver reads to find the context's current address.
struct HostRecord {
  EngineContext* current;
};
EngineContext* Resolve(void* target) { return static_cast<HostRecord*>(target)->current; }

// Calls and events share one queue of sixteen slots in posting order; an event is stored as a null
// function with its block as the argument.
TEST_F(HostServices, QueueHoldsSixteenAndDropsNothing) {
  PendingCallAccess access{};
  GetServiceTable(ctx)->GetPendingCallAccess(ctx, &access);
  EXPECT_EQ(access.resolver, nullptr);
  EXPECT_EQ(access.target, ctx) << "without a resolver the target is the context";
  ASSERT_NE(access.postCall, nullptr);
  ASSERT_NE(access.postEvent, nullptr);

  // A null function is refused because a null function marks a call-block entry in the queue.
  EXPECT_FALSE(access.postCall(access, nullptr, nullptr)) << "a null function would read as a call block";
  EXPECT_FALSE(access.postEvent(access, nullptr));
  // These doubles only provide distinct block addresses for the events.
  std::vector<double> blocks(16);
  for (int k = 0; k < 16; ++k) {
    const bool ok = k % 2 == 0 ? access.postCall(access, HostCallback, reinterpret_cast<void*>(intptr_t{k + 1}))
                               : access.postEvent(access, &blocks[k]);
    ASSERT_TRUE(ok) << k;
  }
  // A seventeenth post of either kind is refused and leaves the sixteen queued entries as they
  // were.
  EXPECT_FALSE(access.postCall(access, OtherCallback, nullptr)) << "the seventeenth";
  EXPECT_FALSE(access.postEvent(access, &blocks[0]));
  ASSERT_EQ(ctx->pendingCount, 16);
  for (int k = 0; k < 16; ++k) {
    if (k % 2 == 0) {
      EXPECT_EQ(ctx->pendingCalls[k].function, HostCallback) << k;
      EXPECT_EQ(ctx->pendingCalls[k].argument, reinterpret_cast<void*>(intptr_t{k + 1})) << k;
    } else {
      EXPECT_EQ(ctx->pendingCalls[k].function, nullptr) << k;
      EXPECT_EQ(ctx->pendingCalls[k].argument, &blocks[k]) << k;
    }
  }
}

TEST_F(HostServices, ResolverFindsTheContextWhereItIsNow) {
  // A second engine in its own region stands in for the context after the host moves it.
  std::vector<uint64_t> other(16 * 1024);
  EngineContext* moved = nullptr;
  StartEngine(other, &moved);

  HostRecord host{ctx};
  // With a resolver, the access target is the host record and each post calls the resolver to find
  // the context it goes to.
  SetPendingCallResolver(ctx, Resolve, &host);
  PendingCallAccess access{};
  GetPendingCallAccess(ctx, &access);
  EXPECT_EQ(access.resolver, Resolve);
  EXPECT_EQ(access.target, &host);
  ASSERT_TRUE(PostPendingCall(access, HostCallback, nullptr));
  EXPECT_EQ(ctx->pendingCount, 1);

  // Later posts reach the context the resolver now returns; the old one keeps its single entry.
  host.current = moved;  // as after the host moved its block
  ASSERT_TRUE(PostPendingCall(access, OtherCallback, nullptr));
  EXPECT_EQ(ctx->pendingCount, 1);
  ASSERT_EQ(moved->pendingCount, 1);
  EXPECT_EQ(moved->pendingCalls[0].function, OtherCallback);

  // A resolver returning null makes the post fail.
  host.current = nullptr;
  EXPECT_FALSE(PostPendingCall(access, HostCallback, nullptr));
}

TEST_F(HostServices, CallBlockOfAFunctionAndItsArguments) {
  ASSERT_EQ(PushRealScalar(ctx, 99), kOk);  // below the call: not copied
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "fn"), kOk);
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  PushRow({2, 3, 4});
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "abc"), kOk);
  const Snapshot before = Take();

  int64_t cells = 0;
  // Each of the four values from the function down takes its cells plus three words in the block.
  for (int p = 0; p < 4; ++p) cells += At(p).cells + 3;
  int64_t size = 0;
  ASSERT_EQ(GetServiceTable(ctx)->SumArgumentValueSizes(ctx, 3, 3, &size), kOk);
  // The reported size is 32 bytes per word, at least the 8 bytes per word that the count and the
  // copies need.
  EXPECT_EQ(size, 32 * cells);
  ASSERT_GE(size, 8 + 8 * cells) << "room for n and the copies";

  // Filled with -7 so any word written past the copies shows; one extra slot gives room to check
  // that.
  std::vector<double> call(size / 8 + 1, -7.0);
  PendingCallAccess access{};
  ASSERT_EQ(GetServiceTable(ctx)->CopyArgumentValuesOut(ctx, 3, 3, &access, call.data()), kOk);
  EXPECT_EQ(access.target, ctx);
  EXPECT_EQ(Take(), before) << "copying leaves the stack alone";
  // The first word holds the argument count, 3.
  EXPECT_EQ(call[0], 3.0);
  EXPECT_EQ(call[1 + cells], -7.0) << "nothing written after the last copy";

  // Pushed back in block order: the function, then the arguments in their order.
  const double* copy = call.data() + 1;
  // Each copy is three words plus its cells, with copy[1] holding the cell count, so this steps
  // from one copy to the next.
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(PushCopiedValue(ctx, copy), kOk);
    copy += static_cast<int64_t>(copy[1]) + 3;
  }
  EXPECT_EQ(TopString(), "abc");
  EXPECT_EQ(At(1).cells, 3);
  double one = 0;
  EXPECT_EQ(GetRealScalarArg(ctx, 2, &one), kOk);
  EXPECT_EQ(one, 1.0);
  EXPECT_TRUE(IsCharArg(ctx, 3));
  // Each pushed copy at position p must match its original at p + 4 in descriptor and data, byte
  // for byte.
  for (int p = 0; p < 4; ++p) {
    const ValueDescriptor a = At(p), b = At(p + 4);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << p;
    EXPECT_EQ(std::memcmp(DataAt(ctx, p), DataAt(ctx, p + 4), a.cells * sizeof(Cell)), 0) << p;
  }

  // The call block is posted as an event: null function, block as argument.
  ASSERT_TRUE(access.postEvent(access, call.data()));
  EXPECT_EQ(ctx->pendingCalls[0].function, nullptr);
  EXPECT_EQ(ctx->pendingCalls[0].argument, call.data());

  // Positions beyond the values on the stack.
  const int values = ctx->descLength / 3;
  EXPECT_EQ(SumArgumentValueSizes(ctx, values, 0, &size), kBadArg);
  EXPECT_EQ(SumArgumentValueSizes(ctx, 0, values + 1, &size), kBadArg);
  EXPECT_EQ(SumArgumentValueSizes(ctx, -1, 0, &size), kBadArg);
  EXPECT_EQ(CopyArgumentValuesOut(ctx, values, 1, nullptr, call.data()), kBadArg);
  ASSERT_EQ(SumArgumentValueSizes(ctx, 0, 0, &size), kOk);
  EXPECT_EQ(size, 32 * (At(0).cells + 3)) << "the function alone";
}

// ---------------------------------------------------------------------------
// Natives by name and class word

struct Seen {
  // What Kinded last saw, including the native class the context reported while it ran.
  void* argument = nullptr;
  void* userData = nullptr;
  int32_t runningClass = 0;
  int calls = 0;
};
// Global because the handlers are plain functions with no capture.
Seen seen;

// Returns 42 so its calls are told apart from Other's 7.
[[nodiscard]] StatusCode Kinded(EngineContext* ctx, void* argument, void* userData) {
  seen.argument = argument;
  seen.userData = userData;
  seen.runningClass = ctx->runningNativeClass;
  ++seen.calls;
  return 42;
}

[[nodiscard]] StatusCode Other(EngineContext*, void*, void*) { return 7; }

// A null handler stays null; the zeroed record keeps the copied name NUL-terminated, since at most
// the size less one bytes are copied.
NativeFunctionRecord KindRecord(const char* name, int32_t kind, KindedNativeHandler handler, void* userData) {
  NativeFunctionRecord r{};
  r.handler = handler ? AsNativeHandler(handler) : nullptr;
  r.userData = userData;
  r.kind = kind;
  std::strncpy(r.name, name, sizeof r.name - 1);
  return r;
}

// Of the records named "open" with kind 3, the one without a handler is passed over and the first
// one with a handler in the later-installed library is called ahead of the next match.
TEST_F(HostServices, CallsTheFirstNativeOfThatNameAndKind) {
  const auto call = GetServiceTable(ctx)->CallNativeByNameAndKind;
  int own = 0, fallback = 0;
  SetNativeDefaultUserData(ctx, &fallback);
  // Each library array ends with an all-empty record.
  const NativeFunctionRecord first[] = {KindRecord("@lib", 0, nullptr, nullptr), KindRecord("open", 0, Other, nullptr),
                                        KindRecord("open", 3, nullptr, nullptr), NativeFunctionRecord{}};
  const NativeFunctionRecord second[] = {KindRecord("open", 3, Kinded, &own), KindRecord("open", 3, Other, nullptr),
                                         KindRecord("close", -3, Kinded, nullptr), NativeFunctionRecord{}};
  ASSERT_EQ(InstallNativeLibrary(ctx, first, false), kOk);
  ASSERT_EQ(InstallNativeLibrary(ctx, second, false), kOk);

  // A value that must come back after the call; during the call the class is NativeClassIdOf(1,
  // 3).
  ctx->runningNativeClass = 99;
  int argument = 0;
  seen = {};
  EXPECT_EQ(call(ctx, "open", 3, &argument), 42) << "the record without a handler is passed over";
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.argument, &argument);
  EXPECT_EQ(seen.userData, &own);
  EXPECT_EQ(seen.runningClass, NativeClassIdOf(1, 3));
  EXPECT_EQ(ctx->runningNativeClass, 99) << "the caller's class comes back";

  EXPECT_EQ(call(ctx, "open", 0, nullptr), 7);
  EXPECT_EQ(call(ctx, "close", -3, nullptr), 42);
  EXPECT_EQ(seen.userData, &fallback) << "a record without user data gets the default";
  // The kind must match exactly, names are case-sensitive, and a null name finds nothing; all give
  // kUnknownFun.
  EXPECT_EQ(call(ctx, "open", 5, nullptr), kUnknownFun);
  EXPECT_EQ(call(ctx, "close", 3, nullptr), kUnknownFun);
  EXPECT_EQ(call(ctx, "Open", 3, nullptr), kUnknownFun);
  EXPECT_EQ(call(ctx, nullptr, 3, nullptr), kUnknownFun);
}

// ---------------------------------------------------------------------------
// Named items

class NamedItems : public HostServices {
 protected:
  // 0 means no item of that name.
  int32_t Find(const char* name) { return GetServiceTable(ctx)->FindNamedItem(ctx, name); }
  // The layout below the data stack: items and data where the offsets say.
  void ExpectLayout() {
    // Offsets below the data stack depend on the library and item counts, so the data base moves
    // when either grows.
    const int libs = ctx->libraryCount, items = ctx->namedItemCount;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(ctx->dataBase), RegionStart(ctx) + DataStackOffset(libs, items));
    if (items > 0) {
      EXPECT_EQ(reinterpret_cast<uint8_t*>(ctx->namedItems), RegionStart(ctx) + NamedItemsOffset(libs));
    }
    // The heap begins exactly where the data stack's capacity ends.
    EXPECT_EQ(reinterpret_cast<Cell*>(ctx->heapBase) - ctx->dataBase, ctx->dataCapacity);
  }
};

TEST_F(NamedItems, DefineAndFind) {
  EXPECT_EQ(Find("instance"), 0);
  ASSERT_EQ(DefineNamedItem(ctx, "instance", 4096), kOk);
  ASSERT_EQ(DefineNamedItem(ctx, "window", -5), kOk);
  // A name already defined is refused with kInitError; a null name gives kNullName.
  EXPECT_EQ(DefineNamedItem(ctx, "instance", 1), kInitError) << "defined before";
  EXPECT_EQ(DefineNamedItem(ctx, "zero", 0), kOk);
  EXPECT_EQ(DefineNamedItem(ctx, nullptr, 3), kNullName);

  struct Case {
    const char* name;
    int32_t want;
  };
  // Lookup is exact and case-sensitive; a prefix or an empty name finds nothing.
  const Case kCases[] = {{"instance", 4096}, {"window", -5}, {"Window", 0}, {"zero", 0}, {"inst", 0}, {"", 0}};
  for (const Case& c : kCases) EXPECT_EQ(Find(c.name), c.want) << c.name;
  EXPECT_EQ(Find(nullptr), 0);
  // Defining "zero" with value 0 stores nothing, so only two items exist and Find cannot tell it
  // from an undefined name.
  EXPECT_EQ(ctx->namedItemCount, 2) << "value 0 stores nothing";
  ExpectLayout();
}

TEST_F(NamedItems, TakeRoomFromTheDataStack) {
  const int32_t capacity = ctx->dataCapacity;
  ASSERT_EQ(PushRealScalar(ctx, 5), kOk);
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "kept"), kOk);
  const Snapshot before = Take();

  ASSERT_EQ(DefineNamedItem(ctx, "a", 1), kOk);
  // The first item costs four cells of data capacity, each later one two.
  EXPECT_EQ(ctx->dataCapacity, capacity - 4) << "a cell, the item, a cell";
  ASSERT_EQ(DefineNamedItem(ctx, "b", 2), kOk);
  EXPECT_EQ(ctx->dataCapacity, capacity - 6);
  EXPECT_EQ(Take(), before) << "values move up with the base";
  EXPECT_EQ(TopString(), "kept");
  ExpectLayout();

  // No room: refused, nothing changes.
  FillData(2);
  // With the data stack filled, a new item finds no room: it is refused and the base, count and
  // values stay as they were.
  const Snapshot full = Take();
  const Cell* base = ctx->dataBase;
  EXPECT_EQ(DefineNamedItem(ctx, "c", 3), kDataStackFull);
  EXPECT_EQ(ctx->namedItemCount, 2);
  EXPECT_EQ(ctx->dataBase, base);
  EXPECT_EQ(Take(), full);
}

// Libraries installed after the items push the items and the data stack further up; names, values
// and stack contents must survive each move.
TEST_F(NamedItems, MoveWithLibrariesInstalledLater) {
  static const NativeFunctionRecord lib1[] = {KindRecord("one", 0, Kinded, nullptr), NativeFunctionRecord{}};
  static const NativeFunctionRecord lib2[] = {KindRecord("two", 0, Kinded, nullptr), NativeFunctionRecord{}};
  static const NativeFunctionRecord lib3[] = {KindRecord("three", 0, Kinded, nullptr), NativeFunctionRecord{}};
  ASSERT_EQ(InstallNativeLibrary(ctx, lib1, false), kOk);
  ASSERT_EQ(DefineNamedItem(ctx, "first", 11), kOk);
  ASSERT_EQ(DefineNamedItem(ctx, "second", 22), kOk);
  ExpectLayout();
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "data"), kOk);
  const Snapshot before = Take();

  ASSERT_EQ(InstallNativeLibrary(ctx, lib2, false), kOk);
  // Installed with true, this library's record ends up at index 0, ahead of the earlier ones.
  ASSERT_EQ(InstallNativeLibrary(ctx, lib3, true), kOk);
  ExpectLayout();
  EXPECT_EQ(Find("first"), 11);
  EXPECT_EQ(Find("second"), 22);
  EXPECT_EQ(Take(), before);
  EXPECT_STREQ(GetNativeRecordByIndex(ctx, 0)->name, "three") << "the libraries themselves are intact";
  EXPECT_STREQ(GetNativeRecordByIndex(ctx, 2)->name, "two");

  ASSERT_EQ(DefineNamedItem(ctx, "third", 33), kOk);
  ExpectLayout();
  EXPECT_EQ(Find("first"), 11);
  EXPECT_EQ(Find("third"), 33);
  EXPECT_EQ(Take(), before);
}

TEST_F(NamedItems, DefiningUnwindsRunningCode) {
  // Marks code as running so the unwind done by a definition shows as kNoCode afterwards.
  ctx->pc.space = kCodeArea;
  ASSERT_EQ(DefineNamedItem(ctx, "a", 1), kOk);
  EXPECT_EQ(ctx->pc.space, kNoCode);
}

}  // namespace
