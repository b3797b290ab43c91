#pragma once

// The time-stretch processor's real FFT next to FFTW's single-precision one (the processor's FFT before,
// linked only by this benchmark), at the sizes the processor uses.

namespace korvex::stretch::bench {

// Prints one line per size: forward + inverse transform pair, microseconds of thread CPU time, both
// FFTs and their ratio. `rounds` pairs per size and FFT.
void printFftComparison(int rounds);

}  // namespace korvex::stretch::bench
