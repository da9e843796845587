// The code-item builder of tools/codeitems.h.
#include "tools/codeitems.h"

#include "runtime/runtimehost.h"

int32_t CodeItemBuilder::Constant(int32_t c) { return ConstantInputId(c); }

// Bytes into words, little-endian, the last word NUL-filled.
void CodeItemBuilder::PackBytes(std::vector<int32_t>* payload, const std::string& bytes, size_t words) {
  // Zeroing the new words first lets each byte be ORed in at shift 8 × (i mod 4). For example,
  // "abcde" in 2 words puts "abcd" in the first word and 'e' in the low byte of the second, with
  // the rest 0. Callers must pass at least ceil(size / 4) words, because bytes are written only
  // inside the resized span.
  const size_t at = payload->size();
  payload->resize(at + words, 0);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]));
    (*payload)[at + i / 4] =
        static_cast<int32_t>(static_cast<uint32_t>((*payload)[at + i / 4]) | byte << (8 * (i % 4)));
  }
}

void CodeItemBuilder::AppendText(std::vector<int32_t>* payload, const std::string& bytes) {
  // The byte count goes first, then ceil(n / 4) words. For example, 5 bytes take 2 words and an
  // empty text takes none.
  payload->push_back(static_cast<int32_t>(bytes.size()));
  PackBytes(payload, bytes, (bytes.size() + 3) / 4);
}

// A name fills b / 4 + 1 words, so at least one NUL always follows it.
void CodeItemBuilder::AppendName(std::vector<int32_t>* payload, const std::string& bytes) {
  // A 4-byte name takes 2 words, the second all NUL, where AppendText would take just 1.
  payload->push_back(static_cast<int32_t>(bytes.size()));
  PackBytes(payload, bytes, bytes.size() / 4 + 1);
}

void CodeItemBuilder::AppendHandler(std::vector<int32_t>* payload, const HandlerPayload& h) {
  // The counts are written inputs first, but the ids are written outputs first. The reader must
  // follow this order.
  payload->push_back(h.function);
  payload->push_back(static_cast<int32_t>(h.inputs.size()));
  payload->push_back(static_cast<int32_t>(h.outputs.size()));
  payload->insert(payload->end(), h.outputs.begin(), h.outputs.end());
  payload->insert(payload->end(), h.inputs.begin(), h.inputs.end());
}

int32_t CodeItemBuilder::Item(int32_t kind, const std::vector<int32_t>& payload) {
  // The returned position is where the kind word lands. The length word counts the kind and length
  // words too, so a 3-word payload gives a length of 5.
  const auto at = static_cast<int32_t>(words_.size());
  words_.push_back(kind);
  words_.push_back(static_cast<int32_t>(payload.size() + 2));
  words_.insert(words_.end(), payload.begin(), payload.end());
  return at;
}

int32_t CodeItemBuilder::LibrarySource(int32_t firstLine, const std::string& text) {
  // {byte offset; byte count; reported word; reserved}, then the bytes.
  std::vector<int32_t> payload = {0, static_cast<int32_t>(text.size()), firstLine, 0};
  PackBytes(&payload, text, (text.size() + 3) / 4);
  return Item(kItemLibrarySource, payload);
}

// Head also becomes the base for FromHead. Each later Head call moves that base to itself.
int32_t CodeItemBuilder::Head(int32_t instance, int32_t library, const std::string& name) {
  std::vector<int32_t> payload = {instance, library};
  PackBytes(&payload, name, name.size() / 4 + 1);
  head_ = Item(kItemHead, payload);
  return head_;
}

int32_t CodeItemBuilder::Text(int32_t kind, const std::string& utf8) {
  std::vector<int32_t> payload;
  AppendText(&payload, utf8);
  return Item(kind, payload);
}

int32_t CodeItemBuilder::Handler(int32_t kind, const HandlerPayload& h) {
  std::vector<int32_t> payload;
  AppendHandler(&payload, h);
  return Item(kind, payload);
}

int32_t CodeItemBuilder::MouseHandler(int32_t kind, int32_t element, const HandlerPayload& h) {
  // The element id leads the payload, ahead of the handler words.
  std::vector<int32_t> payload = {element};
  AppendHandler(&payload, h);
  return Item(kind, payload);
}

int32_t CodeItemBuilder::Named(int32_t kind, const std::string& name, const HandlerPayload& h) {
  std::vector<int32_t> payload;
  AppendName(&payload, name);
  AppendHandler(&payload, h);
  return Item(kind, payload);
}

int32_t CodeItemBuilder::PasteAs(const std::string& label, const HandlerPayload& h, int32_t source, int32_t link) {
  // The two link words lead the payload, then the label's name words, then the handler.
  std::vector<int32_t> payload = {source, link};
  AppendName(&payload, label);
  AppendHandler(&payload, h);
  return Item(kItemPasteAs, payload);
}

int32_t CodeItemBuilder::SectionBegin(int32_t markerOffset) { return Item(kItemSectionBegin, {markerOffset}); }

int32_t CodeItemBuilder::EmbeddedData(const std::string& name, const std::string& bytes) {
  std::vector<int32_t> payload;
  AppendName(&payload, name);
  AppendText(&payload, bytes);
  return Item(kItemEmbeddedData, payload);
}

int32_t CodeItemBuilder::Key(const std::string& utf8, const HandlerPayload& h) {
  // The full byte length is stored, but only the first 4 bytes are packed, into a single word. An
  // empty key gives a length of 0 and a zero word.
  std::vector<int32_t> payload = {static_cast<int32_t>(utf8.size())};
  PackBytes(&payload, utf8.substr(0, 4), 1);
  AppendHandler(&payload, h);
  return Item(kItemKey, payload);
}

int32_t CodeItemBuilder::AfterDisplay(const std::vector<int32_t>& variables, const HandlerPayload& h) {
  // The count comes first, then the variable ids. A count of 0 marks a handler that always runs.
  std::vector<int32_t> payload = {static_cast<int32_t>(variables.size())};
  payload.insert(payload.end(), variables.begin(), variables.end());
  AppendHandler(&payload, h);
  return Item(kItemAfterDisplay, payload);
}
