#pragma once

// Tells which way a signal moved since its previous sample. Sequencers, latches and sample players use
// it for their trigger inputs: any increase is a rising edge (there is no threshold, so 0 -> 0.2 -> 0.4
// rises twice), any decrease a falling edge.
//
// Audio thread only; one detector per watched input, kept across blocks so that an edge on a block
// boundary is seen exactly once.

namespace elem {

struct ChangeDetector {
    // +1 when x is above the previous sample, -1 when below, 0 when equal (or either is NaN).
    int step(float x)
    {
        const int direction = x > previous ? 1 : (x < previous ? -1 : 0);
        previous = x;
        return direction;
    }

    bool rises(float x) { return step(x) > 0; }

    float previous = 0.0f;
};

}  // namespace elem
