#pragma once

// Reference cases for the filter-design tests, written by tools/filterdesign_tables.py (scipy
// under Debian's python3) into filterdesign_tables.cpp. Inputs are single-precision values as the
// toolkit sees them; references are computed by scipy in double precision from those values.

namespace filterdesign_tables
{
struct SolveCase
{
    const char* kind;   // "spd", "general", "tall", "hilbert"
    int rows;
    int cols;
    int rhs;
    const float* A;     // rows x cols, row-major
    const float* B;     // rows x rhs
    const double* X;    // cols x rhs: solve (square) or lstsq (tall)
    const double* inverse;  // cols x cols for square A, else nullptr
    double cond;        // 2-norm condition number of A
};

struct EigCase
{
    const char* kind;   // "diagonal", "symmetric", "hessenberg", "companion", "random", "pencil"
    int n;
    const float* A;
    const float* B;     // the pencil's B, nullptr for a standard problem
    const double* re;   // eigenvalues in scipy's order
    const double* im;
    const double* cond; // eigenvalue condition numbers 1 / |y^H x| (unit left and right vectors)
};

struct TzeroCase
{
    int n;
    int relativeDegree; // 0 when D != 0
    const float* A;
    const float* B;
    const float* C;
    float D;
    int numZeros;
    const double* zeroRe;  // roots of the ss2tf numerator
    const double* zeroIm;
    double gain;           // its leading non-zero coefficient
};

struct ZpkCase
{
    int nz;
    int np;
    const float* zeroRe;
    const float* zeroIm;
    const float* poleRe;
    const float* poleIm;
    float k;
    int numFrequencies;
    const double* w;            // radians per sample
    const double* scipyMagnitude;  // |H| of scipy.signal.zpk2sos's rows (double)
};

struct ButterCase
{
    int type;           // 0 low-pass, 1 high-pass, 2 band-pass, 3 band-stop
    int order;
    float f1;
    float f2;
    float fs;
    int numRoots;
    const double* zeroRe;
    const double* zeroIm;
    const double* poleRe;
    const double* poleIm;
    double k;
    int numFrequencies;
    const double* frequencies;  // Hz
    const double* dB;           // scipy's sos response in dB (double)
    double floatPoleDeviation;  // largest pole move when scipy's own rows are rounded to float
    double floatDbDeviation;    // largest response move (dB, where above -60 dB) from that rounding
};

extern const SolveCase kSolveCases[];
extern const int kNumSolveCases;
extern const EigCase kEigCases[];
extern const int kNumEigCases;
extern const TzeroCase kTzeroCases[];
extern const int kNumTzeroCases;
extern const ZpkCase kZpkCases[];
extern const int kNumZpkCases;
extern const ButterCase kButterCases[];
extern const int kNumButterCases;
} // namespace filterdesign_tables
