// An instance's init text: compiled into a function whose outputs are the
// application's variables and its layout, run once at the reset, and its
// results stored into the variables and applied through the layout natives.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "runtime/nativesinternal.h"
#include "runtime/runtime.h"

namespace {

constexpr char kInitFunction[] = "_d_";
constexpr char kUndefined[] = "_undef";
// The layout outputs every init text without an init-text handler has, in
// the order the natives take them.
constexpr const char* kLayoutOutputs =
    "_plots,_plotprops,_plot3d,_plotpos,_plotsize,_plotspring,_plotparam,_title,_version,_help";
constexpr const char* kLayoutDefaults =
    "_plots='';_plotprops=[];_plot3d=[];_plotpos=[];_plotsize=[];_plotspring=[];_plotparam={};_title=[];_version=[];"
    "_help=[]; ";
constexpr int kLayoutCount = 10;

// The init-text handler (kind 9): H's words, or null without one.
const int32_t* InitTextHandler(RuntimeBlock* b, int32_t instance) {
  const int32_t* payload = nullptr;
  int32_t first = 0;
  if (FindInstanceItem(b, instance, kItemInitTextHandler, &payload, &first) != kOk) return nullptr;
  // FindInstanceItem points behind the first payload word: H starts one word before.
  return payload - 1;
}

// The ids the init function gives values to: the handler's inputs, or the
// set's variables above the saved-state ones, in set order.
template <typename F>
StatusCode ForEachInitVariable(RuntimeBlock* b, int32_t instance, const int32_t* h, F f) {
  if (h != nullptr) {
    const int32_t inputs = h[1];
    for (int32_t i = 0; i < inputs; ++i)
      if (StatusCode st = f(h[3 + h[2] + i]); st != kOk) return st;
    return kOk;
  }
  for (int32_t k = 0;; ++k) {
    int32_t id = 0;
    if (GetSetVariableId(RuntimeVariableStore(b), instance, k, true, &id) != kOk) return kOk;
    if (id <= kSpecialHelp) continue;
    if (StatusCode st = f(id); st != kOk) return st;
  }
}

// Text appended within the buffer; kExhaustedRsrc once it does not fit.
struct TextWriter {
  char* buffer;
  int64_t size;
  int64_t used = 0;
  StatusCode Put(std::string_view text) {
    if (used + static_cast<int64_t>(text.size()) >= size) return kExhaustedRsrc;
    std::memcpy(buffer + used, text.data(), text.size());
    used += static_cast<int64_t>(text.size());
    return kOk;
  }
};

// A name written into the generated source must be an identifier: any other
// text would be compiled as code of its own.
bool IsIdentifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 128 && (std::isalnum(u) || c == '_');
  });
}

// The error for a name that is no identifier, naming it.
StatusCode BadName(EngineContext* ctx, std::string_view name) {
  char text[64] = {};
  std::memcpy(text, name.data(), std::min(name.size(), sizeof text - 1));
  return RaiseError(ctx, kBadVarName, -1, 0, -1, text);
}

bool IsUndefinedMarker(EngineContext* ctx) {
  if (!IsCharArg(ctx, 0)) return false;
  char text[sizeof kUndefined] = {};
  int64_t length = 0;
  return CopyNameArgToBuffer(ctx, 0, text, sizeof text, &length) == kOk &&
         std::string_view(text, static_cast<size_t>(length)) == kUndefined;
}

// The top value into the variable's current state, popped.
StatusCode StoreTop(RuntimeBlock* b, int32_t instance, int32_t id) {
  EngineContext* ctx = RuntimeEngine(b);
  int64_t size = 0;
  (void)GetValueSize(ctx, 0, &size);
  double* data = nullptr;
  StatusCode st = WriteVariable(RuntimeVariableStore(b), instance, -1, id, static_cast<int32_t>(size), &data);
  if (st == kOk && data != nullptr) (void)CopyValueOut(ctx, 0, data);
  (void)DropArgsUnderResults(ctx, 0, 1);
  return st;
}

bool IsEmptyValue(EngineContext* ctx) {
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  return GetArgDims(ctx, 0, &ndims, dims, &count) == kOk && count == 0;
}

// The layout outputs left on the stack, _plots on top, each given to its
// native. An empty value changes nothing, so an init text that leaves the
// layout alone keeps the one the instance has.
StatusCode ApplyLayoutOutputs(EngineContext* ctx) {
  struct Step {
    NativeHandler native;
    int inputs;
  };
  static constexpr Step kSteps[] = {{&SubplotsNative, 1},    {&SubplotpropsNative, 2},  {&SubplotposNative, 1},
                                    {&SubplotsizeNative, 1}, {&SubplotspringNative, 1}, {&SubplotparamNative, 1},
                                    {&KvtitleNative, 1},     {&KvversionNative, 1},     {&KvhelpNative, 1}};
  int left = kLayoutCount;
  for (const Step& s : kSteps) {
    // The first input goes deepest: _plotprops above _plot3d swap places.
    if (s.inputs == 2) (void)RotateValues(ctx, 2, 1);
    bool empty = true;
    for (int i = 0; i < s.inputs; ++i) {
      (void)RotateValues(ctx, s.inputs, 1);
      empty = empty && IsEmptyValue(ctx);
    }
    StatusCode st = kOk;
    if (empty) {
      (void)DropArgsUnderResults(ctx, 0, s.inputs);
    } else {
      st = CallNativeFunction(ctx, s.native, s.inputs, 0);
    }
    left -= s.inputs;
    if (st != kOk) {
      (void)DropArgsUnderResults(ctx, 0, left);
      return st;
    }
  }
  return kOk;
}

}  // namespace

StatusCode CompileInitFunction(RuntimeBlock* b, int32_t instance, int32_t library, const char* name, const char* text,
                               int32_t length) {
  if (FindInstanceRecord(b, instance) == nullptr) return kNonexistentInstance;
  if (!IsIdentifier(name)) return BadName(RuntimeEngine(b), name);
  // The source is built behind the used code words, or else in the largest
  // free block of the display-list store.
  const int64_t needed = int64_t{length} + 1024;
  char* buffer = reinterpret_cast<char*>(RuntimeCodeWords(b) + b->codeWordsUsed);
  int64_t size = int64_t{b->regionSize[kCodeWordsRegion]} - int64_t{b->codeWordsUsed} * 4;
  if (size < needed) {
    void* free = nullptr;
    GetLargestFreeSpace(RuntimeBlockStore(b), &free, &size);
    buffer = static_cast<char*>(free);
  }
  if (buffer == nullptr || size < needed) return kExhaustedRsrc;
  TextWriter w{buffer, size};
  const NameTable* names = RuntimeNameTable(b);
  const auto put = [&](int32_t id) {
    const char* n = nullptr;
    int nameLength = 0;
    if (GetNameById(names, id, &n, &nameLength) != kOk) return kVarNotInSet;
    const std::string_view written(n, static_cast<size_t>(std::max(nameLength, 0)));
    if (!IsIdentifier(written)) return BadName(RuntimeEngine(b), written);
    return w.Put(written);
  };
  const int32_t* h = InitTextHandler(b, instance);
  StatusCode st = w.Put("function ");
  if (h != nullptr) {
    const int32_t inputs = h[1];
    // The handler's inputs, last first: the first output ends on top, so the
    // first input comes out deepest, where a call takes it.
    for (int32_t i = inputs - 1; st == kOk && i >= 0; --i) {
      st = w.Put(i == inputs - 1 ? "(" : ",");
      if (st == kOk) st = put(h[3 + h[2] + i]);
    }
    if (st == kOk && inputs > 0) st = w.Put(")=");
  } else {
    if (st == kOk) st = w.Put("(");
    if (st == kOk)
      st = ForEachInitVariable(b, instance, h, [&](int32_t id) {
        const StatusCode p = put(id);
        return p == kOk ? w.Put(",") : p;
      });
    if (st == kOk) st = w.Put(kLayoutOutputs);
    if (st == kOk) st = w.Put(")=");
  }
  if (st == kOk) st = w.Put(name);
  if (st == kOk) st = w.Put("; ");
  if (st == kOk)
    st = ForEachInitVariable(b, instance, h, [&](int32_t id) {
      const StatusCode p = put(id);
      if (p != kOk) return p;
      return w.Put("='_undef'; ");
    });
  if (st == kOk && h == nullptr) st = w.Put(kLayoutDefaults);
  if (st == kOk) st = w.Put(std::string_view(text, static_cast<size_t>(std::max(length, 0))));
  if (st != kOk) return st;
  return DeclareAndCompileFunction(RuntimeEngine(b), name, nullptr, library, buffer, static_cast<int32_t>(w.used), 1,
                                   false);
}

StatusCode RunInitFunction(RuntimeBlock** pp, int32_t instance, const char* name, bool drop) {
  RuntimeBlock* b = *pp;
  EngineContext* ctx = RuntimeEngine(b);
  const InstanceRecord* r = FindInstanceRecord(b, instance);
  if (r == nullptr) return kNonexistentInstance;
  const bool sandbox = r->sandbox != 0;
  int32_t inputs = 0, outputs = 0;
  bool varargin = false, varargout = false;
  if (StatusCode st = ResolveFunctionName(ctx, name, nullptr, 0, false, &inputs, &outputs, &varargin, &varargout);
      st != kOk) {
    // The lookup raised "undefined name": an instance without an init
    // function is no failure.
    (void)ClearError(ctx);
    return kOk;
  }
  int32_t mark = 0;
  (void)GetDescriptorStackLength(ctx, &mark);
  const auto fail = [&](StatusCode st) {
    (void)UnwindFrames(ctx, mark);
    DropValuesAbove(ctx, mark);
    InitCallContext(&b->callContext, 0, b, 0);
    return st;
  };
  InitCallContext(&b->callContext, instance, b, 0);
  StatusCode st = RunFunctionByName(ctx, name, nullptr, 0, outputs, sandbox, 0, 0);
  if (drop) (void)DropLastFunction(ctx);
  if (st != kOk) return fail(st);

  const int32_t* h = InitTextHandler(b, instance);
  if (h != nullptr) {
    // The handler's function takes the values as its inputs.
    const char* function = nullptr;
    int functionLength = 0;
    if (h[0] >= 0) {
      if (GetNameById(RuntimeNameTable(b), h[0], &function, &functionLength) != kOk) return fail(kVarNotInSet);
      char called[33] = {};
      std::memcpy(called, function, static_cast<size_t>(std::min(functionLength, 32)));
      st = RunFunctionByName(ctx, called, nullptr, h[1], h[2], sandbox, 0, GetInstanceLibraryId(b, instance));
      if (st != kOk) return fail(st);
    } else {
      (void)DropArgsUnderResults(ctx, 0, h[1]);
    }
    h = InitTextHandler(b, instance);
    for (int32_t i = 0; h[0] >= 0 && i < h[2]; ++i) {
      // What the init text left undefined becomes empty.
      if (IsUndefinedMarker(ctx)) {
        (void)DropArgsUnderResults(ctx, 0, 1);
        if (StatusCode e = PushEmptyMatrix(ctx); e != kOk) return fail(e);
      }
      if (StatusCode e = StoreTop(b, instance, h[3 + i]); e != kOk) return fail(e);
    }
    InitCallContext(&b->callContext, 0, b, 0);
    return kOk;
  }
  st = ForEachInitVariable(b, instance, nullptr, [&](int32_t id) {
    if (IsUndefinedMarker(ctx)) return DropArgsUnderResults(ctx, 0, 1);
    return StoreTop(b, instance, id);
  });
  if (st == kOk) st = ApplyLayoutOutputs(ctx);
  if (st != kOk) return fail(st);
  InitCallContext(&b->callContext, 0, b, 0);
  return kOk;
}

StatusCode RunInitText(RuntimeBlock** pp, int32_t instance, const char* text, int32_t length) {
  if (StatusCode st = CompileInitFunction(*pp, instance, 0, kInitFunction, text, length); st != kOk) return st;
  return RunInitFunction(pp, instance, kInitFunction, true);
}
