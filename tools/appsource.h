// An application written in the language, as korvatil-attach reads it, and
// the image the runtime restores from it.
//
// A file without handler lines is a plain-code application: the whole text
// runs again each time the figure is rebuilt. Otherwise the file is a set of
// functions and lines starting with "%!" say which function handles what:
//
//   %! title Curve and point
//   %! init [px, py] = start
//   %! figure Curve
//   %!   draw drawcurve(px, py)
//   %!   mousedrag 1 [px, py, _msg] = movepoint(_x1, _y1)
//   %! menu Point
//   %!   item "Reset point" [px, py] = start
//
// A handler line reads like a call: its inputs and outputs name the
// application's variables, the handler values (_x1, _msg, ...) or, as
// inputs, integer constants. Three lines carry more into the image:
//
//   %! inittext px = 1; _title = 'Curve';   (its lines join into one text)
//   %! embeddeddata points.csv              (a file beside the source)
//   %! namedfunction shift [px] = move(px)  (what kvcall calls by that name)
//
// docs/applications.md lists every line; the keyword table in appsource.cpp
// says how each reads and where its item goes in the image, which
// appimage.cpp builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AppHandler {
  std::string function;
  std::vector<std::string> inputs;  // names, or integer constants as text
  std::vector<std::string> outputs;
};

struct AppItem {
  int32_t kind = 0;      // a code-item kind
  int32_t element = -1;  // mouse handlers: the element id, -1 any
  // title, version, help, figure, menu or submenu title, entry label, key
  // text (empty: any key), init text, data or export name, language label
  std::string text;
  std::string data;  // an embedded data file's bytes, once read
  bool hasHandler = false;
  AppHandler handler;
  std::vector<std::string> watched;  // after-display: variables whose definition runs it; none: always
  uint32_t bits = 0;                 // the user-interface options' bits
  int32_t language = -1;             // the language whose section holds the item, -1 none
  int line = 0;
  std::vector<int> textLines;  // an init text: the source line of each of its lines
};

struct AppFunction {
  std::string name;
  std::string text;
  int firstLine = 1;
};

struct AppSource {
  std::string name;  // the instance's name: the file's stem
  bool plainCode = false;
  std::string text;  // the whole file
  // In the image's order: instance texts and handlers, figures each with
  // their handlers, the menus, then the language markers and the language
  // init handlers.
  std::vector<AppItem> items;
  std::vector<AppFunction> functions;
};

// false with "line N: what is wrong" for a line it cannot read.
bool ParseAppSource(const std::string& text, const std::string& name, AppSource* app, std::string* error);

// Reads the embedded data files the source names from its folder; false
// with "line N: what is wrong" for one it cannot read.
bool ReadAppDataFiles(AppSource* app, const std::string& folder, std::string* error);

// How an image carries the application's functions: compiled (what
// korvatil-attach writes), or as library source chunks that the runtime's library reader serves
// as the library "_KV_" + the name, the functions declared there without
// code so that each compiles at its first call.
enum class AppFunctions { kCompiled, kLibrarySource };

// The image's chunks in the restore's order, built in a runtime of its own:
// every function compiled (or declared), every variable declared. false with
// the reason.
bool BuildAppImage(const AppSource& app, std::vector<std::vector<uint8_t>>* chunks, std::string* error,
                   AppFunctions functions = AppFunctions::kCompiled);

// The title the container's header names: the title line's text, else the name.
std::string AppTitle(const AppSource& app);

// Shared by the reader and the image builder.
// The lines of the tool's own start with it.
inline constexpr char kAppDirective[] = "%!";
// "line N: what".
std::string AppLineError(int line, const std::string& what);
// Whether the operand, as the reader took it, is an integer constant; its value.
bool ReadConstantInput(const std::string& operand, int32_t* value);
// A name: a letter or '_', then letters, digits and '_'.
bool IsAppIdentifier(const std::string& name);
// Where the line starting at `at` ends and the next starts: CR LF, LF and CR
// each end a line, as the runtime reads them.
size_t AppLineEnd(const std::string& text, size_t at, size_t* next);
