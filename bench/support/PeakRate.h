#pragma once

namespace velombench
{
/// The calling thread's processor time in seconds: what the peak and the figures read against it
/// are timed in, so that time switched out on a busy machine counts for neither.
double ThreadSeconds();

/// The machine's peak single-precision multiply-add rate (multiply-adds per second) on one core,
/// measured once per process with a register-resident loop of independent multiply-add chains.
/// The loop is dispatched like the toolkit's kernels, so it runs on the instruction set they run
/// on at its full width (AVX-512 where the kernels use it; explicit FMA instructions where the
/// set has them, contraction being off in this build), timed in the thread's CPU time, best of
/// several rounds.
double PeakMultiplyAddRate();
/// Which loop measured it: the instruction set, vector width and lanes, and on x86-64 how its rate
/// compares with a plain AVX2+FMA loop of the same shape (e.g. "AVX3, 512-bit FMA x 16 lanes, ...").
const char* PeakMultiplyAddKind();
/// The plain AVX2+FMA loop's rate, measured with the peak; 0 where the processor lacks AVX2 or FMA.
double PlainAvx2FmaRate();

/// Prints the peak line ("peak multiply-add rate (<kind>): <rate> per second") that the figures of
/// a benchmark program are read against.
void PrintPeakMultiplyAddRate();
/// The main of a benchmark program whose figures are ratios to the peak: the peak line, then the
/// benchmarks the command line selects.
int RunBenchmarksAfterPeakLine(int argc, char** argv);
} // namespace velombench
