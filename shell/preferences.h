// The preferences that start-up reads from section "1.0", with their
// defaults, and the rules that turn stored values into what the runtime and
// the drawing device are given. Stored values are whatever a person or an
// older version left there, so every rule accepts any integer or text.
#pragma once

#include <cstdint>
#include <string_view>

#include "graphics/drawing.h"
#include "platform/settings.h"

// The keys of the preferences, each spelt once.
constexpr const char* kPrefMemMin = "MemMin";
constexpr const char* kPrefMemMax = "MemMax";
constexpr const char* kPrefCodeOptimization = "CodeOptimization";
constexpr const char* kPrefDiscardAssert = "DiscardAssert";
constexpr const char* kPrefInteractiveHilight = "InteractiveHilight";
constexpr const char* kPrefThickLines = "ThickLines";
constexpr const char* kPrefBkColor = "BkColor";
constexpr const char* kPrefFormatType = "FormatType";
constexpr const char* kPrefFormatImagSymbol = "FormatImagSymbol";
constexpr const char* kPrefFormatLoose = "FormatLoose";
constexpr const char* kPrefFormatNDigits = "FormatNDigits";
constexpr const char* kPrefFigFontName = "FigFontName";
constexpr const char* kPrefFigFontSize = "FigFontSize";

// The runtime block's bounds in bytes.
constexpr int32_t kMemMinFloor = 0x7E8000;
constexpr int32_t kMemCeiling = 0x7FF00000;
// MemMax when none is stored: the ceiling. The host reserves the address
// space of the largest block at start and a page costs nothing until the
// block grows into it, so a lower default only stops an application that
// needs the memory, a million samples and their display list among them.
constexpr int32_t kDefaultMemMax = kMemCeiling;

struct MemoryLimits {
  int32_t min;
  int32_t max;
  bool operator==(const MemoryLimits&) const = default;
};
// MemMin within [kMemMinFloor, kMemCeiling]; then MemMax within
// [that MemMin, kMemCeiling].
MemoryLimits ClampMemoryLimits(int64_t memMin, int64_t memMax);

// The number display letter: the first character when it is an ASCII
// letter, else 'g'.
char FormatLetter(std::string_view formatType);
// The imaginary unit: 'i' when the text starts with 'i' (lower case only),
// else 'j'.
char ImagSymbolLetter(std::string_view formatImagSymbol);
// The compiler's option word: 4 (optimise) when the preference is non-zero.
int32_t CompilerOptionWord(int64_t codeOptimization);

// "BkColor" is stored as 0x00BBGGRR: red in its low byte, then green, then
// blue. Bits above the low 24 are ignored.
RgbColour ColourFromBkColor(int64_t stored);
int64_t BkColorFromColour(RgbColour colour);
constexpr int64_t kDefaultBkColor = 0xE5E5E5;

struct StartupPreferences {
  MemoryLimits memory{kMemMinFloor, kDefaultMemMax};
  int64_t codeOptimization = 1;
  uint8_t discardAssert = 0;       // only the low byte is passed on
  uint8_t interactiveHilight = 1;  // likewise
  bool thickLines = false;
  RgbColour background = {0xE5, 0xE5, 0xE5};
  char formatType = 'g';
  char formatImagSymbol = 'j';
  bool formatLoose = false;  // from the low byte
  int32_t formatNDigits = 4;
};

// Every value from the store; one that is missing, not an integer where one
// is wanted, or (but for the memory sizes, which are clamped) beyond 32 bits
// takes its default.
StartupPreferences ReadStartupPreferences(const SettingsStore& settings);
