#include "SystemNodeTypes.h"

namespace korvex {

void registerSystemNodeTypes(elem::Runtime& runtime)
{
    // The sample-playback types register here as they are built.
    (void) runtime;
}

}  // namespace korvex
