// The virtual machine's internal interface: the convention by which the loop
// hands an instruction to its handler, and the handlers of the opcodes that
// live outside the loop file, grouped by file (engine/dispatch.h binds them).
#pragma once

#include <cstdint>

#include "engine/builtinsupport.h"
#include "engine/context.h"
#include "engine/frames.h"
#include "engine/programcounter.h"

// ---------------------------------------------------------------------------
// Handlers. Every opcode that is not a short inline case of the loop runs as
//
//     StatusCode Handler(EngineContext* ctx, const int16_t* ins);
//
// with ins at the opcode word (operands at ins[1], ins[2], ...; what they
// mean is on the opcode's line in engine/bytecode.h). Before the
// call the loop has stored the program counter at the NEXT instruction, so a
// handler that neither jumps nor calls just returns 0. A handler that moves
// the position (a jump, a call, a return) changes ctx->pc (a relative jump o:
// AdvanceProgramCounter(ctx, o)); the loop reloads it after every handler.
// On a non-zero result the loop takes the error ending with the position of
// the failing instruction, whatever the handler did to ctx->pc.
using OpcodeHandler = BuiltinHandler;

// The handler the dispatch table holds for the instruction's opcode, as the
// loop would call it (for opcodes the loop runs inline: kNotSupported).
[[nodiscard]] StatusCode RunOpcodeHandler(EngineContext* ctx, const int16_t* ins);

// ---------------------------------------------------------------------------
// The loop, calls and returns (engine/vm.cpp, engine/calls.cpp).

[[nodiscard]] StatusCode CallNativeByOpcode(EngineContext* ctx, int opcode, int nargin, int nargout);
// The first of the n top values names the callee (feval form: a name, an
// inline function or a function reference; builtin form: a name of a native
// or builtin); the other n - 1 are its arguments. Prepares the call and
// returns; the caller has stored the position to return to.
[[nodiscard]] StatusCode CallFunctionFromArgument(EngineContext* ctx, bool builtin, int32_t library, int n,
                                                  int nargout);
// f(i...) of a function value f, or a reference to one, under its k indices:
// the indices, their free lists spread, are its arguments. Short of room the
// k + 1 values are as they came.
[[nodiscard]] StatusCode CallIndexedFunctionValue(EngineContext* ctx, int k, int nargout);

[[nodiscard]] StatusCode OpCallFunction(EngineContext* ctx, const int16_t* ins);
// LoadVar v then CallFunction of a user function with v's array as its only
// argument: the frame entry copies the array from v's block straight into
// the callee's, where the general path copies it onto the stack and from
// there. False leaves everything to the general path; true with *st set is
// the call's result, the program counter after the call, and the stacks as
// LoadVar and CallFunction leave them.
bool CallWithVariableArgument(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, StatusCode* st);
[[nodiscard]] StatusCode OpCallByValue(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpFevalOrBuiltin(EngineContext* ctx, const int16_t* ins);  // Feval, Builtin
[[nodiscard]] StatusCode OpInline(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpFun2str(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpDeal(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpReturn(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpEndOfCode(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpEndOfThreadCode(EngineContext* ctx, const int16_t* ins);

// ---------------------------------------------------------------------------
// Name resolution and calls by name (engine/resolution.cpp). The loop and
// calls.cpp call these; resolution.h repeats them with the same signatures.

// Resolves name (length bytes, at most 32) from the calling library and sets
// up the call: frame pushed, program counter at the callee or its trampoline.
[[nodiscard]] StatusCode CallFunctionByName(EngineContext* ctx, const char* name, int32_t length, int32_t library,
                                            int32_t nargin, int32_t nargout, bool userOnly, bool skipUser,
                                            bool linkToCaller);

// ---------------------------------------------------------------------------
// Variables, references, fields and indexing. Opcode numbers after each;
// 35, 37-40 and 44 are left for the object overloads.

// engine/variables.cpp
[[nodiscard]] StatusCode OpDeclareGlobal(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpClear(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpLoadVar(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpStoreVar(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpDisplayStored(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpStoreAnsDisplay(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpDisplayVar(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpIncrementVar(EngineContext* ctx, const int16_t* ins);  // IncrementVar, DecrementVar
[[nodiscard]] StatusCode OpClearVar(EngineContext* ctx, const int16_t* ins);

// engine/valuesource.cpp
[[nodiscard]] StatusCode OpVariables(EngineContext* ctx, const int16_t* ins);

// engine/references.cpp
[[nodiscard]] StatusCode OpRefVar(EngineContext* ctx, const int16_t* ins);  // RefVar, RefVarForAssign
[[nodiscard]] StatusCode OpEndRef(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpEndRefAssign(EngineContext* ctx, const int16_t* ins);
// An assignment that reshapes a variable works on a copy that only its final
// step installs. The error ending calls this before it unwinds, so that the
// copies of assignments cut short by an error are freed.
void ReleaseDetachedReferences(EngineContext* ctx);

// engine/fields.cpp
[[nodiscard]] StatusCode OpGetField(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpGetDynamicField(EngineContext* ctx, const int16_t* ins);

// engine/indexedread.cpp
[[nodiscard]] StatusCode OpSubsref(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpIndexValue(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpCellIndexValue(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpIndexGetField(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpIndexGetDynamicField(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpIndexEndOrBeginning(EngineContext* ctx,
                                               const int16_t* ins);  // IndexBeginning ... IndexMatrixCol
[[nodiscard]] StatusCode OpIndexVar(EngineContext* ctx, const int16_t* ins);

// engine/indexedassign.cpp
[[nodiscard]] StatusCode OpSubsasgn(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpIndexVarForAssign(EngineContext* ctx, const int16_t* ins);

// ---------------------------------------------------------------------------
// The rest of the machine's instruction set. The loop runs Nop, PushZero,
// PushOne, Drop, SkipOperand, the jumps and the short-circuit jumps inline
// only. PushSmallInt and PushDouble it runs inline whole; their handler serves
// RunOpcodeHandler alone. It takes fast paths, falling back to these handlers,
// of LineMarker (nothing watches the lines), ForNextRange (a double range),
// LoadVar and StoreVar (a real double scalar; LoadVar also as the start of
// sum(x), v = [v x] and f(x) of an array), +, -, .*, ./ and .\ of two real
// double scalars, and the relations of two that a conditional jump tests at
// once.

// engine/instructions.cpp
// I ... Goldenratio, PushSmallInt ... PushSmallRange, PushVoid, PushEmpty, Info.
[[nodiscard]] StatusCode OpPushLiteral(EngineContext* ctx, const int16_t* ins);
// Inf ... False without size arguments; sized, the core library's.
[[nodiscard]] StatusCode OpSpecialValue(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpPushString(EngineContext* ctx, const int16_t* ins);  // PushString8, PushString16
[[nodiscard]] StatusCode OpPrintText(EngineContext* ctx, const int16_t* ins);   // PrintText8, PrintText16
[[nodiscard]] StatusCode OpDup(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpRotate(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpMakeList(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpAppendToList(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpJoinValuesToList(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpErrorFamily(EngineContext* ctx, const int16_t* ins);  // Error ... Lasterror
[[nodiscard]] StatusCode OpTryMark(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpAssert(EngineContext* ctx, const int16_t* ins);

// engine/controlflow.cpp
[[nodiscard]] StatusCode OpCaseTest(EngineContext* ctx, const int16_t* ins);
// The loop steps end the loop themselves: on kIndexOutOfRange they jump by o
// and return 0.
[[nodiscard]] StatusCode OpForNext(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpForNextRange(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpRangeIterator(EngineContext* ctx, const int16_t* ins);
[[nodiscard]] StatusCode OpRangeLastValue(EngineContext* ctx, const int16_t* ins);

// engine/linemarkers.cpp
[[nodiscard]] StatusCode OpLineMarker(EngineContext* ctx, const int16_t* ins);

// engine/corebuiltins.cpp: builtins the engine itself holds.
[[nodiscard]] StatusCode OpArgumentCount(EngineContext* ctx, const int16_t* ins);      // nargin, nargout
[[nodiscard]] StatusCode OpRealPart(EngineContext* ctx, const int16_t* ins);           // real
[[nodiscard]] StatusCode OpToIntegerClass(EngineContext* ctx, const int16_t* ins);     // int8 ... uint64
[[nodiscard]] StatusCode OpFunctionReference(EngineContext* ctx, const int16_t* ins);  // str2fun, @name
