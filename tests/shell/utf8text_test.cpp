// UTF-8 to 16-bit codes and back, the normaliser of runtime text, and texts
// carried through the engine.
#include "shell/utf8text.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "runtime/runtime.h"

namespace {

// The decoder drops every byte it cannot use, with no replacement character. That covers stray or
// truncated sequences, overlong forms, values beyond U+10FFFF and lone halves. Two three-byte
// halves that form a pair are joined into one character. A high half followed by a four-byte
// character is dropped, and a NUL is kept.
TEST(Utf8Text, DecodingKeepsCharactersAndDropsTheRest) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string want;
  };
  // A byte string with a letter after a hex escape is split into adjacent literals, because the
  // letter would otherwise be read as another hex digit of that escape.
  const Case kCases[] = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"stray continuation",
       "A\x80"
       "B",
       u"AB"},
      {"truncated three at the end", "x\xE2\x82", u"x"},
      {"truncated lead mid-text",
       "\xE2"
       "A\xC3"
       "B",
       u"AB"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"four bytes, last plane", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"beyond Unicode",
       "\xF4\x90\x80\x80"
       "a",
       u"a"},
      {"truncated four",
       "\xF0\x9F\x98"
       "a",
       u"a"},
      {"overlong two",
       "\xC0\x80"
       "a\xC1\xBF",
       u"a"},
      {"overlong three",
       "\xE0\x80\x80"
       "b",
       u"b"},
      {"overlong four",
       "\xF0\x80\x80\x80"
       "c",
       u"c"},
      {"pair as two halves", "\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
      {"lone high half",
       "a\xED\xA0\xBD"
       "b",
       u"ab"},
      {"lone low half",
       "a\xED\xB8\x80"
       "b",
       u"ab"},
      {"high half before a four-byte character", "\xED\xA0\xBD\xF0\x9F\x98\x80", u"\U0001F600"},
      {"bytes FE FF",
       "\xFE\xFF"
       "z",
       u"z"},
      {"NUL inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : kCases) EXPECT_EQ(ConvertUtf8ToWide(c.bytes), c.want) << c.what;
}

// The encoder pairs a high half only with a low half right after it. Of two highs before a low,
// the first is dropped, and a low before a high leaves both dropped.
TEST(Utf8Text, EncodingJoinsPairsAndDropsLoneHalves) {
  struct Case {
    const char* what;
    std::u16string text;
    std::string want;
  };
  const Case kCases[] = {
      {"ascii", u"abc", "abc"},
      {"euro", u"\u20AC", "\xE2\x82\xAC"},
      {"two bytes", u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high at the end", u"a\xD83D", "a"},
      {"lone low",
       u"\xDE00"
       "b",
       "b"},
      {"two highs then a low", u"\xD83D\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"reversed pair", u"\xDE00\xD83D", ""},
      {"last BMP character", u"\uFFFF", "\xEF\xBF\xBF"},
  };
  for (const Case& c : kCases) EXPECT_EQ(ConvertWideToUtf8(c.text), c.want) << c.what;
  // The result holds exactly the three characters.
  EXPECT_EQ(ConvertWideToUtf8(u"abc").size(), 3u);
}

// The normaliser joins a pair given as two halves into one four-byte sequence. In the last case
// every invalid piece goes, and only a and b remain.
TEST(Utf8Text, NormaliserMakesRuntimeTextValid) {
  EXPECT_EQ(NormaliseRuntimeText("\xED\xA0\xBD\xED\xB8\x80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(NormaliseRuntimeText("ok \xC3\xA9 \xF0\x9F\x98\x80"), "ok \xC3\xA9 \xF0\x9F\x98\x80") << "valid text stays";
  EXPECT_EQ(NormaliseRuntimeText("a\xC0\x80\xED\xA0\xBD\x80"
                                 "b\xE2\x82"),
            "ab");
}

TEST(Utf8Text, RandomCodesRoundTrip) {
  // A fixed seed gives the same random cases on every run.
  std::mt19937 random(58);
  // kind picks a piece: 0 a code below 0x80, 1 a code from 0xE000 up, 2 and 3 any code up to
  // 0xD7FF, 4 a pair and 5 a lone half. unit never reaches the halves' range, which starts at
  // 0xD800.
  std::uniform_int_distribution<int> kind(0, 5), unit(0, 0xD7FF), plane(0x10000, 0x10FFFF);
  for (int round = 0; round < 200; ++round) {
    // valid: the text without its lone halves, which the encoder drops.
    std::u16string text, valid;
    for (int k = 0; k < 40; ++k) {
      const int which = kind(random);
      if (which == 4) {
        // For U+1F600, c is 0xF600, so the pair is 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
        // 0xDE00.
        const char32_t c = static_cast<char32_t>(plane(random)) - 0x10000;
        const char16_t pair[2] = {static_cast<char16_t>(0xD800 + (c >> 10)),
                                  static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
        text.append(pair, 2);
        valid.append(pair, 2);
      } else if (which == 5) {
        // A lone half between two characters that cannot pair with it.
        const auto half = static_cast<char16_t>(0xD800 + (unit(random) & 0x7FF));
        text += u'[';
        text += half;
        text += u']';
        valid += u"[]";
      } else {
        const auto u = static_cast<char16_t>(which == 0   ? unit(random) & 0x7F
                                             : which == 1 ? 0xE000 + (unit(random) & 0x1FFF)
                                                          : unit(random));
        text += u;
        valid += u;
      }
    }
    const std::string bytes = ConvertWideToUtf8(text);
    // Decoding gives back the text with only its lone halves gone.
    EXPECT_EQ(ConvertUtf8ToWide(bytes), valid);
    EXPECT_EQ(NormaliseRuntimeText(bytes), bytes) << "the encoder writes only valid UTF-8";
  }
  // Random bytes: whatever survives decoding encodes to bytes that decode the same.
  std::uniform_int_distribution<int> byte(0, 255);
  // Random bytes may hold anything. The checks are that what survives decoding round-trips, and
  // that normalising a second time changes nothing.
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    for (int k = 0; k < 60; ++k) bytes += static_cast<char>(byte(random));
    const std::u16string wide = ConvertUtf8ToWide(bytes);
    EXPECT_EQ(ConvertUtf8ToWide(ConvertWideToUtf8(wide)), wide);
    EXPECT_EQ(NormaliseRuntimeText(NormaliseRuntimeText(bytes)), NormaliseRuntimeText(bytes));
  }
}

TEST(Utf8Text, TextBeyondTheBasicPlaneSurvivesTheEngine) {
  std::vector<double> memory(1 << 17);
  RuntimeBlock* block = nullptr;
  // 2^17 doubles give the runtime 131072 * 8 bytes.
  ASSERT_EQ(CreateRuntime(&block, memory.data(), static_cast<int64_t>(memory.size() * 8), 0, 2), kOk);
  SetRuntimeCharset(block, 'u');
  EngineContext* ctx = RuntimeEngine(block);
  const std::string text = "smile \xF0\x9F\x98\x80, caf\xC3\xA9";
  ASSERT_EQ(PushUtf8Text(ctx, text), kOk);
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  ASSERT_EQ(GetArgDims(ctx, 0, &ndims, dims, &count), kOk);
  EXPECT_EQ(count, 14) << "one pair of 16-bit codes for the smile";
  std::string back;
  ASSERT_EQ(GetUtf8TextArg(ctx, 0, &back), kOk);
  EXPECT_EQ(back, text);
  // The engine's own UTF-8 is the same text, the pair one 4-byte sequence.
  uint8_t* bytes = nullptr;
  int64_t n = 0;
  // The engine's UTF-8 form of the argument comes back as a pointer and a length, which are
  // compared as bytes.
  ASSERT_EQ(EncodeCharArgInPlace(ctx, 0, false, &bytes, &n), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(n)), text);
  // Each pushed value is dropped before the next push, so argument 0 is always the latest one.
  ASSERT_EQ(DropArgsUnderResults(ctx, 0, 1), kOk);
  // Pushed by the engine's own decoder the character stays as well.
  ASSERT_EQ(PushStringFromUtf8(ctx, static_cast<int64_t>(text.size()), text.data()), kOk);
  ASSERT_EQ(GetUtf8TextArg(ctx, 0, &back), kOk);
  EXPECT_EQ(back, text);
  ASSERT_EQ(DropArgsUnderResults(ctx, 0, 1), kOk);
  ASSERT_EQ(PushRealScalar(ctx, 1.0), kOk);
  // A number is not text, so reading it as UTF-8 is refused.
  EXPECT_EQ(GetUtf8TextArg(ctx, 0, &back), kWrongTypeInternal);
  ASSERT_EQ(DropArgsUnderResults(ctx, 0, 1), kOk);
}

}  // namespace
