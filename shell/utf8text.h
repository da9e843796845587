// Text between the shell and the runtime. Shell text is UTF-8; the engine
// keeps 16-bit codes, a character beyond U+FFFF as a surrogate pair. Bytes
// from elsewhere may hold such a pair as two 3-byte halves, which GTK
// refuses: every runtime text passes NormaliseRuntimeText before the desktop
// sees it.
#pragma once

#include <string>
#include <string_view>

#include "engine/nativeface.h"

// Decoding drops, one byte at a time, whatever is not a character: stray
// continuation bytes, overlong forms, truncated sequences, halves of a pair
// that are not followed or preceded by their partner. A character beyond
// U+FFFF (4 bytes, or the two 3-byte halves of a pair) becomes a pair.
std::u16string ConvertUtf8ToWide(std::string_view bytes);
// An unpaired surrogate is dropped; a pair becomes one 4-byte sequence.
std::string ConvertWideToUtf8(std::u16string_view text);
// Valid UTF-8 of the same characters, by the decoding rules above.
std::string NormaliseRuntimeText(std::string_view bytes);

// The engine's side: a character row of the text's 16-bit codes, and a
// character array's codes read back as UTF-8 (kWrongTypeInternal for any other value).
[[nodiscard]] StatusCode PushUtf8Text(EngineContext* ctx, std::string_view text);
[[nodiscard]] StatusCode GetUtf8TextArg(EngineContext* ctx, int position, std::string* text);
