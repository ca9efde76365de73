#pragma once

namespace velomdsp
{
// A complex number: the real part then the imaginary part and nothing else, so an array of
// complex numbers is an array of interleaved parts. T is float, double, or itself a Complex
// (the pairs that complex matrices multiply).
template <typename T>
class Complex
{
public:
    T re{};
    T im{};

    constexpr Complex() = default;
    constexpr Complex(const T& real, const T& imaginary) : re(real), im(imaginary) {}
    template <typename U>
    constexpr explicit Complex(const Complex<U>& other) : re(static_cast<T>(other.re)), im(static_cast<T>(other.im))
    {
    }

    // (a + ib)(c + id) with four multiplications.
    constexpr Complex operator*(const Complex& y) const { return Complex(re * y.re - im * y.im, re * y.im + im * y.re); }
    constexpr Complex operator+(const Complex& y) const { return Complex(re + y.re, im + y.im); }
    constexpr Complex operator-(const Complex& y) const { return Complex(re - y.re, im - y.im); }
    constexpr Complex& operator+=(const Complex& y)
    {
        re += y.re;
        im += y.im;
        return *this;
    }

    // In-place product with three multiplications: k1 = c(a + b), re = k1 - b(c + d),
    // im = k1 + a(d - c). Can differ from operator* in the last bits.
    constexpr Complex& operator*=(const Complex& y)
    {
        const T k1 = y.re * (re + im);
        const T newRe = k1 - im * (y.re + y.im);
        const T newIm = k1 + re * (y.im - y.re);
        re = newRe;
        im = newIm;
        return *this;
    }

    // Both parts scaled by s (s multiplies from the left, which matters for pairs).
    template <typename S>
    constexpr Complex Scaled(const S& s) const
    {
        return Complex(s * re, s * im);
    }

    constexpr bool operator==(const Complex& y) const { return re == y.re && im == y.im; }
    constexpr bool operator!=(const Complex& y) const { return !(*this == y); }
};
} // namespace velomdsp
