#pragma once

#include <elem/Runtime.h>

namespace korvex {

// Message thread. Registers the system's own node types in a fresh runtime, in their fixed order
// ("kxsampleseq", "kxsampleseqstretch", "kxsample"); a name already taken keeps its existing type.
void registerSystemNodeTypes(elem::Runtime& runtime);

}  // namespace korvex
