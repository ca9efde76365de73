// The "delayline" data class, its paste entry points and the holder operations.
#include "wovel/wovel.h"

#include <cmath>
#include <new>

extern "C" {
// Class handle set by wovel_delay_init; set() creates new lines through it and accepts an existing
// object only when the object's class is this one.
jxk_class *_delayline_class = nullptr;
}

namespace {

t_symbol *s_delayline = nullptr;

// Parses the optional arguments in order: a type symbol, then a size, then a channel count. Any
// symbol other than read or write leaves type -1. The size defaults to 100 in the line's unit
// (milliseconds), and the channel count defaults to 1 and is clamped to 1..65536. For example,
// "write 250 2" gives a write line of 250 ms with 2 channels, and "250" gives type -1 with 250 ms
// and 1 channel. Returns -1 when the core cannot be allocated.
int delayline_construct(jxk_object *self, long argc, const t_atom *argv) {
  wovel_delayline *line = reinterpret_cast<wovel_delayline *>(self);
  long i = 0;
  line->type = -1;
  if (argc > 0 && argv[0].a_type == A_SYM) {
    t_symbol *s = argv[0].a_w.w_sym;
    line->type = s == jxk_s_read ? WOVEL_DELAYLINE_READ : s == jxk_s_write ? WOVEL_DELAYLINE_WRITE : -1;
    i = 1;
  }
  const bool has_size = i < argc && (argv[i].a_type == A_LONG || argv[i].a_type == A_FLOAT);
  // The size stays in the line's unit here; delayline_reset converts it to samples at each DSP
  // start.
  line->size = has_size ? atom_getfloat(&argv[i++]) : 100.0;
  const bool has_channels = i < argc && (argv[i].a_type == A_LONG || argv[i].a_type == A_FLOAT);
  const long channels = has_channels ? static_cast<long>(atom_getfloat(&argv[i])) : 1;
  line->unit = WOVEL_UNIT_MSEC;
  line->core = new (std::nothrow) wovel::DelayCore(static_cast<int32_t>(channels < 1 ? 1 : channels > 65536 ? 65536 : channels));
  return line->core ? 0 : -1;
}

void delayline_destruct(jxk_object *self) { delete reinterpret_cast<wovel_delayline *>(self)->core; }

// Writes the class symbol, then read or write; a line of type -1 gets only the class symbol.
void delayline_describe(jxk_object *self, jxk_array *out) {
  const wovel_delayline *line = reinterpret_cast<const wovel_delayline *>(self);
  jxk_array_append_symbol(out, s_delayline);
  if (line->type == WOVEL_DELAYLINE_READ) jxk_array_append_symbol(out, jxk_s_read);
  if (line->type == WOVEL_DELAYLINE_WRITE) jxk_array_append_symbol(out, jxk_s_write);
}

void delayline_instantiate(jxk_class *c) {
  jxk_class_init(c, sizeof(wovel_delayline), delayline_construct, delayline_destruct, delayline_describe);
}

} // namespace

extern "C" {

// Interns the class symbol and installs the class, storing the handle in the package globals when
// they exist and always in _delayline_class.
void wovel_delay_init(void) {
  s_delayline = gensym("delayline");
  wovel_globals *g = wovel_get_globals();
  jxk_class *c = jxk_class_install_private(s_delayline, delayline_instantiate);
  if (g) g->delayline_class = c;
  _delayline_class = c;
}

// The size is converted at the new sample rate, so 100 ms at 44100 Hz gives 4410 samples. The lag
// is the vector size when interrupt mode is on and otherwise the I/O buffer size.
wovel::ResetStatus delayline_reset(wovel_delayline *line, long vectorsize, double samplerate) {
  const double length = wovel_unit_to_samp(line->size, line->unit, samplerate);
  return line->core->reset(length, static_cast<int32_t>(wovel_get_lag()), static_cast<int32_t>(vectorsize), samplerate);
}

wovel::PasteStatus delayline_clear(wovel_delayline *line) { return line->core->clear(); }

// Forwards to the core with the package's cubic table and turns the C int flag into a bool.
wovel::PasteStatus delayline_paste_slice(wovel_delayline *line, const float *values, long frames, long columns,
                                         long frame_step, double offset, double delta, long first_channel,
                                         int interpolate, uint64_t *late) {
  return line->core->paste(values, frames, columns, frame_step, offset, delta, static_cast<int32_t>(first_channel),
                           interpolate != 0, jxk_cubic_table, late);
}

// The shared lock is held for the whole paste so the values cannot change while they are copied.
// Each row is a frame and each column a channel column; the row stride equals cols. The matrix's
// own time_offset is added to delta.
wovel::PasteStatus delayline_paste_fmat(wovel_delayline *line, fmat *m, double offset, double delta,
                                        long first_channel, int interpolate, uint64_t *late) {
  jxk_safeobject_lock_shared(&m->sob.ob);
  const wovel::PasteStatus status = delayline_paste_slice(line, m->values, m->rows, m->cols, m->cols, offset,
                                                          delta + m->time_offset, first_channel, interpolate, late);
  jxk_safeobject_unlock(&m->sob.ob);
  return status;
}

// A vector with no matrix pastes nothing and takes no lock. Each element is one frame of a single
// column, with elements v->step floats apart; the unlock goes to the owning matrix that
// fvec_vector_lock locked.
wovel::PasteStatus delayline_paste_fvec(wovel_delayline *line, fvec *v, double offset, double delta,
                                        long first_channel, int interpolate, uint64_t *late) {
  if (!v->matrix) return wovel::PasteStatus::nothing;
  fvec_vector_lock(v);
  const wovel::PasteStatus status =
      delayline_paste_slice(line, v->data, v->count, 1, v->step, offset, delta, first_channel, interpolate, late);
  jxk_safeobject_unlock(&v->matrix->sob.ob);
  return status;
}

// ---------------------------------------------------------------- holder operations

void wovel_delayline_max_object_init(wovel_delayline_holder *h, t_object *owner, jxk_scope scope) {
  // A fresh holder has no name and no line; its scheduled entry gets order 0.
  h->owner = owner;
  h->name = nullptr;
  h->scope = scope;
  h->line = nullptr;
  wovel_scheduled_init(&h->scheduled, 0);
}

// The timebase entry is removed first. Then a named binding is overwritten with the null value,
// and only after that is the holder's reference to the line dropped.
void wovel_delayline_max_object_free(wovel_delayline_holder *h) {
  wovel_scheduled_delete(&h->scheduled);
  if (h->name) jxk_name_set_value(h->scope, h->name, &jxk_null);
  h->name = nullptr;
  if (h->line) jxk_object_release(&h->line->ob);
  h->line = nullptr;
}

void wovel_delayline_max_object_reset(wovel_delayline_holder *h, double samplerate, long vectorsize) {
  // A missing line is only reported; the scheduled reset still runs and resets the scheduler ticks
  // shared by every scheduled object.
  if (!h->line) object_error(h->owner, "no delay line defined");
  wovel_scheduled_reset(&h->scheduled, samplerate, vectorsize);
}

// A symbol first argument creates a new line of the holder's type, sized by the optional second
// number (default 100), and binds it under that name. Any other first argument must be an existing
// delayline object of a matching type. With no arguments nothing changes.
void wovel_delayline_max_object_set(wovel_delayline_holder *h, long argc, const t_atom *argv, int type) {
  if (argc < 1) return;
  if (argv[0].a_type == A_SYM && h->scope) {
    t_symbol *name = argv[0].a_w.w_sym;
    t_atom args[2];
    atom_setsym(&args[0], type == WOVEL_DELAYLINE_READ ? jxk_s_read : jxk_s_write);
    atom_setfloat(&args[1], argc > 1 && (argv[1].a_type == A_LONG || argv[1].a_type == A_FLOAT) ? atom_getfloat(&argv[1]) : 100.0);
    jxk_object *o = jxk_object_create(_delayline_class, 2, args);
    if (!o) return;
    // The new reference is taken before the old line is released, so the holder always owns the
    // line it points to.
    jxk_object_retain(o);
    if (h->line) jxk_object_release(&h->line->ob);
    h->line = reinterpret_cast<wovel_delayline *>(o);
    // When the name is taken, the holder keeps the new line but leaves it unbound, and h->name
    // stays as it was.
    if (!jxk_name_is_unused(h->scope, name)) {
      object_error(h->owner, "name '%s' is already in use", name->s_name);
      return;
    }
    t_atom value;
    jxmrte_atom_set_object(&value, o);
    jxk_name_set_value(h->scope, name, &value);
    jxk_name_set_provider(h->scope, name, h);
    // If global scope is refused, the name stays bound locally and is still recorded in the
    // holder.
    if (!jxk_name_set_global(h->scope, name))
      object_error(h->owner, "name '%s' already defined with global scope (set to local)", name->s_name);
    h->name = name;
    return;
  }
  jxk_object *o = jxmrte_atom_get_object(&argv[0]);
  // Non-object atoms and objects of any other class are ignored without an error.
  if (!o || o->jclass != _delayline_class) return;
  wovel_delayline *line = reinterpret_cast<wovel_delayline *>(o);
  if (line->type != type) {
    object_error(h->owner, type == WOVEL_DELAYLINE_WRITE ? "delay line of type 'write' required"
                                                        : "delay line of type 'read' required");
    return;
  }
  jxk_object_retain(o);
  if (h->line) jxk_object_release(&h->line->ob);
  h->line = line;
}

void wovel_delayline_max_object_set_scope(wovel_delayline_holder *h, t_symbol *scope) {
  // Only a line the holder created and named can change scope; a line attached as an object has no
  // name here.
  if (!h->name) return;
  if (scope == jxk_s_local) {
    jxk_name_set_local(h->scope, h->name);
  } else if (scope == jxk_s_global) {
    if (!jxk_name_set_global(h->scope, h->name))
      object_error(h->owner, "name '%s' already defined with global scope (set to local)", h->name->s_name);
  } else {
    object_error(h->owner, "invalid argument for scope");
  }
}

} // extern "C"
