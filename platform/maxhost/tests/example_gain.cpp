// example.gain~: a signal gain in dB with a peak meter.
//   inlet 0: signal; outlet 0: signal; outlet 1 (right): messages ("peak <value>" on bang)
//   attribute "gain" (float64, dB, -70..12, default 0): y = x * 10^(gain/20), applied per vector
#include "maxhost/mspapi.h"

#include <atomic>
#include <cmath>
#include <cstddef>

namespace {

// The t_pxobject comes first, so a pointer to t_gain can be used as the object pointer the host
// and the MSP calls take.
struct t_gain {
  t_pxobject ob;
  double gain;  // dB; set by messages, read by perform on the audio thread (atomically on both sides)
  double peak;  // largest |y| since the last bang (written by perform)
  void *msgout;
};

t_class *s_gain_class = nullptr;

// The object gets one signal inlet. gain starts at 0 dB before attr_args_process applies any
// "@gain" creation words, which go through the attribute's setter.
void *gain_new(t_symbol *, long ac, t_atom *av) {
  auto *x = static_cast<t_gain *>(object_alloc(s_gain_class));
  if (!x) return nullptr;
  z_dsp_setup(&x->ob, 1);
  x->msgout = outlet_new(x, nullptr);  // created first: it ends up at the right
  outlet_new(x, "signal");
  x->gain = 0;
  attr_args_process(x, static_cast<short>(ac), av);
  return x;
}

void gain_free(t_gain *x) { z_dsp_free(&x->ob); }

// Stores the first atom as a double and ignores any further atoms; an empty list leaves gain
// unchanged. The range -70..12 comes from the clip filter added in example_gain_setup.
t_max_err gain_setgain(t_gain *x, void *, long ac, t_atom *av) {
  if (ac < 1 || !av) return MAX_ERR_NONE;
  std::atomic_ref<double>(x->gain).store(atom_getfloat(av), std::memory_order_relaxed);
  return MAX_ERR_NONE;
}

// The dB value is turned into a factor once per vector. For example, 0 dB gives 1, -6 dB gives
// about 0.501, and the maximum of 12 dB gives about 3.98. The peak is carried across vectors until
// a bang resets it.
void gain_perform64(t_gain *x, t_object *, double **ins, long, double **outs, long, long frames,
                    long, void *) {
  const double g = std::pow(10.0, std::atomic_ref<double>(x->gain).load(std::memory_order_relaxed) / 20.0);
  const double *in = ins[0];
  double *out = outs[0];
  std::atomic_ref<double> peakRef(x->peak);
  double peak = peakRef.load(std::memory_order_relaxed);
  for (long i = 0; i < frames; ++i) {
    out[i] = in[i] * g;
    peak = std::fmax(peak, std::fabs(out[i]));
  }
  peakRef.store(peak, std::memory_order_relaxed);
}

void gain_dsp64(t_gain *x, t_object *dsp64, short *, double, long, long) {
  // Registers gain_perform64 with no flags and no user data for the chain being built.
  object_method(dsp64, gensym("dsp_add64"), x, reinterpret_cast<void *>(gain_perform64), 0L, nullptr);
}

void gain_bang(t_gain *x) {
  std::atomic_ref<double> peakRef(x->peak);
  // Reads the peak and resets it to 0 in one step, so each bang reports the largest value since
  // the previous bang.
  double peak = peakRef.exchange(0.0, std::memory_order_relaxed);
  t_atom a;
  atom_setfloat(&a, peak);
  object_post(&x->ob.z_ob, "peak %f", peak);
  outlet_anything(x->msgout, gensym("peak"), 1, &a);
}

// There is only one inlet, so every inlet gets the same text. Outlet 0 is the signal outlet and
// any other index is the message outlet. Every text is limited to 512 bytes.
void gain_assist(t_gain *, void *, long io, long index, char *text) {
  if (io == ASSIST_INLET) strncpy_zero(text, "(signal) input", 512);
  else if (index == 0) strncpy_zero(text, "(signal) input times gain", 512);
  else strncpy_zero(text, "peak <value> on bang", 512);
}

}  // namespace

extern "C" void example_gain_setup(void) {
  t_class *c = class_new("example.gain~", reinterpret_cast<method>(gain_new),
                         reinterpret_cast<method>(gain_free), sizeof(t_gain), nullptr, A_GIMME, 0);
  class_addmethod(c, reinterpret_cast<method>(gain_dsp64), "dsp64", A_CANT, 0);
  class_addmethod(c, reinterpret_cast<method>(gain_bang), "bang", 0);
  class_addmethod(c, reinterpret_cast<method>(gain_assist), "assist", A_CANT, 0);
  // With a null getter the attribute is read straight from the offset of gain, while writes go
  // through gain_setgain.
  t_object *attr = attr_offset_new("gain", gensym("float64"), 0, nullptr, reinterpret_cast<method>(gain_setgain),
                                   static_cast<long>(offsetof(t_gain, gain)));
  class_addattr(c, attr);
  // The trailing 1, 1 enable both the lower and the upper limit.
  attr_addfilter_clip(attr, -70, 12, 1, 1);
  class_attr_addattr_parse(c, "gain", "label", gensym("symbol"), 0, "Gain (dB)");
  class_attr_addattr_parse(c, "gain", "minvalue", gensym("float64"), 0, "-70");
  class_attr_addattr_parse(c, "gain", "maxvalue", gensym("float64"), 0, "12");
  class_attr_addattr_parse(c, "gain", "default", gensym("float64"), 0, "0");
  class_attr_addattr_parse(c, "gain", "units", gensym("symbol"), 0, "dB");
  class_dspinit(c);
  class_register(gensym("box"), c);
  s_gain_class = c;
}
