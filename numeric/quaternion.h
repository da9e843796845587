// Quaternion arrays as native objects: the payload layout and the helpers the
// "!quaternion" natives share. Every call here works on the class of the
// native that is running, so it is good only inside a quaternion native.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/nativeface.h"

namespace numeric {

// The payload starts with this header, then ndims int32 dimensions, zero words
// up to `offset` cells, then the planes w, x, y, z of numel doubles each.
// Saved images hold payloads byte for byte, so the layout is fixed.
struct QuaternionArray {
  int32_t ndims;
  int32_t numel;
  int32_t offset;  // cells from the payload's start to the w plane
  int32_t dims[1];
};
static_assert(offsetof(QuaternionArray, ndims) == 0);
static_assert(offsetof(QuaternionArray, numel) == 4);
static_assert(offsetof(QuaternionArray, offset) == 8);
static_assert(offsetof(QuaternionArray, dims) == 12);

// Cells before the planes for ndims dimensions: the header and dims rounded
// up to whole cells (4 ndims + 12 bytes, so (4 ndims + 16) / 8 cells).
constexpr int32_t QuaternionDataOffset(int ndims) { return (4 * ndims + 16) / 8; }
static_assert(QuaternionDataOffset(2) * 8 >= 12 + 4 * 2);
static_assert(QuaternionDataOffset(3) * 8 >= 12 + 4 * 3);
static_assert(QuaternionDataOffset(32) * 8 >= 12 + 4 * 32);

// Pushes a new quaternion array (dims null: 1 x 1; trailing dimensions of 1
// beyond the second dropped) and hands out its four planes, not yet written.
[[nodiscard]] StatusCode AllocateQuaternionArray(EngineContext* ctx, int ndims, const int32_t* dims, double** w,
                                                 double** x, double** y, double** z);

// The quaternion at position: kWrongTypeInternal when it is no quaternion of the running
// library. dims needs kMaxDims entries; any output may be null.
[[nodiscard]] StatusCode GetQuaternionArg(EngineContext* ctx, int position, int* ndims, int32_t* dims, int64_t* numel,
                                          double** w, double** x, double** y, double** z);

// Replaces the value on top by its four components w, x, y, z as double
// arrays of its dims (z on top); a real double array gives itself, its
// imaginary part dropped, and three zero arrays. kWrongTypeInternal for any other value.
[[nodiscard]] StatusCode SplitQuaternion(EngineContext* ctx);

}  // namespace numeric
