// The realtime probe for sanitizer builds. The real probe replaces the global and the C allocator and
// interposes the lock functions and blocking calls; under AddressSanitizer that would hide the
// sanitizer's own allocator checks, and under ThreadSanitizer it would hide every lock from the race
// detector. Here the probe counts nothing, and the tests that prove the audio path's counts are filtered
// out of these builds (tests/CMakeLists.txt); the other tests of the same binaries, which only link the
// probe, still run.

#include "plugin/RealtimeProbe.h"

namespace korvex::test {

RealtimeProbe::RealtimeProbe() = default;
RealtimeProbe::~RealtimeProbe() = default;
RealtimeCounts RealtimeProbe::counts() const { return {}; }
std::string RealtimeProbe::report() const { return {}; }

}  // namespace korvex::test
