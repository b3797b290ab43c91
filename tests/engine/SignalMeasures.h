#pragma once

// What the stretched-sequence tests read off rendered audio: levels and where clicks start.

#include "elem/RenderHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace elem::test {

// The largest magnitude in x[from, to).
inline float peak(const Signal& x, std::size_t from, std::size_t to)
{
    float p = 0.0f;
    for (std::size_t i = from; i < to && i < x.size(); ++i)
        p = std::max(p, std::abs(x[i]));
    return p;
}

// Frames where a click starts: the level rises above `threshold` after at least `gap` quiet frames.
inline std::vector<std::size_t> onsets(const Signal& x, float threshold, std::size_t gap)
{
    std::vector<std::size_t> found;
    std::size_t quiet = gap;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i]) > threshold) {
            if (quiet >= gap)
                found.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return found;
}

}  // namespace elem::test
