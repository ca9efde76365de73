// Measured behaviour of synthesis: oscillation and decay, pickups, couplings, energy,
// precision, freeze/reset/sample rate, peak records and allocation.
#include "engine_fixture.h"

// The counting operator new below pairs with free() on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <new>

using kelvory_test::Engine;
using kelvory_test::crossing_frequency;
using kelvory_test::envelope_decay;
using kelvory_test::spectral_peak;
using kelvory_test::take_errors;

namespace {
// Counting flag and counter used by the replacement operator new to check that synthesis allocates
// nothing.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// Replaces global new for the whole test binary and counts allocations only while g_counting is
// set. A size of 0 is rounded up to 1 so that malloc still returns a distinct pointer.
void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both delete forms release with free, to match the malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const double kPi = 3.14159265358979323846;
const double kRate = 48000;

// An oscillator held at 1 mm by h_hold (weight message "hold@w"), heard by its velocity.
std::vector<std::string> held_oscillator(const std::string& h, double m, double k, double fl, double cl) {
  // Four statements: the oscillator, an access to it, a DYNAMIC controller named h@w starting at
  // 1, and a POSITION connection that holds the access at 0.001 with that weight. Sending 0 to h@w
  // releases it.
  return {h + " = make_object('harmonic-oscillator'," + std::to_string(m) + "," + std::to_string(k) + "," +
              std::to_string(fl) + "," + std::to_string(cl) + ")",
          h + "_access_out_1 = make_access(" + h + ",[1],'NORMAL')",
          h + "_w = make_controller('DYNAMIC',1,-1,1,'" + h + "@w')",
          h + "_hold = make_connection('POSITION'," + h + "_access_out_1,0.001," + h + "_w)"};
}


TEST(Dynamics, OscillatorSoundsAndDecaysAsItsQueriesSay) {
  for (double rate : {48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    Engine e(rate);
    e.script(held_oscillator("h", 0.1, 15000, 100, 10));
    e.script({"o = make_point_output(h_access_out_1,0,1)"});
    e.synth(960);
    // Releases after 960 held samples and records one second of free vibration.
    e.message("h@w", {0});
    auto out = e.synth(long(rate))[0];
    double f = e.frequency("h", 0), a = e.loss("h", 0);
    // Damped frequency sqrt((2πf)² − a²)/2π. The measured crossings must match the queried
    // frequency within 0.5 % and this damped value within 1e-4.
    double damped = std::sqrt(std::pow(2 * kPi * f, 2) - a * a) / (2 * kPi);
    EXPECT_NEAR(crossing_frequency(out, rate), f, 0.005 * f);
    EXPECT_NEAR(crossing_frequency(out, rate), damped, 1e-4 * damped);
    EXPECT_NEAR(envelope_decay(out, rate), a, 0.02 * a);
  }
}

TEST(Dynamics, SampleRateChangeKeepsThePitch) {
  Engine e(48000);
  e.script(held_oscillator("h", 0.1, 15000, 0, 0));
  e.script({"o = make_point_output(h_access_out_1,0,1)"});
  // Changes the rate through set_info after the model is built; the queried mode frequency must
  // still be heard at 22050 Hz.
  Kelvory_Arguments* a = kelvory_alloc_arguments("sd");
  a->values[0].s = "sample-rate";
  a->values[1].d = 22050;
  ASSERT_EQ(kelvory_set_info(e.ctx(), a), 0);
  kelvory_free_arguments(a);
  EXPECT_DOUBLE_EQ(kelvory_get_sample_rate(e.ctx()), 22050);
  e.synth(64);
  e.message("h@w", {0});
  auto out = e.synth(22050)[0];
  EXPECT_NEAR(crossing_frequency(out, 22050), e.frequency("h", 0), 1e-4 * e.frequency("h", 0));
}

TEST(Dynamics, TwoPickupsSeeTheRatioOfTheModeShape) {
  Engine e;
  e.script({"s = make_object('mono-string',1,1,94.66,1000,0.001,1e9,1,1)",
            "s_access_in_1 = make_access(s,0.3,'TRANS0')",
            "p1 = make_access(s,0.2,'TRANS0')",
            "p2 = make_access(s,0.5,'TRANS0')",
            "w = make_controller('DYNAMIC',1,-1,1,'w')",
            "hold = make_connection('POSITION',s_access_in_1,0.001,w)",
            "o1 = make_point_output(p1,0,1)",
            "o2 = make_point_output(p2,1,1)"});
  e.synth(640, 2);
  e.message("w", {0});
  auto out = e.synth(4800, 2);
  double a1 = 0, a2 = 0;
  // Largest absolute sample on each pickup channel.
  for (size_t i = 0; i < out[0].size(); ++i) a1 = std::max(a1, std::fabs(out[0][i])), a2 = std::max(a2, std::fabs(out[1][i]));
  // Expected ratio sin(0.2π)/sin(0.5π) ≈ 0.588, the first sine mode shape evaluated at the two
  // pickup positions.
  EXPECT_NEAR(a1 / a2, std::sin(0.2 * kPi) / std::sin(0.5 * kPi), 1e-9);
}

TEST(Dynamics, PositionsAreMetresUnlessNormalised) {
  std::vector<std::vector<double>> runs;
  for (int normalised : {0, 1}) {
    Engine e;
    kelvory_set_access_normalised(e.ctx(), normalised);
    // On a 2 m string, 0.2 normalised and 0.4 m name the same point, so the two runs must agree to
    // 1e-12.
    std::string at = normalised ? "0.2" : "0.4";  // on a string of 2 m
    e.script({"s = make_object('mono-string',20,2,94.66,1000,0.001,1e9,1,1)",
              "a = make_access(s," + at + ",'TRANS0')",
              "w = make_controller('DYNAMIC',1,-1,1,'w')",
              "hold = make_connection('POSITION',a,0.001,w)",
              "o = make_point_output(a,0,1)"});
    e.synth(640);
    e.message("w", {0});
    runs.push_back(e.synth(4800)[0]);
  }
  for (size_t i = 0; i < runs[0].size(); ++i) ASSERT_NEAR(runs[0][i], runs[1][i], 1e-12) << i;
  // Guards against both runs passing by being silent.
  EXPECT_GT(std::fabs(runs[0][100]), 0);
}

// Magnitude spectrum (Blackman-Harris window, radix-2 FFT) of the first 2^bits samples.
std::vector<double> magnitudes(const std::vector<double>& x, int bits) {
  // n = 2^bits. Samples beyond x are zero-padded, and each sample is weighted by a four-term
  // Blackman-Harris window.
  size_t n = size_t(1) << bits;
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) {
    double t = 2 * kPi * double(i) / double(n);
    double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    a[i] = i < x.size() ? x[i] * w : 0.0;
  }
  // Bit-reversal permutation, which puts the input in the order the in-place butterflies below
  // need.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Iterative butterflies: each pass doubles the transform length, using the twiddle factor
  // e^(−2πi/len).
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> step = std::polar(1.0, -2 * kPi / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> z = 1;
      for (size_t k = 0; k < len / 2; ++k, z *= step) {
        std::complex<double> u = a[i + k], v = a[i + k + len / 2] * z;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  // Only bins up to half the sample rate are kept; the upper half mirrors them for real input.
  std::vector<double> m(n / 2);
  for (size_t i = 0; i < n / 2; ++i) m[i] = std::abs(a[i]);
  return m;
}

// Frequencies of the local maxima within 60 dB of the largest.
std::vector<double> spectral_peaks(const std::vector<double>& x, double rate, int bits) {
  auto m = magnitudes(x, bits);
  double top = *std::max_element(m.begin(), m.end());
  std::vector<double> peaks;
  // A bin counts as a peak when it is the maximum of the seven bins i−3..i+3 and exceeds 1e-3 of
  // the top, that is, 60 dB. Its frequency is i·rate/2^bits; with bits 14 at 48000 Hz, bins are
  // about 2.93 Hz apart.
  for (size_t i = 3; i + 3 < m.size(); ++i)
    if (m[i] > 1e-3 * top && m[i] == *std::max_element(m.begin() + long(i) - 3, m.begin() + long(i) + 4))
      peaks.push_back(double(i) * rate / double(size_t(1) << bits));
  return peaks;
}

// A short, nearly harmonic string (f1 = 867.8 Hz) with 40 modes: modes 28 to 40 lie above
// 24 kHz. At 48 kHz they must not fold back into the audible band; at 96 kHz they sound.
TEST(Dynamics, ModesAtOrAboveHalfTheSampleRateAreLeftOut) {
  // sqrt(94.66 / (1000·π·0.001²)) ≈ 173.6, divided by twice the 0.1 m length gives about 867.8 Hz.
  const double f1 = std::sqrt(94.66 / (1000 * kPi * 1e-6)) / (2 * 0.1);
  for (const char* precision : {"double", "float"}) {
    SCOPED_TRACE(precision);
    Engine e(48000);
    e.script({std::string("set_precision('") + precision + "')",
              "s = make_object('mono-string',40,0.1,94.66,1000,0.001,0,0,2)",
              "a = make_access(s,0.0123,'TRANS0')",
              "p = make_access(s,0.0371,'TRANS0')",
              "w = make_controller('DYNAMIC',1,-1,1,'w')",
              "hold = make_connection('POSITION',a,0.0001,w)",
              "o = make_point_output(p,0,1)"});
    EXPECT_NEAR(e.frequency("s", 39), 40 * f1, 1e-6) << "the query still gives every mode";
    for (double rate : {48000.0, 96000.0}) {
      SCOPED_TRACE(rate);
      if (rate != 48000) {
        Kelvory_Arguments* r = kelvory_alloc_arguments("sd");
        r->values[0].s = "sample-rate";
        r->values[1].d = rate;
        ASSERT_EQ(kelvory_set_info(e.ctx(), r), 0);
        kelvory_free_arguments(r);
        // After the rate change, the dynamics are reset and w is set back to 1, because the
        // previous pass released the hold.
        ASSERT_EQ(kelvory_reset_objects_dynamics(e.ctx(), nullptr), 0);
        e.message("w", {1});
      }
      e.synth(640);
      e.message("w", {0});
      // 2^14 samples at 48 kHz and 2^15 at 96 kHz both span about 0.34 s, so the bin width is the
      // same for both rates.
      const int bits = rate == 48000 ? 14 : 15;
      auto out = e.synth(long(1) << bits)[0];
      auto peaks = spectral_peaks(out, rate, bits);
      int low = 0, high = 0;  // modes heard below and above 24 kHz
      for (double f : peaks) {
        double n = std::round(f / f1);
        EXPECT_NEAR(f, n * f1, 10) << "a partial off the harmonic series";
        EXPECT_LE(n, 40);
        (n * f1 < 24000 ? low : high) += std::fabs(f - n * f1) <= 10;
      }
      EXPECT_GE(low, 20);
      // At 48 kHz nothing above 24 kHz is required; at 96 kHz at least 10 of the modes 28 to 40
      // must be heard.
      EXPECT_GE(high, rate == 48000 ? 0 : 10);
    }
  }
}

// multi() (or the host's multi-instrument step) keeps the instrument built so far: the next
// new() builds another one beside it, with names of its own, and both sound. Without it,
// new() starts over.
TEST(Dynamics, MultiKeepsTheInstrumentAndBuildsAnotherBesideIt) {
  // fa = sqrt(15000/0.1)/2π ≈ 61.6 Hz and fb = sqrt(40000/0.1)/2π ≈ 100.7 Hz.
  const double fa = std::sqrt(15000 / 0.1) / (2 * kPi), fb = std::sqrt(40000 / 0.1) / (2 * kPi);
  auto instrument = [](const std::string& k, const std::string& message) {
    return std::vector<std::string>{"new()",
                                    "h = make_object('harmonic-oscillator',0.1," + k + ",0,1)",
                                    "a = make_access(h,1,'NORMAL')",
                                    "w = make_controller('DYNAMIC',1,-1,1,'" + message + "')",
                                    "hold = make_connection('POSITION',a,0.001,w)",
                                    "o = make_point_output(a,0,1)"};
  };
  for (int step : {0, 1, 2}) {  // none, the statement multi(), the host's call
    SCOPED_TRACE(step);
    Engine e;
    e.script(instrument("15000", "first@w"));
    if (step == 1) e.script({"multi()"});
    if (step == 2) {
      ASSERT_EQ(kelvory_multi(e.ctx()), 0);
    }
    e.script(instrument("40000", "second@w"));
    // Each instrument defines five variables, so keeping the first gives 10.
    EXPECT_EQ(kelvory_script_get_num_variables(e.ctx()), step ? 10 : 5);
    e.synth(640);
    e.message("first@w", {0});
    e.message("second@w", {0});
    auto out = e.synth(16384)[0];
    double a = std::abs(spectral_peak(out, kRate, 0, fa - 20, fa + 20, 0.5) - fa);
    double b = std::abs(spectral_peak(out, kRate, 0, fb - 20, fb + 20, 0.5) - fb);
    EXPECT_LT(b, 1);
    auto m = magnitudes(out, 14);
    double bin = kRate / 16384;
    // Compares the spectrum at the bins nearest fa and fb (about 2.93 Hz wide). The ratio is near
    // 1 when both instruments sound and below 1e-3 when the first was discarded.
    double ratio = m[size_t(std::lround(fa / bin))] / m[size_t(std::lround(fb / bin))];
    if (step) {
      EXPECT_LT(a, 1);
      EXPECT_NEAR(ratio, 1, 0.5) << "both instruments sound";
    } else {
      EXPECT_LT(ratio, 1e-3) << "new() without multi() starts over";
    }
  }
  // A statement of the second instrument sees only its own names.
  Engine e;
  e.script(instrument("15000", "first@w"));
  e.script({"multi()", "new()"});
  // The second instrument's statements cannot name the first instrument's 'a', yet the host lookup
  // below still finds it.
  EXPECT_NE(e.run("o2 = make_point_output(a,0,1)"), 0);
  EXPECT_NE(take_errors().find("unknown name 'a'"), std::string::npos);
  ASSERT_NE(e.var("a"), nullptr) << "the host still finds the first instrument's names";
}

TEST(Dynamics, SpringCouplesAtTheNormalModes) {
  Engine e;
  double m1 = 0.1, k1 = 15000, m2 = 0.2, k2 = 20000, k = 5000;
  e.script(held_oscillator("a", m1, k1, 0, 0));
  e.script({"b = make_object('harmonic-oscillator',0.2,20000,0,0)",
            "b_access_in_1 = make_access(b,1,'NORMAL')",
            "sp = make_connection('SPRING',a_access_out_1,b_access_in_1,5000,0,0,1)",
            "o = make_point_output(a_access_out_1,0,1)"});
  e.synth(960);
  e.message("a@w", {0});
  auto out = e.synth(96000)[0];
  // det(K - w^2 M) = 0 for K = [[k1+k, -k], [-k, k2+k]], M = diag(m1, m2).
  double A = m1 * m2, B = -(m1 * (k2 + k) + m2 * (k1 + k)), C = (k1 + k) * (k2 + k) - k * k;
  for (double sign : {-1.0, 1.0}) {
    double f = std::sqrt((-B + sign * std::sqrt(B * B - 4 * A * C)) / (2 * A)) / (2 * kPi);
    EXPECT_NEAR(spectral_peak(out, kRate, 0, f - 2, f + 2, 0.02), f, 0.002 * f);
  }
}

TEST(Dynamics, AdhereMovesTwoOscillatorsAsOne) {
  Engine e;
  e.script(held_oscillator("a", 0.1, 15000, 0, 0));
  e.script({"b = make_object('harmonic-oscillator',0.3,5000,0,0)",
            "b_access_in_1 = make_access(b,1,'NORMAL')",
            "ad = make_connection('ADHERE',a_access_out_1,b_access_in_1,1)",
            "o = make_point_output(a_access_out_1,0,1)",
            "d = make_controller('ACCESS-POSITION',1,a_access_out_1)",
            "d2 = make_controller('ACCESS-POSITION',1,b_access_in_1)",
            "gap = make_controller('ARITHMETIC',-1,'-',{d,d2})",
            "og = make_point_output(gap,1,1)"});
  e.synth(960, 2);
  e.message("a@w", {0});
  auto out = e.synth(48000, 2);
  // Two masses moving as one: sqrt(20000/0.4)/2π ≈ 35.6 Hz. The gap between the two access
  // positions must stay within 1e-12 of zero.
  double f = std::sqrt((15000.0 + 5000.0) / (0.1 + 0.3)) / (2 * kPi);
  EXPECT_NEAR(crossing_frequency(out[0], kRate), f, 1e-3 * f);
  for (double g : out[1]) ASSERT_NEAR(g, 0, 1e-12);
}

TEST(Dynamics, PositionFollowsASineAndWeightZeroFrees) {
  Engine e;
  e.script({"s = make_object('mono-string',80,1,94.66,1000,0.001,1e9,1,1)",
            "s_access_in_1 = make_access(s,0.05,'TRANS0')",
            "sn = make_controller('SINE',1,5)",
            "amp = make_controller('EXPRESSION',1,-1,'in(1,1)*0.001',{sn})",
            "w = make_controller('DYNAMIC',1,-1,1,'w')",
            "pos = make_connection('POSITION',s_access_in_1,amp,w)",
            "y = make_controller('ACCESS-POSITION',1,s_access_in_1)",
            "o = make_point_output(y,0,1)"});
  // While weight w is 1, the access follows a 1 mm, 5 Hz sine.
  auto held = e.synth(4800)[0];
  // The access controller reads the state the previous sample left.
  for (size_t i = 1; i < held.size(); ++i)
    ASSERT_NEAR(held[i], 0.001 * std::sin(2 * kPi * 5 * double(i - 1) / kRate), 1e-6 * 0.001) << i;
  e.message("w", {0});
  auto freed = e.synth(4800)[0];
  double worst = 0;
  for (size_t i = 1; i < freed.size(); ++i)
    worst = std::max(worst, std::fabs(freed[i] - 0.001 * std::sin(2 * kPi * 5 * double(4800 + i - 1) / kRate)));
  // Once the weight is 0, the string must stray more than 0.1 mm from the sine it used to follow.
  EXPECT_GT(worst, 1e-4) << "a released access no longer follows";
}

// A string at rest and a point input driving a pick through `kind` at s_access_in_1.
std::vector<std::vector<double>> pick(const std::string& kind, const std::string& extra,
                                      const std::vector<double>& input) {
  // The connection drives s_access_in_1 from a point input. Channel 0 records the force on the
  // access and channel 1 its position; both channels are returned.
  Engine e;
  e.script({"s = make_object('mono-string',80,1,94.66,1000,0.001,1e9,1,1)",
            "s_access_in_1 = make_access(s,0.1,'TRANS0')",
            "pin = make_point_input(0,1)",
            "c = make_connection('" + kind + "',pin_access_out_1,0,s_access_in_1,0," + extra + ")",
            "f = make_controller('ACCESS-FORCE',1,s_access_in_1)",
            "y = make_controller('ACCESS-POSITION',1,s_access_in_1)",
            "of = make_point_output(f,0,1)",
            "oy = make_point_output(y,1,1)"});
  return e.synth(long(input.size()), 2, input);
}

TEST(Dynamics, StrikeNeverPulls) {
  std::vector<double> in(24000, 0.0);
  // A 10 ms half-sine push of up to 1 mm, then 490 ms of zero input.
  for (size_t i = 0; i < 480; ++i) in[i] = 0.001 * std::sin(kPi * double(i) / 480);
  auto out = pick("STRIKE", "1", in);
  double most = 0;
  bool apart = false;
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_GE(out[0][i], 0) << i;
    most = std::max(most, out[0][i]);
    // Apart means the string is more than 1 µm beyond the hammer's previous-sample position.
    if (i > 0 && out[1][i] > in[i - 1] + 1e-6) apart = true;
  }
  EXPECT_GT(most, 0.1);
  EXPECT_TRUE(apart) << "the string leaves the hammer";
}

TEST(Dynamics, PluckLetsGoAtItsBreakingForce) {
  std::vector<double> in(24000);
  // A ramp from −1 mm to +5 mm over half a second, pulling steadily harder on the string.
  for (size_t i = 0; i < in.size(); ++i) in[i] = -0.001 + 0.006 * double(i) / double(in.size());
  auto out = pick("PLUCK", "1,1", in);
  size_t release = 0;
  double most = 0;
  for (size_t i = 1; i < in.size(); ++i) {
    ASSERT_LE(std::fabs(out[0][i]), 1.0) << i;
    most = std::max(most, std::fabs(out[0][i]));
    // The force rings with the string's modes on top of its rise.
    if (!release && std::fabs(out[0][i - 1]) > 0.85 && out[0][i] == 0) release = i;
  }
  // The force must come near its 1 N limit without exceeding it, and then drop to exactly 0 right
  // after exceeding 0.85.
  EXPECT_GT(most, 0.95);
  EXPECT_GT(release, 0u) << "the pluck lets go once its force passes 1 N";
}

TEST(Dynamics, LosslessCoupledModelKeepsItsEnergy) {
  Engine e;
  e.script(held_oscillator("a", 0.1, 15000, 0, 0));
  // Both objects have zero loss (last arguments 0,0), so the energy reported by info must stay
  // within 1 % for ten seconds.
  e.script({"b = make_object('mono-string',20,1,94.66,1000,0.001,1e9,0,0)",
            "b_access_in_1 = make_access(b,0.3,'TRANS0')",
            "sp = make_connection('SPRING',a_access_out_1,b_access_in_1,3000,0,0,1)"});
  e.synth(960);
  e.message("a@w", {0});
  e.synth(64);
  double start = std::stod(e.info("energy"));
  ASSERT_GT(start, 0);
  for (int second = 0; second < 10; ++second) {
    e.synth(48000);
    EXPECT_NEAR(std::stod(e.info("energy")), start, 0.01 * start) << second;
  }
}

// The demo model: a point input through a SIGNAL holds the string until "pos@weight" 0.
std::vector<std::string> demo(const char* precision) {
  return {"new()",
          std::string("set_precision('") + precision + "')",
          "pin = make_point_input(0,1.000000)",
          "sig = make_controller('SIGNAL',1,pin)",
          "s = make_object('mono-string',80,1,94.66,1000,0.001,1e9,1,1)",
          "s_access_in_1 = make_access(s,0.05,'TRANS0')",
          "s_access_out_1 = make_access(s,0.1,'TRANS0')",
          "pos_c2 = make_controller('DYNAMIC',1,-1,1,'pos@weight')",
          "pos = make_connection('POSITION',s_access_in_1,sig,pos_c2)",
          "out_c2 = make_controller('DYNAMIC',1,-1,1,'out@gain')",
          "out = make_point_output(s_access_out_1,0,out_c2)"};
}

// 1.5 s in 64-sample vectors (1125 vectors). An impulse of 1e-4 falls on the first sample of
// vector 75 (0.1 s), and the hold is released at vector 150 (0.2 s).
std::vector<double> run_demo(bool single) {
  Engine e;
  e.script(demo(single ? "float" : "double"));
  std::vector<double> result;
  std::vector<float> in(64), out(64);
  for (long v = 0; v < long(1.5 * kRate) / 64; ++v) {
    if (v == long(0.2 * kRate) / 64) e.message("pos@weight", {0});
    std::fill(in.begin(), in.end(), 0.0f);
    if (v == long(0.1 * kRate) / 64) in[0] = 1e-4f;
    // The single-precision entry point takes float buffers; the double path copies the same input
    // into double buffers.
    if (single) {
      float* ins[1] = {in.data()};
      float* outs[1] = {out.data()};
      EXPECT_EQ(kelvory_max_synthesis(e.ctx(), 64, 1, 1, ins, outs), 0);
      result.insert(result.end(), out.begin(), out.end());
    } else {
      std::vector<double> din(in.begin(), in.end()), dout(64);
      double* ins[1] = {din.data()};
      double* outs[1] = {dout.data()};
      EXPECT_EQ(kelvory_max_synthesis_double_precision(e.ctx(), 64, 1, 1, ins, outs), 0);
      result.insert(result.end(), dout.begin(), dout.end());
    }
  }
  return result;
}

TEST(Dynamics, FloatAndDoubleDemoPeakTogetherAtTheStringModes) {
  auto f = run_demo(true), d = run_demo(false);
  // Inharmonicity coefficient from the string's parameters; partial n is expected at n·f1·sqrt(1 +
  // B·n²), with f1 ≈ 86.8 Hz for this 1 m string.
  double B = kPi * kPi * kPi * 1e9 * 1e-12 / (4 * 94.66);
  double f1 = std::sqrt(94.66 / (1000 * kPi * 1e-6)) / 2;
  for (int n = 1; n <= 5; ++n) {
    double fn = n * f1 * std::sqrt(1 + B * n * n);
    // Peaks are searched after 0.3 s, within ±1.5 Hz of each expected partial. The float and
    // double results must agree within 0.1 Hz.
    double pf = spectral_peak(f, kRate, size_t(0.3 * kRate), fn - 1.5, fn + 1.5, 0.05);
    double pd = spectral_peak(d, kRate, size_t(0.3 * kRate), fn - 1.5, fn + 1.5, 0.05);
    EXPECT_NEAR(pf, pd, 0.1) << n;
    EXPECT_NEAR(pd, fn, 0.5) << n;
  }
}

TEST(Dynamics, FreezeHoldsResetZeroesNonFiniteStops) {
  Engine e;
  e.script(held_oscillator("h", 0.1, 15000, 1, 1));
  e.script({"o = make_point_output(h_access_out_1,0,1)"});
  e.synth(640);
  e.message("h@w", {0});
  e.synth(100);
  // While frozen, every output sample equals the first; a frozen velocity that is non-zero shows
  // the state is held, not zeroed.
  ASSERT_EQ(kelvory_freeze_object(e.ctx(), e.var("h")), 0);
  auto frozen = e.synth(640)[0];
  EXPECT_NE(frozen[0], 0);
  for (double x : frozen) ASSERT_EQ(x, frozen[0]);
  ASSERT_EQ(kelvory_unfreeze_object(e.ctx(), e.var("h")), 0);
  auto thawed = e.synth(640)[0];
  EXPECT_NE(thawed[0], thawed[100]);
  EXPECT_NE(kelvory_freeze_object(e.ctx(), e.var("o")), 0) << "only objects freeze";

  ASSERT_EQ(kelvory_reset_objects_dynamics(e.ctx(), nullptr), 0);
  auto rest = e.synth(640)[0];
  for (double x : rest) ASSERT_EQ(x, 0);

  // A parameter that makes the state non-finite stops synthesis until reset.
  e.script({"mass = make_controller('DYNAMIC',1,-1,0.1,'m')",
            "g = make_object('harmonic-oscillator',mass,15000,1,1)",
            "g_access = make_access(g,1,'NORMAL')",
            "gw = make_controller('DYNAMIC',1,-1,1,'gw')",
            "gh = make_connection('POSITION',g_access,0.001,gw)"});
  // A mass of −1 makes the new oscillator's state non-finite, which sets the error.
  e.message("m", {-1});
  // Outputs are prefilled with 1, so zeros afterwards prove the vector was silenced.
  std::vector<double> in(64, 0.0), out(64, 1.0);
  double* ins[1] = {in.data()};
  double* outs[1] = {out.data()};
  kelvory_max_synthesis_double_precision(e.ctx(), 64, 1, 1, ins, outs);
  ASSERT_NE(kelvory_error_get_code_context(e.ctx()), 0);
  e.message("m", {0.1});
  // Restoring a valid mass does not clear the error; only the reset below does.
  EXPECT_NE(kelvory_max_synthesis_double_precision(e.ctx(), 64, 1, 1, ins, outs), 0);
  for (double x : out) ASSERT_EQ(x, 0);
  ASSERT_EQ(kelvory_reset_objects_dynamics(e.ctx(), nullptr), 0);
  EXPECT_EQ(kelvory_error_get_code_context(e.ctx()), 0);
  EXPECT_EQ(kelvory_max_synthesis_double_precision(e.ctx(), 64, 1, 1, ins, outs), 0);
}

// An output that is not a finite sample in the caller's precision (an expression that
// overflows, a value beyond the float range) silences the vector and stops synthesis.
TEST(Dynamics, NonFiniteOutputsStopSynthesis) {
  struct Case {
    const char* statement;
    bool single;
  };
  // exp(1000) overflows; 0/0 is NaN. 1e39·1e10 is finite as a double but beyond the float range,
  // so that case runs single precision. 1e300·1e10 overflows double.
  const Case cases[] = {
      {"c = make_controller('EXPRESSION',1,-1,'exp(1000)')", false},
      {"c = make_controller('EXPRESSION',1,-1,'0/0')", false},
      {"c = make_controller('DYNAMIC',1,-1,1e39,'c')", true},
      {"c = make_controller('DYNAMIC',1,-1,1e300,'c')", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    Engine e;
    e.script({c.statement, "o = make_point_output(c,0,1e10)"});
    std::vector<double> in(64, 0.0), out(64, 1.0);
    std::vector<float> fin(64, 0.0f), fout(64, 1.0f);
    double* ins[1] = {in.data()};
    double* outs[1] = {out.data()};
    float* fins[1] = {fin.data()};
    float* fouts[1] = {fout.data()};
    int r = c.single ? kelvory_max_synthesis(e.ctx(), 64, 1, 1, fins, fouts)
                     : kelvory_max_synthesis_double_precision(e.ctx(), 64, 1, 1, ins, outs);
    EXPECT_NE(r, 0);
    EXPECT_NE(kelvory_error_get_code_context(e.ctx()), 0);
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(c.single ? double(fout[i]) : out[i], 0.0) << i;
  }
}

// One received peak record: output channel and peak value.
struct Peak {
  long channel;
  double peak;
};
std::vector<Peak> g_peaks;
// Callback for the record messages. It checks the owner pointer and that each message is typed
// "sid": the string "peak", an integer channel, and a double peak.
void collect(void* owner, Kelvory_Arguments* m) {
  ASSERT_EQ(owner, &g_peaks);
  ASSERT_STREQ(m->types, "sid");
  ASSERT_EQ(kelvory_number_of_arguments(m->types + 1), 2);
  ASSERT_STREQ(m->values[0].s, "peak");
  g_peaks.push_back({long(m->values[1].i), m->values[2].d});
}

TEST(Dynamics, RecordSendsPeaksAndSynthesisAllocatesNothing) {
  Engine e;
  e.script(demo("double"));
  e.script({"h = make_object('harmonic-oscillator',0.1,15000,1,1)",
            "h_access = make_access(h,1,'NORMAL')",
            "st = make_connection('STRIKE',pin_access_out_1,0,h_access,0,1)",
            "pl = make_connection('PLUCK',pin_access_out_1,0,s_access_out_1,0,1,1)",
            "fe = make_connection('FELT',pin_access_out_1,0,h_access,0,0.001,1e9,3,0.5,1e-5,1)",
            "sp = make_connection('SPRING',h_access,s_access_in_1,100,1,1,1)",
            "ad = make_connection('ADHERE',h_access,s_access_out_1,0.5)",
            "sn = make_controller('SINE',1,3)",
            "ex = make_controller('EXPRESSION',1,-1,'sin(in(1,1))*0.1+1',{sn})",
            "o2 = make_point_output(ex,1,0.5)",
            "m = make_object('circ-membrane',100,0.5,1000,0.25,1,1)",
            "m_access = make_access(m,[0.1 45],'NORMAL')",
            "m_pos = make_controller('DYNAMIC',2,-1,[0.2 30],'m@position')",
            "m_out = make_access(m,m_pos,'NORMAL')",
            "sp2 = make_connection('SPRING',m_access,h_access,100,1,1,1)",
            "o3 = make_point_output(m_out,1,1)"});
  kelvory_set_foreign_message_sender(e.ctx(), &g_peaks, collect);
  Kelvory_Arguments* a = kelvory_alloc_arguments("si");
  a->values[0].s = "record";
  a->values[1].i = 4;
  ASSERT_EQ(kelvory_set_info(e.ctx(), a), 0);
  kelvory_free_arguments(a);
  ASSERT_EQ(kelvory_get_num_output_channels(e.ctx()), 2);
  ASSERT_EQ(kelvory_get_num_input_channels(e.ctx()), 1);
  std::vector<double> in(64), o0(64), o1(64);
  double* ins[1] = {in.data()};
  double* outs[2] = {o0.data(), o1.data()};
  const double moved[2] = {0.3, 60};
  g_peaks.clear();
  g_peaks.reserve(64);
  // Peaks are reserved beforehand so the callback's push_back does not count as a synthesis
  // allocation.
  g_allocations = 0;
  g_counting = true;
  for (int v = 0; v < 16; ++v) {
    for (size_t i = 0; i < 64; ++i) in[i] = 0.001 * std::sin(double(v * 64 + int(i)) / 100);
    // Moving the membrane pickup midway exercises re-resolving an access inside synthesis.
    if (v == 8) kelvory_message(e.ctx(), "m@position", 2, moved);
    kelvory_max_synthesis_double_precision(e.ctx(), 64, 1, 2, ins, outs);
  }
  g_counting = false;
  EXPECT_EQ(g_allocations, 0);
  // Records every 4 vectors over 16 vectors gives 4 records, each covering 2 channels.
  ASSERT_EQ(g_peaks.size(), 8u);  // two channels every four vectors
  EXPECT_EQ(g_peaks[0].channel, 0);
  EXPECT_EQ(g_peaks[1].channel, 1);
  // Channel 1 carries 0.5·ex, with ex between 0.9 and 1.1, so its peak is at least 0.45.
  EXPECT_GT(g_peaks[1].peak, 0.4);
  EXPECT_EQ(take_errors(), "");
}

}  // namespace
