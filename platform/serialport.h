// Serial ports over termios: the ports the system lists (or a list a test or
// the console host gives instead), opening and configuring one, paced writes
// and single-byte reads with a time-out, all interruptible by an abort test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Answers of the port layer; the natives turn each into its error.
enum SerialResult : int {
  kSerialOk = 0,
  kSerialCannotOpen = 1,   // cannot be opened or configured
  kSerialNoPath = 2,       // the listed path does not exist
  kSerialAccessError = 3,  // no permission, or the port is held elsewhere
  kSerialIsDirectory = 4,
  kSerialWriteFailed = 5,  // also a failed read and a write that timed out
  kSerialTimeout = 6,
  kSerialAborted = 7,
  kSerialBadName = 8,
  kSerialBadSpeed = 9,
};

// Polled while a transfer waits or after each byte; true stops it.
using SerialAbortTest = bool (*)(void* userData);

// One open port.
struct SerialPort {
  int handle = -1;
  int32_t timeoutMs = 0;  // per byte; 0 waits without end
  int32_t delayUs = 0;    // pause after each written byte; 0 writes all at once
  SerialAbortTest abortCallback = nullptr;
  void* abortUserData = nullptr;
};

// The port list: /dev/ttyS* with a UART behind it, then /dev/ttyUSB*, then
// /dev/ttyACM*, each kind in the order of its number, read from the tty
// class folder of sysfs (its path is a parameter for tests).
std::vector<std::string> ListSystemSerialPorts(const std::string& ttyClassFolder = "/sys/class/tty");
// A list to use in place of the system's; nullopt returns to the system's.
void SetSerialPortList(std::optional<std::vector<std::string>> paths);
// The port at index (from 0) of the list in force; false past its end.
bool GetSystemPortName(int index, std::string* name);

// The pause between paced bytes; tests count the pauses instead of waiting.
using SerialSleep = void (*)(int64_t microseconds);
// Returns the sleep it replaces; null restores the system's.
SerialSleep SetSerialSleep(SerialSleep sleep);

// Opens the listed port at index: 8 bits, no parity, stop bits x 10 (10 one,
// 15 refused, anything else two), hardware handshake or not, DTR on. Input
// that arrived before the open is discarded. Answers 0, 1-4, 8 or 9; on any
// failure no port is left open.
[[nodiscard]] int OpenSerialPort(int index, int32_t speed, int stopBits10, bool handshake, int32_t timeoutMs,
                                 int32_t delayUs, SerialPort* port);
// Opens and configures the device at path; the descriptor goes to *handle.
[[nodiscard]] int ConfigureComPort(const std::string& path, int32_t speed, int stopBits10, bool handshake, int* handle);
void SetSerialAbortCallback(SerialPort* port, SerialAbortTest callback, void* userData);
void CloseSerialHandle(SerialPort* port);

// Discards pending input: reads until the port's time-out passes without a
// byte (without a time-out only what has arrived). 0 or 7.
[[nodiscard]] int DrainSerialInput(SerialPort* port);
// 0, 5 or 7 (a break after the current byte of a paced write).
[[nodiscard]] int WriteSerialBytes(SerialPort* port, const char* bytes, int32_t n);
// Reads one byte at a time until n are stored: 0, 5, 6 (the time-out passed
// with no byte) or 7; *count holds the bytes stored on every answer but 7.
[[nodiscard]] int ReadSerialBytes(SerialPort* port, char* buffer, int32_t n, int32_t* count);
