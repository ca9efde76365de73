#pragma once

#include "math/VelomDspComplex.h"

// The roots of the Bessel polynomials P_n(s) = sum over k = 0..n of (n+k)! / ((n-k)! k!) s^(n-k)
// for the orders 1 to 40 (twice the roots of the reverse Bessel polynomials), made offline at high
// precision by tools/bessel_roots.py. Table n holds n roots: every root with a positive imaginary
// part followed by its conjugate, pairs by decreasing imaginary part, and for odd n the one real
// root last.
struct BesselPolynomialHelper
{
    static constexpr unsigned int maxOrder = 40;

    static const velomdsp::Complex<double> roots_1[1], roots_2[2], roots_3[3], roots_4[4], roots_5[5];
    static const velomdsp::Complex<double> roots_6[6], roots_7[7], roots_8[8], roots_9[9], roots_10[10];
    static const velomdsp::Complex<double> roots_11[11], roots_12[12], roots_13[13], roots_14[14], roots_15[15];
    static const velomdsp::Complex<double> roots_16[16], roots_17[17], roots_18[18], roots_19[19], roots_20[20];
    static const velomdsp::Complex<double> roots_21[21], roots_22[22], roots_23[23], roots_24[24], roots_25[25];
    static const velomdsp::Complex<double> roots_26[26], roots_27[27], roots_28[28], roots_29[29], roots_30[30];
    static const velomdsp::Complex<double> roots_31[31], roots_32[32], roots_33[33], roots_34[34], roots_35[35];
    static const velomdsp::Complex<double> roots_36[36], roots_37[37], roots_38[38], roots_39[39], roots_40[40];

    // roots[n] is roots_n for n = 1..40; roots[0] is null.
    static const velomdsp::Complex<double>* const roots[maxOrder + 1];
};
