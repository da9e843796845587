// Builds the code words of the code-words region item by item, in the form the runtime's
// item walks read: {kind; length; payload} as i32 words, texts as {byte
// length; bytes filling whole words}. korvatil-attach and rvo-figure write
// their images with it; tests build items of every kind with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CodeItemBuilder {
 public:
  // A handler payload: the function's name-table id (negative: no call), the
  // ids of its inputs and outputs.
  struct HandlerPayload {
    int32_t function = -1;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
  };
  // The input id standing for the integer constant c.
  static int32_t Constant(int32_t c);

  // Each returns the item's position in words.
  int32_t Head(int32_t instance, int32_t library, const std::string& name);
  int32_t Text(int32_t kind, const std::string& utf8);  // T payload: texts, markers, figures, plain code
  int32_t Handler(int32_t kind, const HandlerPayload& h);
  int32_t MouseHandler(int32_t kind, int32_t element, const HandlerPayload& h);
  int32_t Named(int32_t kind, const std::string& name, const HandlerPayload& h);  // N then H
  // A Paste As entry: its two link words, then N and H; an empty label makes an alternative.
  int32_t PasteAs(const std::string& label, const HandlerPayload& h, int32_t source = 0, int32_t link = 0);
  int32_t SectionBegin(int32_t markerOffset);
  // A key handler: the key's UTF-8 text, at most 4 bytes, empty for any key.
  int32_t Key(const std::string& utf8, const HandlerPayload& h);
  // An after-display handler, run when one of the variables is defined (always without any).
  int32_t AfterDisplay(const std::vector<int32_t>& variables, const HandlerPayload& h);
  // An embedded data file: N (its name), its byte length, its bytes.
  int32_t EmbeddedData(const std::string& name, const std::string& bytes);
  // A library source chunk holding the whole text; firstLine is the word
  // the reader reports as the text's first line.
  int32_t LibrarySource(int32_t firstLine, const std::string& text);
  int32_t Item(int32_t kind, const std::vector<int32_t>& payload);

  // The position of the last head: item offsets inside records count from it.
  int32_t LastHead() const { return head_; }
  int32_t FromHead(int32_t position) const { return position - head_; }
  const std::vector<int32_t>& Words() const { return words_; }

 private:
  static void PackBytes(std::vector<int32_t>* payload, const std::string& bytes, size_t words);
  static void AppendText(std::vector<int32_t>* payload, const std::string& bytes);
  static void AppendName(std::vector<int32_t>* payload, const std::string& bytes);
  static void AppendHandler(std::vector<int32_t>* payload, const HandlerPayload& h);
  std::vector<int32_t> words_;
  int32_t head_ = 0;
};
