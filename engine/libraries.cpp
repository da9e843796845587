// Library texts: read through the source hooks with include expansion,
// scanned for their blocks, and the use lists that decide what code can see.
#include "engine/libraries.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/scanner.h"
#include "engine/errors.h"
#include "engine/functionstore.h"
#include "engine/registry.h"
#include "engine/values/room.h"

// A list of suffixes, each ended by a zero byte, with an empty string after the last.
// AskSourceHooks steps through it by strlen + 1 and stops at that empty string, so this list holds
// the one suffix ".m".
const char kFunctionSourceSuffixes[] = ".m\0";

namespace {

// Longest name, in bytes, that a source read passes to the hooks. ReadSourceText cuts longer names
// to this length, and ExpandIncludes rejects longer include names with kIncludeSyntax.
constexpr int kMaxSourceName = 32;
// How GrowUseList sizes a list: an empty list gets 16 slots and a list below 16 gains 16. From 16
// up the count doubles, so 16 becomes 32 and then 64.
constexpr int kUseListGrowth = 16;

// Moves past the statement at *position: to just after its line end or ';',
// passing over strings and comments so that nothing inside them ends it.
void SkipStatement(const char* t, int length, int* position, int32_t* line) {
  // These remember the byte before the current one, so QuoteStartsString can tell a string's
  // opening quote from a transpose. They are reset after each string.
  int previous = -1;
  bool previousTranspose = false;
  int& p = *position;
  while (p < length) {
    const int c = ByteAt(t, p);
    // PassLineEnd moves past the line end and counts it in *line, so the statement ends after it.
    if (IsLineEnd(c)) return PassLineEnd(t, length, position, line);
    if (c == ';') {
      ++p;
      return;
    }
    // A line comment runs up to the line end but not past it. The next pass then ends the
    // statement there.
    if (c == '%' || (c == '/' && p + 1 < length && t[p + 1] == '/')) {
      while (p < length && !IsLineEnd(ByteAt(t, p))) ++p;
      continue;
    }
    if (c == '/' && p + 1 < length && t[p + 1] == '*') {
      // A block comment may span lines; the scanner counts them.
      SkipBlanksAndComments(nullptr, t, length, position, false, line);
      continue;
    }
    // Inside a string, a backslash passes over the next byte and a doubled quote stays in the
    // string. A newline still counts a line, so later line numbers stay right.
    if (c == '\'' && QuoteStartsString(t, p, previous, previousTranspose)) {
      for (++p; p < length; ++p) {
        const int s = ByteAt(t, p);
        if (s == '\\') {
          ++p;
        } else if (s == '\'') {
          if (p + 1 < length && t[p + 1] == '\'') {
            ++p;
            continue;
          }
          ++p;
          break;
        } else if (s == '\n' && line) {
          ++*line;
        }
      }
      previous = -1;
      previousTranspose = false;
      continue;
    }
    // After a quote that did not open a string, the next quote is read as a transpose too.
    previousTranspose = c == '\'';
    previous = c;
    ++p;
  }
}

// Without a line end the position stops at the text's end and no line is counted.
void SkipRestOfLine(const char* t, int length, int* position, int32_t* line) {
  while (*position < length && !IsLineEnd(ByteAt(t, *position))) ++*position;
  if (*position < length) PassLineEnd(t, length, position, line);
}

// Raises "Library not found 'name'" or "Source code not found 'name'".
[[nodiscard]] StatusCode RaiseNotFound(EngineContext* ctx, bool library, const char* name, int length) {
  // The not-found code follows the library flag, and the name is reported with its given length.
  return RaiseError(ctx, library ? kLibNotFound : kSrcNotFound, -1, 0, length, name);
}

// Asks the hooks of one name in registration order, each once per suffix; the
// first answer other than kFileNotFound ends the walk.
[[nodiscard]] StatusCode AskSourceHooks(EngineContext* ctx, const char* hookName, const char* name,
                                        const char* suffixes, const char* hint, char* buffer, int32_t size,
                                        int32_t* length, int32_t* firstLine, bool* untrusted) {
  // A cursor of -1 starts the walk of records at the first one of this name.
  int cursor = -1;
  NativeRef ref;
  while (FindNextNamedRecord(ctx, hookName, &cursor, &ref) != nullptr) {
    const auto hook = HandlerAs<SourceHook>(ref.record->handler);
    // A record's own user data is preferred; without it the context's is passed.
    void* userData = ref.record->userData != nullptr ? ref.record->userData : ctx->nativeUserData;
    const char* suffix = suffixes;
    // The do-while asks once with a null suffix when there is no list. With ".m\0" it asks with
    // ".m", then reaches the empty string and stops.
    do {
      const char* s = suffixes != nullptr ? suffix : nullptr;
      const StatusCode st = hook(ctx, name, s, hint, buffer, size, length, firstLine, untrusted, userData);
      // An error ends the walk just as a success does; only kFileNotFound goes on to the next
      // suffix or hook.
      if (st != kFileNotFound) return st;
      if (suffixes != nullptr) suffix += std::strlen(suffix) + 1;
    } while (suffixes != nullptr && *suffix != 0);
  }
  return kFileNotFound;
}

// Expands the include statements of text[0..*length) in place, depth deep.
[[nodiscard]] StatusCode ExpandIncludes(EngineContext* ctx, const char* name, int nameLength, const char* suffixes,
                                        bool library, const char* hint, int depth, bool convert, char* text,
                                        int32_t size, int32_t* length, bool* untrusted) {
  int p = 0;
  while (p < *length) {
    SkipBlanksAndComments(ctx, text, *length, &p, true, nullptr);
    if (p >= *length) break;
    const int start = p;
    const bool ifExists = MatchKeyword(text, *length, &p, "includeifexists");
    if (!ifExists && !MatchKeyword(text, *length, &p, "include")) {
      SkipStatement(text, *length, &p, nullptr);
      continue;
    }
    SkipBlanksInLine(text, *length, &p, nullptr);
    // An include name must be 1 to kMaxSourceName bytes long and start like a name. The syntax is
    // checked before the depth.
    const int n = NameLength(text, *length, p);
    if (n == 0 || n > kMaxSourceName || !IsNameStart(ByteAt(text, p)))
      return RaiseError(ctx, kIncludeSyntax, -1, 0, nameLength, name);
    // At depth 0 any include is an error, so included texts nest at most as deep as the depth
    // passed at the top.
    if (depth == 0) return RaiseError(ctx, kIncludeDepth, -1, 0, nameLength, name);
    char included[kMaxSourceName + 1];
    std::memcpy(included, text + p, n);
    included[n] = 0;
    p += n;
    SkipBlanksInLine(text, *length, &p, nullptr);
    // Nothing but the statement's end may follow the name. The line end or ';' below is taken into
    // the replaced span.
    if (!AtStatementEnd(text, *length, p)) return RaiseError(ctx, kIncludeSyntax, -1, 0, nameLength, name);
    if (p < *length) {
      if (IsLineEnd(ByteAt(text, p)))
        PassLineEnd(text, *length, &p, nullptr);
      else
        ++p;
    }
    // The statement is text[start..end), terminator included.
    const int end = p;

    // The included text is read behind the current one, then rotated into the
    // statement's place.
    int32_t added = 0;
    bool inner = false;
    // The included text is read into the free room right after the current text, with one level
    // less depth. That inner read expands its own includes there.
    StatusCode st = ReadSourceText(ctx, included, n, suffixes, library, hint, depth - 1, convert, text + *length,
                                   size - *length, &added, nullptr, &inner);
    // For includeifexists, a missing source becomes empty text; any other error still ends the
    // expansion.
    if (ifExists && (st == kSrcNotFound || st == kLibNotFound || st == kFileNotFound)) {
      st = kOk;
      added = 0;
    }
    if (st != kOk) return st;
    if (untrusted != nullptr) *untrusted = *untrusted || inner;  // an include can set it, never clear it
    // Example: start 2, end 6, *length 10, added 3. The rotate puts the 3 new bytes at 2..5 and
    // pushes the old bytes 2..10 to 5..13. The memmove copies the 4 bytes after the statement
    // (9..13) down to 5. The new length is 2 + 3 + 4 = 9.
    std::rotate(text + start, text + *length, text + *length + added);
    std::memmove(text + start + added, text + start + added + (end - start), *length - end);
    *length = start + added + (*length - end);
    // Scanning goes on at the start of the inserted text, or at what followed the statement when
    // nothing was added.
    p = start;
  }
  return kOk;
}

// The words of a library's use list, or null when it has none.
int16_t* UseList(EngineContext* ctx, int32_t library) {
  // Positions 0 and -1 both mean no list. LoadUsedLibraries uses -1 to mark a library as not yet
  // read.
  const int32_t position = StoreEntry(ctx, library)->position;
  return position > 0 ? ctx->codeBase + position : nullptr;
}

// A list is laid out as word 0, the header size and so the offset of the slots; word 1, the slot
// count; then the directory bytes. The slots are filled from the front, and unused ones hold -1.
int32_t UsedSlots(const int16_t* list) {
  const int16_t* slots = list + list[0];
  int32_t used = 0;
  while (used < list[1] && slots[used] != -1) ++used;
  return used;
}

// Reads the header of a function block after "function": an optional output
// list or output name and "=", then the name, optionally "class::name".
[[nodiscard]] StatusCode ParseFunctionBlockHeader(const char* t, int length, int p, const char** name,
                                                  int32_t* nameLength, const char** qualifier,
                                                  int32_t* qualifierLength) {
  // The lambdas share the local copy of p, so every step moves the same read position.
  auto blanks = [&] { SkipBlanksInLine(t, length, &p, nullptr); };
  // With required set, a missing name gives false. A name followed by "::" becomes the qualifier,
  // and the name after it is taken as the function's name, as in "cls::f".
  auto qualifiedName = [&](bool required) {
    blanks();
    int n = NameLength(t, length, p);
    if (n == 0 || !IsNameStart(ByteAt(t, p))) return !required;
    *name = t + p;
    *nameLength = n;
    p += n;
    if (p + 1 < length && t[p] == ':' && t[p + 1] == ':') {
      *qualifier = *name;
      *qualifierLength = n;
      p += 2;
      n = NameLength(t, length, p);
      if (n == 0 || !IsNameStart(ByteAt(t, p))) return false;
      *name = t + p;
      *nameLength = n;
      p += n;
    }
    return true;
  };
  *qualifier = nullptr;
  *qualifierLength = 0;
  *name = nullptr;
  *nameLength = 0;
  blanks();
  // An output list such as "[a, b] = f" is skipped up to its first ')' or ']' on the line. Then
  // '=' and a name must follow.
  if (p < length && (t[p] == '(' || t[p] == '[')) {
    while (p < length && t[p] != ')' && t[p] != ']' && !IsLineEnd(ByteAt(t, p))) ++p;
    if (p >= length || IsLineEnd(ByteAt(t, p))) return kBadFunHeader;
    ++p;
    blanks();
    if (p >= length || t[p] != '=') return kBadFunHeader;
    ++p;
    return qualifiedName(true) && *name != nullptr ? kOk : kBadFunHeader;
  }
  // The first name is either the function's name or, when '=' follows as in "y = f", a single
  // output that the next name replaces. Nothing after the name is checked.
  if (!qualifiedName(true) || *name == nullptr) return kBadFunHeader;
  blanks();
  if (p < length && t[p] == '=') {
    ++p;
    return qualifiedName(true) && *name != nullptr ? kOk : kBadFunHeader;
  }
  return kOk;
}

}  // namespace

StatusCode ReadSourceText(EngineContext* ctx, const char* name, int nameLength, const char* suffixes, bool library,
                          const char* hint, int includeDepth, bool convert, char* buffer, int32_t size, int32_t* length,
                          int32_t* firstLine, bool* untrusted) {
  if (untrusted) *untrusted = false;
  char copy[kMaxSourceName + 1];
  // A negative length counts as 0 and a longer one is cut to kMaxSourceName bytes. The copy is
  // zero-ended for the hooks.
  const int n = std::min(std::max(nameLength, 0), kMaxSourceName);
  std::memcpy(copy, name, n);
  copy[n] = 0;
  int32_t delivered = 0;
  bool scheme = false;
  StatusCode st = AskSourceHooks(ctx, library ? "+readlib" : "+readfn", copy, suffixes, hint, buffer, size, &delivered,
                                 firstLine, &scheme);
  // The flag reports what the hook said about this text alone; included texts may set it later.
  if (untrusted) *untrusted = scheme;
  if (st == kFileNotFound) return RaiseNotFound(ctx, library, copy, n);
  // A null buffer only asks whether some hook knows the name, and its answer is returned as is;
  // ProcessUseStatements probes this way.
  if (st != kOk || buffer == nullptr) return st;
  // An empty text counts as missing. The not-found error is raised, moved to the last error, and
  // its code returned.
  if (delivered < 1) {
    st = RaiseNotFound(ctx, library, copy, n);
    MoveErrorToLastError(ctx);
    return st;
  }
  // When includes are expanded, the text is made to end with a line end so that its last line ends
  // like the others. If there is no room for that byte, kDataStackFull is returned.
  if (includeDepth >= 0 && !IsLineEnd(ByteAt(buffer, delivered - 1))) {
    if (delivered + 1 > size) return kDataStackFull;
    buffer[delivered++] = '\n';
  }
  // Leading bytes the charset hook names are dropped; a count above the text's length is ignored.
  if (ctx->charsetBom != nullptr) {
    const int skip = ctx->charsetBom(buffer, delivered);
    if (skip > 0 && skip <= delivered) {
      std::memmove(buffer, buffer + skip, delivered - skip);
      delivered -= skip;
    }
  }
  // Only the first registered conversion hook runs, and it may change the length within the
  // buffer's size.
  if (convert) {
    int cursor = -1;
    NativeRef ref;
    if (FindNextNamedRecord(ctx, "+convertcharset", &cursor, &ref) != nullptr) {
      void* userData = ref.record->userData != nullptr ? ref.record->userData : ctx->nativeUserData;
      st = HandlerAs<ConvertCharsetHook>(ref.record->handler)(ctx, buffer, size, &delivered, userData);
      if (st != kOk) return st;
    }
  }
  *length = delivered;
  // A negative depth returns the text as read, with include statements left in place.
  if (includeDepth < 0) return kOk;
  st = ExpandIncludes(ctx, copy, n, suffixes, library, hint, includeDepth, convert, buffer, size, length, untrusted);
  return st;
}

StatusCode ScanLibrarySource(EngineContext* ctx, const char* text, int32_t length, int32_t* position, int32_t* line,
                             const char** name, int32_t* nameLength, const char** qualifier, int32_t* qualifierLength,
                             bool* isPrivate, bool headerRequired, bool quiet) {
  // A position of -1 starts at the text's beginning. Otherwise the position is on the keyword of
  // the block returned last, and that line is skipped so the block is not returned again.
  int32_t lineCount = line ? *line : 1;
  int p = *position;
  bool inside = false;
  if (p >= 0) {
    int q = p;
    if (MatchKeyword(text, length, &q, "function")) {
      // Lines inside a function's body are not held to the header rule below.
      inside = true;
      SkipRestOfLine(text, length, &p, &lineCount);
    } else if (MatchKeyword(text, length, &q, "define")) {
      SkipRestOfLine(text, length, &p, &lineCount);
    }
  } else {
    p = 0;
  }
  // kEof is returned when the text holds no more blocks.
  StatusCode st = kEof;
  int32_t blockLine = lineCount;
  while (true) {
    SkipBlanksAndComments(ctx, text, length, &p, false, &lineCount);
    if (p >= length) break;
    *position = p;
    blockLine = lineCount;
    if (line) *line = lineCount;
    int q = p;
    if (MatchKeyword(text, length, &q, "function")) {
      st = ParseFunctionBlockHeader(text, length, q, name, nameLength, qualifier, qualifierLength);
      break;
    }
    if (MatchKeyword(text, length, &q, "define")) {
      *qualifier = nullptr;
      *qualifierLength = 0;
      SkipBlanksInLine(text, length, &q, nullptr);
      const int n = NameLength(text, length, q);
      // On failure the name fields still point at the bad text, with length 0 when there is no
      // name.
      st = n > 0 && IsNameStart(ByteAt(text, q)) ? kOk : kBadDefinition;
      *name = text + q;
      *nameLength = n;
      break;
    }
    if (MatchKeyword(text, length, &q, "include") || MatchKeyword(text, length, &q, "includeifexists")) {
      st = kIncludeNotPermitted;
      break;
    }
    // "private" and "public" set the privacy of the blocks that follow, and like "endfunction"
    // they end the current body.
    const bool privateWord = MatchKeyword(text, length, &q, "private");
    const bool publicWord = !privateWord && MatchKeyword(text, length, &q, "public");
    if (privateWord || publicWord) {
      if (isPrivate) *isPrivate = privateWord;
      inside = false;
    } else if (MatchKeyword(text, length, &q, "endfunction")) {
      inside = false;
    } else if (!inside && headerRequired && !MatchKeyword(text, length, &q, "use") &&
               !MatchKeyword(text, length, &q, "useifexists")) {
      st = kExpectedFunHeader;
      break;
    }
    // The whole rest of the line is skipped, so a statement after ';' on the same line is not
    // examined.
    SkipRestOfLine(text, length, &p, &lineCount);
  }
  // The error is stored with the line of the statement that raised it, unless quiet is set.
  if (st != kOk && st != kEof && !quiet) {
    // Without heap room the code's own message stands in for the stored text.
    (void)StoreLastErrorMessage(ctx, st, nullptr, -1, false, nullptr);
    ctx->errorPosition = blockLine;
  }
  return st;
}

StatusCode GrowUseList(EngineContext* ctx, int32_t library, const char* directory) {
  const StoreChange change(ctx);
  int16_t* old = UseList(ctx, library);
  const int32_t oldCount = old ? old[1] : 0;
  const int32_t count = oldCount == 0               ? kUseListGrowth
                        : oldCount < kUseListGrowth ? oldCount + kUseListGrowth
                                                    : oldCount * 2;
  FunctionStoreEntry* e = StoreEntry(ctx, library);
  // A list that ends right at the code top grows in place: the new slots get -1, the count is
  // raised and the top moves up.
  if (old != nullptr && e->position + old[0] + oldCount == ctx->codeTop) {
    if (!HasRoomIn(ctx, count - oldCount, FreeCodeWords(ctx))) return kCodeOverflow;
    std::fill(old + old[0] + oldCount, old + old[0] + count, int16_t{-1});
    old[1] = static_cast<int16_t>(count);
    ctx->codeTop += count - oldCount;
    return kOk;
  }
  // The directory part of the path, up to and including its last separator.
  const char* dir = directory;
  int dirBytes = 0;
  if (dir != nullptr) {
    const int n = static_cast<int>(std::strlen(dir));
    dirBytes = n;
    while (dirBytes > 0 && dir[dirBytes - 1] != '/' && dir[dirBytes - 1] != '\\') --dirBytes;
    if (dirBytes == 0) dirBytes = n;
  } else if (old != nullptr) {
    dir = reinterpret_cast<const char*>(old + 2);
    // Without a new path the old list's directory moves along, read no further than its header
    // words.
    dirBytes = static_cast<int>(strnlen(dir, 2 * (old[0] - 2)));
  }
  // Two words for the header and count, plus room for the directory with at least one zero byte
  // after it. 6 bytes get 4 words (8 bytes), and 7 bytes get 4 words as well.
  const int32_t header = 3 + dirBytes / 2;
  // Both the header size and the count are kept in int16 words, so the list must fit that range.
  if (header + count > INT16_MAX || !HasRoomIn(ctx, header + count, FreeCodeWords(ctx))) return kCodeOverflow;
  int16_t* list = ctx->codeBase + ctx->codeTop;
  std::fill(list, list + header + count, int16_t{-1});
  list[0] = static_cast<int16_t>(header);
  list[1] = static_cast<int16_t>(count);
  std::memset(list + 2, 0, 2 * (header - 2));
  if (dirBytes > 0) std::memcpy(list + 2, dir, dirBytes);
  // The used slots keep their order in the new list; the entry then points at the list at the old
  // code top.
  if (old != nullptr) std::copy(old + old[0], old + old[0] + oldCount, list + header);
  e->position = ctx->codeTop;
  ctx->codeTop += header + count;
  return kOk;
}

bool IsLibraryInUseList(EngineContext* ctx, int32_t library, int32_t other) {
  const int16_t* list = UseList(ctx, library);
  if (list == nullptr) return false;
  const int16_t* slots = list + list[0];
  for (int32_t k = 0; k < list[1]; ++k)
    if (slots[k] == other) return true;
  return false;
}

const char* LibraryDirectoryHint(EngineContext* ctx, int32_t library) {
  const int16_t* list = UseList(ctx, library);
  // The directory read here ends with the zero byte that GrowUseList always leaves after it.
  return list != nullptr && list[2] != 0 ? reinterpret_cast<const char*>(list + 2) : nullptr;
}

namespace {

// Puts X last among the used slots of L's list, growing the list when full.
[[nodiscard]] StatusCode UseLibrary(EngineContext* ctx, int32_t library, int32_t used, const char* hint) {
  // A library's first use makes its list, with the directory taken from the hint.
  int16_t* list = UseList(ctx, library);
  if (list == nullptr) {
    if (StatusCode st = GrowUseList(ctx, library, hint); st != kOk) return st;
    list = UseList(ctx, library);
  }
  int32_t count = UsedSlots(list);
  int16_t* slots = list + list[0];
  // A library already in the list moves to the end of the used slots and the others keep their
  // order, so [3, 5, 7] using 5 becomes [3, 7, 5].
  for (int32_t k = 0; k < count; ++k) {
    if (slots[k] != used) continue;
    std::copy(slots + k + 1, slots + count, slots + k);
    slots[count - 1] = static_cast<int16_t>(used);
    return kOk;
  }
  if (count == list[1]) {
    if (StatusCode st = GrowUseList(ctx, library, nullptr); st != kOk) return st;
    list = UseList(ctx, library);
    slots = list + list[0];
    // Growing that still leaves no free slot gives kIllegal.
    if (count == list[1]) return kIllegal;
  }
  slots[count] = static_cast<int16_t>(used);
  return kOk;
}

// A "use" from the command line makes the library's functions compile again
// from their current source; with reread its source is read again too.
[[nodiscard]] StatusCode RefreshLibrary(EngineContext* ctx, int32_t library, bool reread) {
  const StoreChange change(ctx);
  for (int32_t i = 0; i < ctx->entriesInUse; ++i) {
    const FunctionStoreEntry* e = StoreEntry(ctx, i);
    // Only function entries, those with a negative kind, whose name carries this library's index
    // in its low bits are refreshed.
    if (e->kind >= 0 || (static_cast<uint32_t>(e->name) & kLibraryIndexMask) != static_cast<uint32_t>(library))
      continue;
    if (e->position > 0)
      if (StatusCode st = DiscardFunctionCode(ctx, i); st != kOk) return st;
  }
  // A position of -1 marks the library as unread, so LoadUsedLibraries reads its text again.
  if (reread) StoreEntry(ctx, library)->position = -1;
  return kOk;
}

}  // namespace

StatusCode ProcessUseStatements(EngineContext* ctx, int32_t library, const char* text, int32_t length, const char* hint,
                                int32_t firstLine, bool commandLine, bool reread) {
  const StoreChange change(ctx);
  int32_t line = firstLine;
  int p = 0;
  while (p < length) {
    SkipBlanksAndComments(ctx, text, length, &p, true, &line);
    if (p >= length) break;
    const bool ifExists = MatchKeyword(text, length, &p, "useifexists");
    if (!ifExists && !MatchKeyword(text, length, &p, "use")) {
      SkipStatement(text, length, &p, &line);
      continue;
    }
    const int32_t statementLine = line;
    while (true) {
      SkipBlanksInLine(text, length, &p, nullptr);
      const int n = NameLength(text, length, p);
      if (n == 0 || !IsNameStart(ByteAt(text, p))) {
        // Without heap room the code's own message stands in for the stored text.
        (void)StoreLastErrorMessage(ctx, kBadLibName, nullptr, -1, false, nullptr);
        ctx->errorPosition = statementLine;
        return kBadLibName;
      }
      const char* name = text + p;
      p += n;
      bool present = true;
      // The probe reads nothing and expands no includes. Only kLibNotFound counts as absent; any
      // other answer lets the use go ahead.
      if (ifExists) {
        const StatusCode st = ReadSourceText(ctx, name, n, ctx->librarySuffix, true, hint, -1, false, nullptr, 0,
                                             nullptr, nullptr, nullptr);
        present = st != kLibNotFound;
      }
      if (present) {
        int32_t used = 0;
        if (StatusCode st = DeclareLibrary(ctx, name, n, false, &used); st != kOk) return st;
        if (StatusCode st = UseLibrary(ctx, library, used, hint); st != kOk) return st;
        // From the command line, libraries whose names begin with "_cli" are used but not
        // refreshed.
        if (commandLine && !(n >= 4 && std::strncmp(name, "_cli", 4) == 0))
          if (StatusCode st = RefreshLibrary(ctx, used, reread); st != kOk) return st;
      }
      SkipBlanksInLine(text, length, &p, nullptr);
      // A comma continues the list of names, but a comma at the statement's end gives kBadLibName.
      if (p < length && text[p] == ',') {
        ++p;
        SkipBlanksInLine(text, length, &p, nullptr);
        if (AtStatementEnd(text, length, p)) {
          // Without heap room the code's own message stands in for the stored text.
          (void)StoreLastErrorMessage(ctx, kBadLibName, nullptr, -1, false, nullptr);
          ctx->errorPosition = statementLine;
          return kBadLibName;
        }
        continue;
      }
      break;  // the statement's end, or anything else, ends the list
    }
  }
  FunctionStoreEntry* e = StoreEntry(ctx, library);
  // A library still marked unread becomes read without a list, so the search for unread libraries
  // passes over it.
  if (e->position == -1) e->position = 0;
  return kOk;
}

StatusCode LoadUsedLibraries(EngineContext* ctx, int32_t library, const char* text, int32_t length, const char* hint,
                             int32_t firstLine, bool commandLine, bool headerRequired) {
  const StoreChange change(ctx);
  ctx->errorPosition = 0;
  ctx->errorFunction = -1;
  int32_t current = library;
  bool sandboxed = false;
  int32_t moveFrom = 0;
  StatusCode lastReadError = kOk;
  // On any failure the library being read is marked read, so a later call does not pick it again.
  auto fail = [&](StatusCode st) {
    FunctionStoreEntry* e = StoreEntry(ctx, current);
    if (e->position < 0) e->position = 0;
    return st;
  };
  if (StatusCode st = ProcessUseStatements(ctx, library, text, length, hint, firstLine, commandLine, true); st != kOk)
    return fail(st);
  while (true) {
    // Declare the blocks of the current text; they compile on first use.
    int32_t position = -1, line = firstLine;
    bool isPrivate = false;
    while (true) {
      const char* name = nullptr;
      const char* qualifier = nullptr;
      int32_t nameLength = 0, qualifierLength = 0;
      StatusCode st = ScanLibrarySource(ctx, text, length, &position, &line, &name, &nameLength, &qualifier,
                                        &qualifierLength, &isPrivate, headerRequired, false);
      if (st == kEof) break;
      if (st != kOk) return fail(st);
      int32_t entry = 0;
      st = DeclareFunction(ctx, name, nameLength, qualifier, qualifierLength, current, isPrivate, sandboxed, moveFrom,
                           &entry);
      if (st != kOk) return fail(st);
      FunctionStoreEntry* e = StoreEntry(ctx, entry);
      // A function declared only now is marked as having no code yet.
      if (e->position == -1) e->position = 0;
    }

    // The next library named but not yet read.
    int32_t next = -1;
    for (int32_t i = 0; i < ctx->entriesInUse && next < 0; ++i) {
      const FunctionStoreEntry* e = StoreEntry(ctx, i);
      // Entry 0 is never read as a library.
      if (e->kind == kEntryLibrary && e->position == -1 && i != 0) next = i;
    }
    // When every library named has been read, the last read failure is returned, or kOk if there
    // was none.
    if (next < 0) return lastReadError;
    const char* libraryName = nullptr;
    int libraryNameLength = 0;
    GetFunctionNameByIndex(ctx, next, &libraryName, &libraryNameLength);
    Cell* free = nullptr;
    int64_t freeBytes = 0;
    (void)GetFreeDataSpace(ctx, &freeBytes, &free);
    // The text is read into the free data room, which is used as scratch space and not allocated.
    char* buffer = reinterpret_cast<char*>(free);
    int32_t read = 0, readFirstLine = 1;
    bool untrusted = false;
    const StatusCode st = ReadSourceText(
        ctx, libraryName, libraryNameLength, ctx->librarySuffix, true, hint, kLibraryIncludeDepth, true, buffer,
        static_cast<int32_t>(std::min<int64_t>(freeBytes, INT32_MAX)), &read, &readFirstLine, &untrusted);
    // A text larger than the free room stays unread: the command, repeated
    // in a grown block, reads it then. Marked read, its functions would stay
    // undeclared for good.
    if (RegionOfStatus(st) == EngineRegion::kDataStack) return st;
    if (st != kOk) {
      lastReadError = st;
      // A library that fails to read is marked read with its error kept, and the walk goes on.
      StoreEntry(ctx, next)->position = 0;
      continue;
    }
    current = next;
    text = buffer;
    length = read;
    firstLine = readFirstLine;
    sandboxed = untrusted;
    // Functions of a library that the starting library names itself are declared with that library
    // as moveFrom; all others get 0.
    moveFrom = IsLibraryInUseList(ctx, library, next) ? library : 0;
    if (StatusCode use = ProcessUseStatements(ctx, current, text, length, hint, firstLine, commandLine, false);
        use != kOk)
      return fail(use);
  }
}

StatusCode GetFunctionLibraryName(EngineContext* ctx, int32_t entry, const char** name, int* length) {
  if (entry < 0 || entry >= ctx->entriesInUse) return kSrcNotFound;
  const FunctionStoreEntry* e = StoreEntry(ctx, entry);
  const int32_t library = static_cast<int32_t>(static_cast<uint32_t>(e->name) & kLibraryIndexMask);
  // Library index 0 means the function belongs to no library.
  if (e->kind >= 0 || library == 0) return kSrcNotFound;
  GetFunctionNameByIndex(ctx, library, name, length);
  return kOk;
}

StatusCode GetFunctionSource(EngineContext* ctx, int32_t entry, char* buffer, int32_t size, int32_t* length,
                             int32_t* firstLine) {
  if (entry < 0 || entry >= ctx->entriesInUse) return kUndefFunOrVar;
  if (firstLine) *firstLine = 1;
  const FunctionStoreEntry* e = StoreEntry(ctx, entry);
  const char* name = nullptr;
  int nameLength = 0;
  GetFunctionNameByIndex(ctx, entry, &name, &nameLength);
  const char* libraryName = nullptr;
  int libraryNameLength = 0;
  // A function outside any library is read from its own source with the ".m" suffix, and its
  // includes are left unexpanded.
  if (GetFunctionLibraryName(ctx, entry, &libraryName, &libraryNameLength) != kOk)
    return ReadSourceText(ctx, name, nameLength, kFunctionSourceSuffixes, false, nullptr, -1, false, buffer, size,
                          length, firstLine, nullptr);

  const int32_t library = static_cast<int32_t>(static_cast<uint32_t>(e->name) & kLibraryIndexMask);
  const char* hint = LibraryDirectoryHint(ctx, library);
  int32_t textFirstLine = 1;
  StatusCode st = ReadSourceText(ctx, libraryName, libraryNameLength, ctx->librarySuffix, true, hint,
                                 kLibraryIncludeDepth, true, buffer, size, length, &textFirstLine, nullptr);
  if (st != kOk) return st;
  const char* qualifier = e->qualifier != 0 ? SymbolText(ctx, e->qualifier) : nullptr;
  const int qualifierLength = e->qualifier != 0 ? SymbolLength(ctx, e->qualifier) : 0;
  int32_t position = -1, line = 1;
  bool isPrivate = false;
  // Blocks are matched by name and by qualifier alike, so "cls::f" and a plain "f" stay apart.
  while (true) {
    const char* blockName = nullptr;
    const char* blockQualifier = nullptr;
    int32_t blockNameLength = 0, blockQualifierLength = 0;
    st = ScanLibrarySource(ctx, buffer, *length, &position, &line, &blockName, &blockNameLength, &blockQualifier,
                           &blockQualifierLength, &isPrivate, true, false);
    if (st == kEof) return kSrcNotFound;
    if (st != kOk) return st;
    if (blockNameLength != nameLength || std::memcmp(blockName, name, nameLength) != 0) continue;
    if (blockQualifierLength != qualifierLength ||
        (qualifierLength > 0 && std::memcmp(blockQualifier, qualifier, qualifierLength) != 0))
      continue;
    std::memmove(buffer, buffer + position, *length - position);
    *length -= position;
    if (firstLine) *firstLine = line + textFirstLine - 1;
    return kOk;
  }
}
