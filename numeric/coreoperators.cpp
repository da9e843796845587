// The table through which numeric natives reach the core library's operators.
#include "numeric/coreoperators.h"

namespace {

const CoreOperators* gOperators = nullptr;

}  // namespace

void SetCoreOperators(const CoreOperators* operators) { gOperators = operators; }

const CoreOperators* GetCoreOperators() { return gOperators; }
