// The name table: ids of variables and functions with names of up to 28
// bytes, in rows of 32 bytes behind a two-word header.
#include <algorithm>
#include <bit>
#include <cstring>

#include "runtime/runtime.h"
#include "runtime/variablestore.h"

// ReadInt and WriteInt copy words in host byte order, so this check keeps the stored bytes
// little-endian.
static_assert(std::endian::native == std::endian::little, "the table is a little-endian stored format");

namespace {

constexpr int kHeaderBytes = 8;
constexpr int kRowBytes = 32;

uint8_t* Bytes(NameTable* t) { return reinterpret_cast<uint8_t*>(t); }
const uint8_t* Bytes(const NameTable* t) { return reinterpret_cast<const uint8_t*>(t); }

int32_t ReadInt(const uint8_t* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
void WriteInt(uint8_t* p, int32_t w) { std::memcpy(p, &w, 4); }

int32_t Capacity(const uint8_t* b) { return ReadInt(b); }
int32_t RowsUsed(const uint8_t* b) { return ReadInt(b + 4); }
// A row holds its id in 4 bytes and then kNameBytes name bytes; the 64-bit product keeps a large
// row index from overflowing int.
const uint8_t* Row(const uint8_t* b, int32_t r) { return b + kHeaderBytes + int64_t{kRowBytes} * r; }
uint8_t* Row(uint8_t* b, int32_t r) { return b + kHeaderBytes + int64_t{kRowBytes} * r; }

// The region of size bytes holds (size - 40) / 32 + 1 rows: the header and the
// last row share the 40 bytes.
int32_t CapacityFor(int64_t size) { return static_cast<int32_t>((size - 40) / kRowBytes + 1); }

// A name that fills every name byte has no terminating NUL, so the length falls back to
// kNameBytes.
int StoredNameLength(const uint8_t* row) {
  const void* nul = std::memchr(row + 4, 0, kNameBytes);
  return nul ? static_cast<int>(static_cast<const uint8_t*>(nul) - (row + 4)) : kNameBytes;
}

}  // namespace

StatusCode InitNameTable(NameTable** table, void* region, int64_t size) {
  *table = nullptr;
  if (size < kNameTableMinBytes) return kTooSmallNameBuf;
  auto* b = static_cast<uint8_t*>(region);
  // CapacityFor(104) = (104 - 40) / 32 + 1 = 3, and 8 + 3 * 32 = 104, so the rows fill the region
  // exactly.
  WriteInt(b, CapacityFor(size));
  WriteInt(b + 4, 0);
  *table = static_cast<NameTable*>(region);
  return kOk;
}

StatusCode SetNameTableSize(NameTable* table, int64_t size) {
  uint8_t* b = Bytes(table);
  // Shrinking is allowed only while the rows already in use still fit.
  if (size < kNameTableMinBytes || CapacityFor(size) < RowsUsed(b)) return kTooSmallNameBuf;
  WriteInt(b, CapacityFor(size));
  return kOk;
}

StatusCode MoveNameTable(NameTable* table, void* to, int64_t size) {
  const uint8_t* b = Bytes(table);
  // The size check comes before the copy, so a refused move leaves both regions untouched.
  if (size < kNameTableMinBytes || CapacityFor(size) < RowsUsed(b)) return kTooSmallNameBuf;
  // Rows beyond those in use are written before they are read.
  if (to != table) std::memmove(to, b, kHeaderBytes + size_t{kRowBytes} * static_cast<size_t>(RowsUsed(b)));
  // The copied header still holds the old capacity, so it is rewritten for the new size at the
  // destination.
  return SetNameTableSize(static_cast<NameTable*>(to), size);
}

int64_t NameTableBytesInUse(const NameTable* table) {
  // For example, 2 rows in use give 8 + 2 * 32 = 72 bytes.
  return kHeaderBytes + int64_t{kRowBytes} * RowsUsed(Bytes(table));
}

StatusCode AddName(NameTable* table, int32_t id, const char* name, int length) {
  uint8_t* b = Bytes(table);
  const int32_t used = RowsUsed(b);
  if (used >= Capacity(b)) return kNoMoreNameSlot;
  if (id < kMinNameId || id > kMaxNameId) return kVarDuplicate;
  // Only the first 28 bytes are kept, so two names equal that far are one name.
  int n = 0;
  // A length of zero or less reads up to the first NUL, capped at kNameBytes bytes.
  const int limit = length > 0 ? std::min(length, kNameBytes) : kNameBytes;
  while (n < limit && name[n] != '\0') ++n;
  for (int32_t r = 0; r < used; ++r) {
    const uint8_t* row = Row(b, r);
    if (ReadInt(row) == id) return kVarDuplicate;
    // The comparison uses only the truncated length n, matching how the name is stored.
    if (StoredNameLength(row) == n && std::memcmp(row + 4, name, n) == 0) return kVarDuplicate;
  }
  uint8_t* row = Row(b, used);
  WriteInt(row, id);
  // Zeroing the row first leaves a NUL after any short name, which StoredNameLength relies on.
  std::memset(row + 4, 0, kNameBytes);
  std::memcpy(row + 4, name, n);
  // The count grows only after the row is complete, so a refused add leaves no partial row.
  WriteInt(b + 4, used + 1);
  return kOk;
}

StatusCode GetNameById(const NameTable* table, int32_t id, const char** name, int* length) {
  const uint8_t* b = Bytes(table);
  for (int32_t r = 0; r < RowsUsed(b); ++r) {
    const uint8_t* row = Row(b, r);
    if (ReadInt(row) != id) continue;
    *name = reinterpret_cast<const char*>(row + 4);
    *length = StoredNameLength(row);
    return kOk;
  }
  *name = nullptr;
  *length = 0;
  return kVarNotInSet;
}

StatusCode CheckNameTable(const NameTable* table, int64_t size) {
  const uint8_t* b = Bytes(table);
  // The stored capacity must equal the one derived from size.
  if (size < kNameTableMinBytes || Capacity(b) != CapacityFor(size)) return kInitError;
  const int32_t used = RowsUsed(b);
  if (used < 0 || used > Capacity(b)) return kInitError;
  for (int32_t r = 0; r < used; ++r) {
    const int32_t id = ReadInt(Row(b, r));
    if (id < kMinNameId || id > kMaxNameId) return kInitError;
  }
  return kOk;
}
