// wov.ola~: overlap-adds incoming matrices and vectors into a forward delay line and plays it
// out, one signal outlet per channel; every sample is read once and then cleared.
#include "ola/ola.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

namespace {

// Upper limit for the outlet count chosen at creation; the core itself allows up to 65536.
constexpr long kMaxChannels = 64;
using Ola = wov_ola;

maxext_class *s_class = nullptr;
t_symbol *s_classname = nullptr;

// Valid because maxext_object is the first member of wov_ola.
Ola *as_ola(maxext_object *x) { return reinterpret_cast<Ola *>(x); }

bool is_number(const t_atom *a) { return a->a_type == A_LONG || a->a_type == A_FLOAT; }

long truncated(const t_atom *a) {
  const double v = atom_getfloat(a);
  // NaN fails v == v and becomes 0; other values are limited to ±1e15, so the cast to long cannot
  // overflow.
  if (!(v == v)) return 0;
  return static_cast<long>(std::clamp(v, -1e15, 1e15));
}

void set_channel(Ola *x, double value) {
  const double v = value == value ? std::clamp(value, -1e15, 1e15) : 0.0;
  // Users count channels from 1. For example, 1 becomes index 0, and 0 or less becomes −1, which
  // turns pasting off. 3.7 on 2 channels is truncated to 3, capped to 2, and becomes index 1.
  const long c = std::clamp<long>(static_cast<long>(v), 0, x->delay_line->core->channels);
  x->channel = static_cast<int32_t>(c - 1);
}

double non_negative(double v) { return v > 0.0 ? v : 0.0; }

// ---------------------------------------------------------------- arguments and attributes

void arg_channels(maxext_object *x, long, const t_atom *argv) {
  // The count is fixed by ola_new from a leading number argument; here a different count, such as
  // one from an expression, is only reported.
  const long n = std::clamp<long>(truncated(argv), 1, kMaxChannels);
  if (n != as_ola(x)->delay_line->core->channels)
    maxext_error(x, "cannot set number of channels with expression (number argument required)");
}

// Negative sizes become 0, as do negative delays in arg_delay.
void arg_size(maxext_object *x, long, const t_atom *argv) { as_ola(x)->delay_line->size = non_negative(atom_getfloat(argv)); }

void arg_delay(maxext_object *x, long, const t_atom *argv) { as_ola(x)->delay = non_negative(atom_getfloat(argv)); }

void arg_channel(maxext_object *x, long, const t_atom *argv) { set_channel(as_ola(x), atom_getfloat(argv)); }

void attr_interp(maxext_object *x, long, const t_atom *argv) {
  Ola *o = as_ola(x);
  if (is_number(argv)) {
    // Any nonzero number turns interpolation on.
    o->interp = truncated(argv) != 0 ? 1 : 0;
  } else if (argv->a_type == A_SYM) {
    t_symbol *s = argv->a_w.w_sym;
    // Symbols are compared by identity, against the library's shared on/yes/off/no symbols.
    if (s == jxk_s_on || s == jxk_s_yes)
      o->interp = 1;
    else if (s == jxk_s_off || s == jxk_s_no)
      o->interp = 0;
    else
      maxext_error(x, "invalid interpolation mode %s", s->s_name);
  } else {
    maxext_error(x, "invalid argument for interpolation mode");
  }
}

void attr_unit(maxext_object *x, long, const t_atom *argv) {
  if (argv->a_type != A_SYM) {
    maxext_error(x, "invalid unit argument");
    return;
  }
  const int code = wovel_unit_from_symbol(argv->a_w.w_sym);
  // An unknown unit leaves the current unit unchanged.
  if (code == WOVEL_UNIT_NONE)
    maxext_error(x, "invalid unit: %s", argv->a_w.w_sym->s_name);
  else
    as_ola(x)->delay_line->unit = code;
}

void msg_clear(maxext_object *x, long, const t_atom *) {
  // The clear is queued like a paste, so a full queue drops it.
  if (delayline_clear(as_ola(x)->delay_line) != wovel::PasteStatus::pasted)
    maxext_error(x, "too many pastes pending: clear dropped");
}

// ---------------------------------------------------------------- pasting

void paste(Ola *x, jxk_object *o) {
  maxext_object *ext = &x->ext;
  wovel_delayline *line = x->delay_line;
  const double sr = wovel_get_sr();
  // The delay is converted from the line's unit to samples at the current rate before any checks.
  const double offset = wovel_unit_to_samp(x->delay, line->unit, sr);
  const double delta = wovel_get_delta();
  if (maxext_dsp_idle(ext)) return;

  uint64_t late = 0;
  wovel::PasteStatus status = wovel::PasteStatus::nothing;
  if (o->jclass == fmat_class) {
    // With the channel set to −1, fmat and fvec input is ignored without an error.
    if (x->channel < 0) return;
    status = delayline_paste_fmat(line, reinterpret_cast<fmat *>(o), offset, delta, x->channel, x->interp, &late);
  } else if (o->jclass == fvec_class) {
    if (x->channel < 0) return;
    status = delayline_paste_fvec(line, reinterpret_cast<fvec *>(o), offset, delta, x->channel, x->interp, &late);
  } else {
    maxext_error(ext, "cannot overlap-add %s", o->jclass->name->s_name);
    return;
  }
  // late holds samples dropped by earlier pastes, collected and reset by this call.
  if (late) maxext_warning(ext, "%" PRIu64 " samples arrived too late and were dropped", late);
  if (status == wovel::PasteStatus::queue_full) maxext_error(ext, "too many pastes pending: paste dropped");
  if (status == wovel::PasteStatus::no_memory) maxext_error(ext, "out of memory: paste dropped");
}

// Inlet 0 pastes the object, inlet 1 sets the delay, and inlet 2 sets the channel; other inlets do
// nothing.
void action(Ola *x, long inlet, double value, const t_atom *argv) {
  switch (inlet) {
  case 0: paste(x, jxmrte_atom_get_object(argv)); break;
  case 1: x->delay = non_negative(value); break;
  case 2: set_channel(x, value); break;
  default: break;
  }
}

const char *class_name_of(const t_atom *a) { return jxmrte_atom_get_class(a)->name->s_name; }

void inlet_handler(maxext_object *ext, long inlet, long argc, const t_atom *argv) {
  Ola *x = as_ola(ext);
  jxk_class *type = jxmext_class_inlet_type(ext->ext_class, inlet);
  // An inlet with no declared type is handled as taking any object.
  const int kind = type ? type->kind : JXK_KIND_OBJECT;
  switch (kind) {
  case JXK_KIND_VOID:
    maxext_error(ext, "inlet %ld: doesn't understand %s", inlet, argc > 0 ? class_name_of(argv) : "void");
    return;
  case JXK_KIND_NUMBER:
    if (argc < 1)
      maxext_error(ext, "inlet %ld: argument missing", inlet);
    else if (!is_number(argv))
      maxext_error(ext, "inlet %ld: doesn't understand %s (%s required)", inlet, class_name_of(argv), "number");
    else
      action(x, inlet, atom_getfloat(argv), argv);
    return;
  case JXK_KIND_SYMBOL:
    if (argc > 0 && argv->a_type != A_SYM) {
      maxext_error(ext, "inlet %ld: doesn't understand %s (%s required)", inlet, class_name_of(argv), "symbol");
      return;
    }
    // A symbol inlet that gets a symbol, or nothing, goes on to the same checks as an anything
    // inlet.
    [[fallthrough]];
  case JXK_KIND_ANYTHING:
    if (argc < 1)
      maxext_error(ext, "inlet %ld: argument missing", inlet);
    else
      action(x, inlet, 0.0, argv);
    return;
  case JXK_KIND_SIGNAL:
  // Signal and varargs input is ignored here.
  case JXK_KIND_VARARGS: return;
  default: break;
  }
  // Other kinds numbered 8 or less are passed on without checks.
  if (kind <= 8) {
    action(x, inlet, 0.0, argv);
    return;
  }
  if (argc < 1) {
    maxext_error(ext, "inlet %ld: argument missing", inlet);
    return;
  }
  jxk_object *o = jxmrte_atom_get_object(argv);
  // An inlet declared as any accepts every object; otherwise the object's class must match
  // exactly.
  const bool any = !type || type == jxmext_pseudoclass_any;
  if (o && (any || o->jclass == type))
    action(x, inlet, 0.0, argv);
  else if (o)
    maxext_error(ext, "inlet %ld: doesn't understand %s (%s required)", inlet, o->jclass->name->s_name, type->name->s_name);
  else
    maxext_error(ext, "inlet %ld: doesn't understand %s (%s required)", inlet, class_name_of(argv), "JXM object");
}

// ---------------------------------------------------------------- DSP

void ola_perform(maxext_object *ext, double **outs, long numouts, long frames, void *) {
  Ola *x = as_ola(ext);
  // While DSP is idle, the outputs are zeroed and the core is not run, so queued pastes wait.
  if (maxext_dsp_idle(ext)) {
    for (long c = 0; c < numouts; ++c) std::memset(outs[c], 0, sizeof(double) * static_cast<size_t>(frames));
    return;
  }
  // The core's perform runs inside the enter/exit pair, after the scheduled state is advanced.
  wovel_scheduled_enter(&x->scheduled);
  wovel_scheduled_advance(&x->scheduled);
  x->delay_line->core->perform(outs, static_cast<int32_t>(numouts), static_cast<int32_t>(frames));
  wovel_scheduled_exit(&x->scheduled);
}

void ola_dsp(maxext_object *ext, double samplerate, long vectorsize) {
  Ola *x = as_ola(ext);
  wovel_scheduled_reset(&x->scheduled, samplerate, vectorsize);
  // After a failure the perform routine is still added; the core's ring is then empty, so its
  // perform writes zeros.
  switch (delayline_reset(x->delay_line, vectorsize, samplerate)) {
  case wovel::ResetStatus::too_large:
    // 2147483648 is the core's ring limit of 2^31 frames.
    maxext_error(ext, "delay line too long (at most 2147483648 frames): output is silent");
    break;
  case wovel::ResetStatus::no_memory:
    maxext_error(ext, "out of memory for the delay line: output is silent");
    break;
  default: break;
  }
  maxext_dsp_add(ext, ola_perform, nullptr);
}

// ---------------------------------------------------------------- life cycle

void *ola_new(t_symbol *, long argc, t_atom *argv) {
  maxext_object *ext = maxext_init(jxmext_class_get_by_name(s_classname), argc, argv);
  if (!ext) {
    error("cannot find %s JXM external", s_classname->s_name);
    return nullptr;
  }
  Ola *x = as_ola(ext);
  // delay_line starts null, so ola_free skips the release if the object is freed before the line
  // exists.
  x->delay_line = nullptr;
  x->delay = 0.0;
  x->channel = 0;
  x->interp = 0;
  wovel_scheduled_init(&x->scheduled, 0);

  jxk_object *line = jxk_object_create(_delayline_class, 0, nullptr);
  if (!line) {
    maxext_error(ext, "out of memory");
    object_free(ext);
    return nullptr;
  }
  // This reference is held until ola_free releases it.
  jxk_object_retain(line);
  x->delay_line = reinterpret_cast<wovel_delayline *>(line);
  x->delay_line->type = WOVEL_DELAYLINE_WRITE;

  long channels = 1;
  // Only a leading number argument sets the count, clamped to 1 to 64; otherwise it is 1.
  if (jxmext_init_get_argument_count(argc, argv) >= 1 && is_number(&argv[0]))
    channels = std::clamp<long>(truncated(&argv[0]), 1, kMaxChannels);
  x->delay_line->core->channels = static_cast<int32_t>(channels);
  // One signal outlet per channel.
  jxmext_set_dsp_outlets(ext, channels);

  maxext_init_finalize(ext, argc, argv);
  return x;
}

void ola_free(Ola *x) {
  wovel_scheduled_delete(&x->scheduled);
  maxext_delete(&x->ext);
  // Releases the reference taken in ola_new, then clears the pointer so it is not released twice.
  if (x->delay_line) jxk_object_release(&x->delay_line->ob);
  x->delay_line = nullptr;
}

} // namespace

extern "C" void wov_ola_setup(void) {
  jxmlib_init();
  // Later calls only initialise the library and return, so the class is registered once.
  if (s_class) return;
  s_classname = gensym("wov.ola~");
  maxext_class *c = maxext_class_init("wov.ola~", sizeof(Ola), JXM_METHOD(ola_new),
                                      JXM_METHOD(ola_free));
  // If class creation fails, s_class stays null, so a later call tries again.
  if (!c) return;
  wovel_init();
  jxmext_class_descr(c, "Overlap-add",
                     "Performs the overlap-add of incoming vectors into a forward delayline. The vector will be "
                     "shortened at the end of the delayline.");
  maxext_class_dsp(c, ola_dsp);
  maxext_class_message(c, "clear", msg_clear, "clear delay line");
  t_atom def;
  atom_setlong(&def, 1);
  // Arguments in order: channels, size, delay and channel, with defaults 1, 100, 0 and 1.
  jxmext_class_argument(c, jxk_number_class, &def, arg_channels, "<num: channels> - number of output channels [1]");
  atom_setlong(&def, 100);
  jxmext_class_argument(c, jxk_number_class, &def, arg_size, "<num: size> - buffer size [100]");
  atom_setlong(&def, 0);
  jxmext_class_argument(c, jxk_number_class, &def, arg_delay, "<num: delay> - delay position [0]");
  atom_setlong(&def, 1);
  jxmext_class_argument(c, jxk_number_class, &def, arg_channel,
                        "<num: channel> - output channel (0 switches off) [1]");
  maxext_class_attribute(c, "interp", jxmext_pseudoclass_anything, attr_interp,
                         "<bool: switch> - enable/disable interpolation ['off']");
  maxext_class_attribute(c, "unit", jxmext_pseudoclass_anything, attr_unit,
                         "<'msec'|'sec'|'samp': unit> - set time unit to msecs, secs or samples ['msec']");
  jxmext_class_outlet(c, 0, jxmext_pseudoclass_signal, "- sum delay line output");
  // Inlet 0 takes any object; paste then accepts only fmat or fvec.
  jxmext_class_inlet(c, 0, jxmext_pseudoclass_any, "<fmat|fvec: vector> - overlap-add vector at given delay position");
  jxmext_class_inlet(c, 1, jxk_number_class, "<num: delay> - set delay");
  jxmext_class_inlet(c, 2, jxk_number_class, "<num: channel> - set output channel (0 switches off)");
  // Inlet −1 is declared varargs, a kind that inlet_handler ignores.
  jxmext_class_inlet(c, -1, jxmext_pseudoclass_varargs, nullptr);
  // All input reaches inlet_handler, which decides by the inlet's declared type.
  maxext_class_set_default_method(c, inlet_handler);
  maxext_class_init_finalize(c);
  // Set only after the class is finalised, so the early return above happens only once setup has
  // completed.
  s_class = c;
}
