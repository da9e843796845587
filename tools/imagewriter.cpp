// The engine state image writer: the engine writes the image through a
// scratch copy of the block that this side allocates.
#include "tools/imagewriter.h"

namespace {

void AppendChunk(const void* bytes, int64_t count, void* data) {
  auto* out = static_cast<std::vector<uint8_t>*>(data);
  const auto* p = static_cast<const uint8_t*>(bytes);
  out->insert(out->end(), p, p + count);
}

}  // namespace

void SaveEngineState(EngineContext* ctx, StateChunkSink sink, void* data) {
  std::vector<uint64_t> scratch(static_cast<size_t>(EngineStateScratchBytes(ctx) / 8));
  WriteEngineState(ctx, scratch.data(), sink, data);
}

void SaveEngineState(EngineContext* ctx, std::vector<uint8_t>* image) { SaveEngineState(ctx, &AppendChunk, image); }
