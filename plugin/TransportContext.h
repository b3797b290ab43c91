#pragma once

namespace korvex {

// The transport as one block sees it. The processor passes its address as the user data of every
// render call; nodes read it on the audio thread.
struct TransportContext {
    double bpm;            // tempo used for this block
    double positionBeats;  // position in quarter notes at the start of the block
    bool playing;          // whether the transport plays during this block
};

}  // namespace korvex
