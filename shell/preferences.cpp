// The start-up preferences and their rules.
#include "shell/preferences.h"

#include <algorithm>
#include <limits>

namespace {

// The integer preferences were 32-bit words; a wider value in the key file
// is as unreadable as a word where a number belongs.
int32_t IntPreference(const SettingsStore& settings, const char* key, int32_t fallback) {
  // A stored 5000000000 is outside 32 bits and yields the fallback, not a truncated number.
  const int64_t value = settings.GetInteger(key, fallback);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return fallback;
  return static_cast<int32_t>(value);
}

}  // namespace

MemoryLimits ClampMemoryLimits(int64_t memMin, int64_t memMax) {
  // MemMin is clamped first, then MemMax is raised to at least MemMin. For example, 0 and 0 both
  // become 0x7E8000, and any MemMax above the ceiling becomes 0x7FF00000. Both results fit in 32
  // bits, so the casts are exact.
  const int64_t min = std::clamp<int64_t>(memMin, kMemMinFloor, kMemCeiling);
  const int64_t max = std::clamp<int64_t>(memMax, min, kMemCeiling);
  return {static_cast<int32_t>(min), static_cast<int32_t>(max)};
}

char FormatLetter(std::string_view formatType) {
  if (formatType.empty()) return 'g';
  const char c = formatType[0];
  // Only ASCII letters count: "e" gives 'e', while "5", "" or a non-ASCII byte gives 'g'.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? c : 'g';
}

char ImagSymbolLetter(std::string_view formatImagSymbol) {
  return !formatImagSymbol.empty() && formatImagSymbol[0] == 'i' ? 'i' : 'j';
}

int32_t CompilerOptionWord(int64_t codeOptimization) { return codeOptimization != 0 ? 4 : 0; }

// The default 0xE5E5E5 gives 0xE5 for each channel; 0x0000FF is pure red.
RgbColour ColourFromBkColor(int64_t stored) {
  return {static_cast<uint8_t>(stored & 0xFF), static_cast<uint8_t>((stored >> 8) & 0xFF),
          static_cast<uint8_t>((stored >> 16) & 0xFF)};
}

// This is the inverse of ColourFromBkColor; the bits above the low 24 are always zero.
int64_t BkColorFromColour(RgbColour colour) {
  return int64_t{colour.red} | int64_t{colour.green} << 8 | int64_t{colour.blue} << 16;
}

StartupPreferences ReadStartupPreferences(const SettingsStore& settings) {
  StartupPreferences p;
  // The memory sizes bypass IntPreference, so a value beyond 32 bits is clamped rather than
  // replaced by its default.
  p.memory =
      ClampMemoryLimits(settings.GetInteger(kPrefMemMin, kMemMinFloor), settings.GetInteger(kPrefMemMax, kDefaultMemMax));
  p.codeOptimization = IntPreference(settings, kPrefCodeOptimization, 1);
  // Only the low byte is kept: a stored 257 becomes 1, and 256 becomes 0.
  p.discardAssert = static_cast<uint8_t>(IntPreference(settings, kPrefDiscardAssert, 0) & 0xFF);
  p.interactiveHilight = static_cast<uint8_t>(IntPreference(settings, kPrefInteractiveHilight, 1) & 0xFF);
  // The whole 32-bit value is tested, so a stored 256 turns thick lines on.
  p.thickLines = IntPreference(settings, kPrefThickLines, 0) != 0;
  p.background = ColourFromBkColor(IntPreference(settings, kPrefBkColor, kDefaultBkColor));
  p.formatType = FormatLetter(settings.GetString(kPrefFormatType, "g"));
  p.formatImagSymbol = ImagSymbolLetter(settings.GetString(kPrefFormatImagSymbol, "j"));
  // The flag comes from the low byte alone, so 256 reads as false.
  p.formatLoose = (IntPreference(settings, kPrefFormatLoose, 0) & 0xFF) != 0;
  p.formatNDigits = IntPreference(settings, kPrefFormatNDigits, 4);
  return p;
}
