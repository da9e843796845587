// Serial ports: the "@serial" natives and the stream hooks behind their
// descriptors, over 16 slots of open ports. Names are the paths of the port
// list; the byte work (pacing, time-outs, the break) is the port layer's.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/serialport.h"
#include "runtime/descriptorslots.h"
#include "shell/hostnatives.h"
#include "shell/utf8text.h"

namespace {

// One open port's state. A default-constructed slot counts as free, so CloseSlot empties a slot by
// assigning SerialPortSlot{}.
struct SerialPortSlot {
  SerialPort port;
  // Set at open from the TextMode option or the 't' letter; ReadSerialPort then passes each read
  // through MakeLineEndsLf.
  bool textMode = false;
  bool lastWasCR = false;  // text-mode reading: the last byte delivered was a CR made LF
  // Only SerialDevOpenNative sets this, and only after the descriptor has been pushed, so a failed
  // open leaves the slot free.
  bool inUse = false;

  bool IsOpen() const { return inUse; }
};

// Shared by the natives and the stream hooks; DescriptorOf and Open translate between slots and
// descriptor numbers.
DescriptorSlots<SerialPortSlot, 16, 512> gSlots;

// Option names and defaults shared by ReadOptionStructure and SerialDevSetNative; the kOptionEnd
// record ends the table.
const OptionDefaultRecord kSerialOptions[] = {
    {"BPS", kOptionReal, 0, {{19200}}},
    {"Delay", kOptionReal, 0, {{0}}},
    {"Handshake", kOptionLogical, 0, {{0}}},
    {"StopBits", kOptionReal, 0, {{2}}},
    {"TextMode", kOptionLogical, 0, {{0}}},
    {"Timeout", kOptionReal, 0, {{1}}},
    {"", kOptionEnd, 0, {}},
};

struct OpenError {
  int code;
  const char* identifier;
  const char* message;
};
// Maps port-layer failure codes to an error identifier and message; RaiseOpenError turns any code
// missing here into kIoErr.
constexpr OpenError kOpenErrors[] = {
    {kSerialCannotOpen, "serial:device", "Cannot open serial port"},
    {kSerialNoPath, "serial:device", "Nonexistent serial port path"},
    {kSerialAccessError, "serial:device", "Serial port access error"},
    {kSerialIsDirectory, "serial:device", "Serial port path is a directory"},
    {kSerialWriteFailed, "serial:write", "Cannot write to serial port"},
    {kSerialTimeout, "serial:timeout", "Serial port timeout"},
    {kSerialBadName, "serial:devname", "Bad serial port name"},
    {kSerialBadSpeed, "serial:bps", "Unsupported serial port speed"},
};

[[nodiscard]] StatusCode RaiseOpenError(EngineContext* ctx, int code) {
  // An abort means the break key stopped the open, so the call halts instead of raising an error.
  if (code == kSerialAborted) return kHalted;
  for (const OpenError& e : kOpenErrors)
    if (e.code == code) return RaiseErrorWithIdentifier(ctx, e.identifier, -1, e.message, -1);
  return kIoErr;
}

// Closes the handle, then resets every field so the slot reads as free. The close native, the
// stream close hook and ClearSerialPortTable all end here.
void CloseSlot(SerialPortSlot* slot) {
  CloseSerialHandle(&slot->port);
  *slot = SerialPortSlot{};
}

// The break key may end a transfer only while one runs.
class AbortWhileTransferring {
 public:
  // Scoped guard: each transfer builds one on the stack, so every return path, an early kHalted
  // included, removes the callback again.
  AbortWhileTransferring(SerialPortSlot* slot, EngineContext* ctx) : port_(&slot->port) {
    SetSerialAbortCallback(port_, &IsSerialBreakRequested, ctx);
  }
  ~AbortWhileTransferring() { SetSerialAbortCallback(port_, nullptr, nullptr); }
  // Copying is barred so that no second destructor clears the callback while the first guard still
  // holds it.
  AbortWhileTransferring(const AbortWhileTransferring&) = delete;
  AbortWhileTransferring& operator=(const AbortWhileTransferring&) = delete;

 private:
  SerialPort* port_;
};

// Digits from text[*k] on; a run past the int range stays at its largest value.
int32_t SaturatedDigits(std::string_view text, size_t* k) {
  // Using int64 keeps value*10+digit from overflowing before the clamp. For example, "99999999999"
  // yields 2147483647, while k still moves past every digit.
  int64_t value = 0;
  for (; *k < text.size() && text[*k] >= '0' && text[*k] <= '9'; ++*k)
    value = std::min<int64_t>(value * 10 + (text[*k] - '0'), INT32_MAX);
  return static_cast<int32_t>(value);
}

// The whole part of a non-negative x within the int range; NaN is 0.
int32_t ClampedInt(double x) {
  // Written as !(x > 0) so that NaN, zero and negatives all give 0; for example, -3.5 gives 0.
  if (!(x > 0)) return 0;
  // lround rounds half away from zero, so 2.5 gives 3; large values are clamped first so the
  // conversion stays in range.
  return x >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(std::lround(x));
}

// Reads the option structure in argument 0, each field with its table default. o is written only
// after all six reads succeed; the first failing read returns its status.
[[nodiscard]] StatusCode ReadOptionStructure(EngineContext* ctx, SerialOpenOptions* o) {
  double bps = 0, delay = 0, stopBits = 0, timeout = 0;
  bool handshake = false, text = false;
  if (StatusCode st = GetRealOption(ctx, 0, "BPS", kSerialOptions, 19200, &bps); st != kOk) return st;
  if (StatusCode st = GetRealOption(ctx, 0, "Delay", kSerialOptions, 0, &delay); st != kOk) return st;
  if (StatusCode st = GetBooleanOption(ctx, 0, "Handshake", kSerialOptions, false, &handshake); st != kOk) return st;
  if (StatusCode st = GetRealOption(ctx, 0, "StopBits", kSerialOptions, 2, &stopBits); st != kOk) return st;
  if (StatusCode st = GetBooleanOption(ctx, 0, "TextMode", kSerialOptions, false, &text); st != kOk) return st;
  if (StatusCode st = GetRealOption(ctx, 0, "Timeout", kSerialOptions, 1, &timeout); st != kOk) return st;
  // A speed with a fraction is no speed of the list: it stays refused.
  o->speed = bps == std::floor(bps) ? ClampedInt(bps) : 0;
  // Delay is capped at one second before it is scaled to microseconds: 0.25 gives 250000, and 5
  // gives 1000000.
  o->delayUs = ClampedInt(std::min(delay, 1.0) * 1e6);
  o->handshake = handshake;
  // Only exactly 1 and 1.5 are recognised; any other value becomes two stop bits (20).
  o->stopBits10 = stopBits == 1 ? 10 : stopBits == 1.5 ? 15 : 20;
  o->textMode = text;
  // Seconds become milliseconds: 2.5 gives 2500, and a negative time-out gives 0.
  o->timeoutMs = ClampedInt(timeout * 1000);
  return kOk;
}

// Pushes a void answer only when nargout is negative; otherwise nothing is pushed.
[[nodiscard]] StatusCode FinishWithoutResult(EngineContext* ctx, int nargout) {
  return nargout < 0 ? PushVoidValue(ctx) : kOk;
}

}  // namespace

// T and b take digits, h and t are flags, and s takes 1, 1.5 or 2. Other characters are skipped,
// and unnamed fields keep their defaults. For example, "b9600s1.5T500" gives speed 9600,
// stopBits10 15 and timeoutMs 500.
SerialOpenOptions ParseSerialOptionLetters(std::string_view letters) {
  SerialOpenOptions o;
  for (size_t k = 0; k < letters.size();) {
    const char c = letters[k++];
    if (c == 'T') {
      // A T or b with no digits after it sets the value to 0.
      o.timeoutMs = SaturatedDigits(letters, &k);
    } else if (c == 'b') {
      o.speed = SaturatedDigits(letters, &k);
    } else if (c == 'h') {
      o.handshake = true;
    } else if (c == 't') {
      o.textMode = true;
    } else if (c == 's') {
      // 1.5 is tried before the single digit; otherwise "s1.5" would be read as 1, with ".5"
      // skipped.
      if (letters.substr(k).starts_with("1.5")) {
        o.stopBits10 = 15;
        k += 3;
      } else if (k < letters.size() && (letters[k] == '1' || letters[k] == '2')) {
        o.stopBits10 = letters[k++] == '1' ? 10 : 20;
      }
    }
  }
  return o;
}

bool IsSerialBreakRequested(void* context) { return PollBreak(static_cast<EngineContext*>(context)); }

StatusCode SerialDevOpenNative(EngineContext* ctx, int nargin, int, void*) {
  // When Reserve refuses, no argument is read and the call fails with kTooManyOpenFiles.
  if (!gSlots.Reserve(ctx)) return kTooManyOpenFiles;
  std::string name;
  if (StatusCode st = GetUtf8TextArg(ctx, nargin - 1, &name); st != kOk) return ReportedStatus(st);
  SerialOpenOptions o;
  // The name is the last argument. With two or more arguments, argument 0 holds the options:
  // letters if it is text, otherwise a structure.
  if (nargin >= 2 && IsCharArg(ctx, 0)) {
    std::string letters;
    if (StatusCode st = GetUtf8TextArg(ctx, 0, &letters); st != kOk) return ReportedStatus(st);
    o = ParseSerialOptionLetters(letters);
  } else if (nargin >= 2) {
    if (StatusCode st = ReadOptionStructure(ctx, &o); st != kOk) return ReportedStatus(st);
  }
  if (StatusCode st = DropArgsUnderResults(ctx, 0, nargin); st != kOk) return st;

  SerialPortSlot* slot = gSlots.Free();
  if (slot == nullptr) return kTooManyOpenFiles;
  int index = -1;
  std::string listed;
  // The name must match a listed port exactly, and the search stops at the first match. When none
  // matches, index stays -1 and OpenSerialPort's outcome goes through RaiseOpenError.
  for (int k = 0; index < 0 && GetSystemPortName(k, &listed); ++k)
    if (listed == name) index = k;
  SerialPort port;
  // The port opens into a local variable, so a failure leaves the slot untouched.
  if (int r = OpenSerialPort(index, o.speed, o.stopBits10, o.handshake, o.timeoutMs, o.delayUs, &port); r != kSerialOk)
    return RaiseOpenError(ctx, r);
  if (StatusCode st = PushRealScalar(ctx, gSlots.DescriptorOf(slot)); st != kOk) {
    // Without room for the answer the open is undone: the engine repeats the call.
    CloseSerialHandle(&port);
    return st;
  }
  // The slot is filled only now, with lastWasCR cleared for a fresh text stream.
  slot->port = port;
  slot->textMode = o.textMode;
  slot->lastWasCR = false;
  slot->inUse = true;
  return kOk;
}

StatusCode SerialDevSetNative(EngineContext* ctx, int nargin, int, void*) {
  return ReportedStatus(ApplyOptionSet(ctx, nargin, kSerialOptions));
}

StatusCode SerialDevNameNative(EngineContext* ctx, int nargin, int, void*) {
  std::string name;
  // With no argument, every listed name is pushed and then gathered into one list of n values. On
  // a failure, DropArgsUnderResults gets the count pushed so far.
  if (nargin == 0) {
    int n = 0;
    for (; GetSystemPortName(n, &name); ++n)
      if (StatusCode st = PushUtf8Text(ctx, name); st != kOk) {
        (void)DropArgsUnderResults(ctx, 0, n);
        return st;
      }
    if (StatusCode st = MakeListFromValues(ctx, n, false, nullptr, 0); st != kOk) {
      (void)DropArgsUnderResults(ctx, 0, n);
      return st;
    }
    return kOk;
  }
  // The index is 1-based: 1 names the first listed port. Zero, negatives and numbers past the list
  // give an empty name rather than an error.
  int32_t n = 0;
  if (StatusCode st = GetIntegerScalarArg(ctx, 0, &n); st != kOk) return ReportedStatus(st);
  if (n < 1 || !GetSystemPortName(n - 1, &name)) name.clear();
  if (StatusCode st = PushUtf8Text(ctx, name); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, 1);
}

StatusCode FlushDeviceNative(EngineContext* ctx, int, int nargout, void*) {
  int32_t descriptor = 0;
  if (StatusCode st = PopIntegerScalar(ctx, &descriptor); st != kOk) return ReportedStatus(st);
  // An unknown or closed descriptor gives kBadFileId.
  SerialPortSlot* slot = gSlots.Open(descriptor);
  if (slot == nullptr) return kBadFileId;
  AbortWhileTransferring abort(slot, ctx);
  // Any drain result other than an abort counts as success.
  if (DrainSerialInput(&slot->port) == kSerialAborted) return kHalted;
  return FinishWithoutResult(ctx, nargout);
}

StatusCode CloseDeviceNative(EngineContext* ctx, int, int nargout, void*) {
  int32_t descriptor = 0;
  if (StatusCode st = PopIntegerScalar(ctx, &descriptor); st != kOk) return ReportedStatus(st);
  SerialPortSlot* slot = gSlots.Open(descriptor);
  if (slot == nullptr) return kBadFileId;
  // Closing through this native and through the stream close hook both end in CloseSlot.
  CloseSlot(slot);
  return FinishWithoutResult(ctx, nargout);
}

StatusCode WriteSerialPort(EngineContext* ctx, int32_t descriptor, const char* bytes, int32_t length, void*) {
  SerialPortSlot* slot = gSlots.Open(descriptor);
  if (slot == nullptr) return kBadFileId;
  // A negative length means bytes is NUL-terminated and gets measured: -1 with "AT\r" writes 3
  // bytes.
  if (length < 0) length = static_cast<int32_t>(std::char_traits<char>::length(bytes));
  AbortWhileTransferring abort(slot, ctx);
  const int r = WriteSerialBytes(&slot->port, bytes, length);
  // The port layer's codes collapse to three statuses: success, halted by the break key, or an I/O
  // error.
  return r == kSerialOk ? kOk : r == kSerialAborted ? kHalted : kIoErr;
}

StatusCode ReadSerialPort(EngineContext* ctx, int32_t descriptor, char* buffer, int32_t capacity, int32_t* count,
                          void*) {
  SerialPortSlot* slot = gSlots.Open(descriptor);
  if (slot == nullptr) return kBadFileId;
  *count = 0;
  AbortWhileTransferring abort(slot, ctx);
  int32_t stored = 0;
  // Loops until the buffer is full or a time-out ends it; each read asks only for the room left.
  while (stored < capacity) {
    int32_t got = 0;
    const int r = ReadSerialBytes(&slot->port, buffer + stored, capacity - stored, &got);
    if (r == kSerialAborted) return kHalted;
    if (r != kSerialOk && r != kSerialTimeout) return kIoErr;
    const int32_t end = stored + got;
    // In text mode, the bytes from this read pass through MakeLineEndsLf, whose returned end
    // becomes the new count; lastWasCR keeps its state between reads and between calls.
    stored = slot->textMode ? MakeLineEndsLf(buffer, stored, end, &slot->lastWasCR) : end;
    // Bytes that came before the silence are delivered; the time-out is
    // reported once nothing at all arrived.
    if (r == kSerialTimeout) {
      // For example, 5 bytes followed by silence return kOk with *count 5, while silence from the
      // start returns kTimeout with *count 0.
      if (stored == 0) return kTimeout;
      break;
    }
  }
  *count = stored;
  return kOk;
}

// CloseHook receives kBadFileId as the status for an unknown descriptor, and CloseSlot to close a
// known one.
StatusCode CloseSerialPort(EngineContext*, int32_t descriptor, void*) {
  return gSlots.CloseHook(descriptor, kBadFileId, CloseSlot);
}

StatusCode ControlSerialPort(EngineContext* ctx, int32_t descriptor, int32_t code, int32_t* value, void*) {
  SerialPortSlot* slot = gSlots.Open(descriptor);
  if (slot == nullptr) return kBadFileId;
  switch (code) {
    case kControlEof:
      *value = 0;  // a port never ends
      return kOk;
    // A port cannot seek, so all three seek codes fail with kIoErr.
    case kControlSeekStart:
    case kControlSeekCurrent:
    case kControlSeekEnd:
      return kIoErr;
    // Tell sets the value to 0 and still reports kIoErr.
    case kControlTell:
      *value = 0;
      return kIoErr;
    // Drains pending input under the break guard, the same way FlushDeviceNative does.
    case kControlFlush: {
      AbortWhileTransferring abort(slot, ctx);
      return DrainSerialInput(&slot->port) == kSerialAborted ? kHalted : kOk;
    }
    default:
      return kNotSupported;
  }
}

// Resets every slot, open or not, then calls ForgetRange on the table.
void ClearSerialPortTable() {
  for (SerialPortSlot& s : gSlots) CloseSlot(&s);
  gSlots.ForgetRange();
}
