// Synthesis: per sample, the sources (point inputs and controllers, in definition order),
// the objects' inputs, the free update of the modes, the connections, then the outputs.
// Nothing here allocates or writes text.
#include "model.h"

#include <cmath>

namespace kelvory {

// Writes a controller's current values into var->values according to its type. Dynamic controllers
// are left untouched, so they keep whatever was last written to them. For Sine, phase counts
// cycles and is wrapped into [0,1) with floor; a 5 Hz sine at 48000 Hz adds 1/9600 each sample.
// Controllers with several values fill every index j from their parents' index j.
void eval_controller(kelvory_context* ctx, kelvory_variable* var, bool advance) {
  Controller& c = *var->controller;
  Values& out = var->values;
  switch (c.type) {
    case Controller::Dynamic: break;
    case Controller::Sine:
      out[0] = std::sin(2 * 3.14159265358979323846 * c.phase);
      if (advance) {
        c.phase += value(c.frequency) / ctx->rate;
        c.phase -= std::floor(c.phase);
      }
      break;
    case Controller::Scale: {
      const auto& r = c.range;
      for (size_t j = 0; j < out.size(); ++j) {
        double x = value(c.parents[0], j);
        // Linear map from [r[0], r[1]] onto [r[2], r[3]]; an empty input range yields r[2].
        // Example: range {0, 1, -1, 1} with x = 0.25 gives -1 + 0.25·2 = -0.5.
        out[j] = r[1] != r[0] ? r[2] + (x - r[0]) * (r[3] - r[2]) / (r[1] - r[0]) : r[2];
      }
      break;
    }
    case Controller::Arithmetic:
      for (size_t j = 0; j < out.size(); ++j) {
        // Left fold over the parents in order: with '-' and parents 5, 2, 1 the result is 2. With
        // no parents the result is 0. Any op other than '+', '-' or '*' divides.
        double a = c.parents.empty() ? 0.0 : value(c.parents[0], j);
        for (size_t k = 1; k < c.parents.size(); ++k) {
          double b = value(c.parents[k], j);
          a = c.op == '+' ? a + b : c.op == '-' ? a - b : c.op == '*' ? a * b : a / b;
        }
        out[j] = a;
      }
      break;
    case Controller::Signal:
      for (size_t j = 0; j < out.size(); ++j) out[j] = value(c.parents[0], j);
      break;
    case Controller::Expr:
      for (size_t j = 0; j < out.size(); ++j) out[j] = c.expression.eval(j, c.parents);
      break;
    case Controller::AccessPosition: out[0] = access_disp(c.access); break;
    case Controller::AccessSpeed: out[0] = access_vel(c.access, ctx->rate); break;
    case Controller::AccessForce: out[0] = c.access->last_force; break;
  }
}

template <typename S>
int synthesise(kelvory_context* ctx, long frames, long n_in, long n_out, S** in, S** out) {
  // Outputs are added into with += further down, so every caller buffer is cleared first; this
  // also makes a context that already holds an error return a silent vector.
  for (long c = 0; c < n_out; ++c)
    if (out[c])
      for (long i = 0; i < frames; ++i) out[c][i] = S(0);
  // The error is sticky: once set, no state is advanced until something clears ctx->error.
  if (ctx->error) return ctx->error;
  for (long i = 0; i < frames; ++i) {
    // Sources run in definition order, so a controller whose parent is an earlier source reads
    // this sample's value. A point input whose channel is beyond n_in, or whose buffer is null,
    // yields 0.
    for (kelvory_variable* v : ctx->sources) {
      if (v->point) {
        long ch = v->point->channel;
        v->values[0] = ch < n_in && in && in[ch] ? double(in[ch][i]) * value(v->point->gain) : 0.0;
      } else {
        // Only here is advance true, so a sine's phase moves exactly one step per sample.
        eval_controller(ctx, v, true);
      }
    }
    for (Object* obj : ctx->objects) refresh(ctx, obj);
    // An access is re-resolved only when the first two values of its position controller differ
    // from the ones it last recorded in seen.
    for (Access* a : ctx->accesses)
      if (a->object && (value(a->position, 0) != a->seen[0] || value(a->position, 1) != a->seen[1]))
        update_access(ctx, a);
    for (Object* obj : ctx->objects) object_step(obj);
    // Forces are cleared before the connections add into them, and copied to last_force
    // afterwards. As a result, ACCESS-FORCE controllers read the total from the previous sample.
    for (Access* a : ctx->accesses) a->force = 0;
    for (Connection* c : ctx->connections) connection_step(ctx, c);
    for (Access* a : ctx->accesses) {
      a->last_force = a->force;
      if (!a->object) a->previous = value(a->drive);
    }
    for (Point* p : ctx->outputs) {
      // An output fed from an access hears its velocity; one fed from a variable hears that
      // variable's value. Either is scaled by the gain.
      double x = value(p->gain) * (p->source_access ? access_vel(p->source_access, ctx->rate)
                                                    : value(p->source));
      // Peaks are tracked for every output, even when its channel is at or beyond the caller's
      // n_out and so is not written.
      if (std::fabs(x) > ctx->peaks[size_t(p->channel)]) ctx->peaks[size_t(p->channel)] = std::fabs(x);
      if (p->channel < n_out && out[p->channel]) out[p->channel][i] += S(x);
    }
  }
  // A model that went non-finite, or an output that is no finite sample in the caller's
  // precision, stops synthesis until reset: the vector is silent and the error answered.
  bool finite = true;
  // The check runs once per vector, after all frames. Both the objects' state and every written
  // sample must be finite in S, so a value that is finite as a double but overflows float also
  // fails.
  for (Object* obj : ctx->objects) finite = finite && object_finite(obj);
  for (long c = 0; c < n_out && finite; ++c)
    if (out[c])
      for (long i = 0; i < frames; ++i) finite = finite && std::isfinite(double(out[c][i]));
  if (!finite) {
    // Error code 2 marks non-finite output; it stays set and blocks later calls through the early
    // return above.
    ctx->error = 2;
    for (long c = 0; c < n_out; ++c)
      if (out[c])
        for (long i = 0; i < frames; ++i) out[c][i] = S(0);
    return ctx->error;
  }
  // With record_every 4, a record goes out after the 4th, 8th and later vectors, carrying each
  // channel's peak since the last record; peaks are reset as they are sent. The loop uses the
  // context's own n_out, not the caller's.
  if (ctx->record_every > 0 && ++ctx->record_count >= ctx->record_every) {
    ctx->record_count = 0;
    for (int c = 0; c < ctx->n_out; ++c) {
      auto& m = *ctx->peak_messages[size_t(c)];
      m.values[2].d = ctx->peaks[size_t(c)];
      ctx->peaks[size_t(c)] = 0;
      if (ctx->sender) ctx->sender(ctx->sender_owner, &m.record);
    }
  }
  return 0;
}

// Explicit instantiations provide the double and float entry points used by the two synthesis
// calls.
template int synthesise<double>(kelvory_context*, long, long, long, double**, double**);
template int synthesise<float>(kelvory_context*, long, long, long, float**, float**);

}  // namespace kelvory
