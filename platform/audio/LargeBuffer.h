#pragma once

// Large buffers that are filled once, front to back: decoded audio, and the file bytes it comes from.
// Every fresh 4 KiB page costs a fault when first written, about 10 us each on our machines, so a
// 3-minute stereo file at 48 kHz (17000 pages) would spend more on faults than on decoding. On Linux
// these buffers ask for transparent huge pages, which turns that into a few dozen faults; elsewhere
// they are plain reservations.
//
// Any thread.

#include <cstddef>
#include <vector>

namespace korvex::audio {

// Advice only: the memory and its contents are unchanged, and a kernel without huge pages ignores it.
void adviseHugePages(void* data, std::size_t bytes);

// vector::reserve, with huge pages for the reserved memory when it is large.
template <typename T>
void reserveLarge(std::vector<T>& buffer, std::size_t count)
{
    buffer.reserve(count);
    adviseHugePages(buffer.data(), buffer.capacity() * sizeof(T));
}

}  // namespace korvex::audio
