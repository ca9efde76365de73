// Connections, solved once per sample after the free update of the modes. A connection
// puts a force F on its access a and -F on its access b (or on nothing: "rest"). Each
// access responds to a force held over the step by R·F in displacement and V·F in velocity,
// so rigid conditions are met exactly at the end of the step.
#include "model.h"

#include <algorithm>
#include <cmath>

namespace kelvory {
namespace {

double response(const Access* a, bool velocity) {
  if (!a || !a->object || a->object->frozen) return 0;
  return velocity ? a->V : a->R;
}

double disp(const Access* a) { return a ? access_disp(a) : 0; }
double vel(const kelvory_context* ctx, const Access* a) { return a ? access_vel(a, ctx->rate) : 0; }

// Response of (ya - yb) to F on a and -F on b.
double pair_response(const Connection* c, bool velocity) {
  return response(c->a, velocity) + response(c->b, velocity) - 2 * cross_response(c->a, c->b, velocity);
}

void push(Connection* c, double force) {
  if (force == 0) return;
  access_apply(c->a, force);
  if (c->b) access_apply(c->b, -force);
}

// Force that makes ya - yb equal `target` at the end of the step.
double rigid(double target, double gap0, double d) {
  return d > 1e-300 ? (target - gap0) / d : 0.0;
}

double felt_force(double f0, double alpha, double depth, double d) {
  if (depth <= 0 || f0 <= 0) return 0;
  double high = f0 * std::pow(depth, alpha);
  if (d > 0) high = std::min(high, depth / d);
  double low = 0;
  for (int i = 0; i < 80; ++i) {  // F = f0·(depth - d·F)^alpha, increasing in F
    double mid = 0.5 * (low + high);
    double rest = depth - d * mid;
    (mid - f0 * (rest > 0 ? std::pow(rest, alpha) : 0.0) < 0 ? low : high) = mid;
  }
  return 0.5 * (low + high);
}

int sign(double x) { return (x > 0) - (x < 0); }

}  // namespace

void connection_step(kelvory_context* ctx, Connection* c) {
  double w = c->weight ? value(c->weight) : 1.0;
  double gap0 = disp(c->a) - disp(c->b);
  double d = pair_response(c, false);
  double force = 0;
  switch (c->type) {
    case Connection::Position:
      force = rigid(value(c->target), gap0, d);
      break;
    case Connection::Adhere:
      force = rigid(0, gap0, d);
      break;
    case Connection::Strike:  // a = out-access, b = in-access: pushes only
      force = std::max(0.0, rigid(c->e1 - c->e2, gap0, d));
      break;
    case Connection::Pluck: {
      double target = c->e1 - c->e2;
      int s = sign(gap0 - target);
      if (!c->engaged) {
        if (c->side != 0 && s != c->side) c->engaged = true;
        else c->side = s;
      }
      if (c->engaged) {
        force = rigid(target, gap0, d);
        if (std::fabs(force * w) > value(c->breaking)) {
          c->engaged = false;
          c->side = s;
          force = 0;
        }
      }
      break;
    }
    case Connection::Felt:  // penetration of the in-access (b) into the out-access (a)
      force = felt_force(value(c->f0), value(c->alpha), (c->e1 - c->e2) - gap0, d);
      break;
    case Connection::Spring: {
      double k = w * value(c->stiffness);
      double damping = k * (value(c->freq_loss) + value(c->const_loss)) * 1e-6;
      double v0 = vel(ctx, c->a) - vel(ctx, c->b);
      double dv = pair_response(c, true);
      // Mid-step differences: the spring neither gains nor loses energy on its own.
      force = (-k * (c->last_gap + gap0) / 2 - damping * (c->last_speed + v0) / 2) /
              (1 + k * d / 2 + damping * dv / 2);
      c->last_gap = gap0 + d * force;
      c->last_speed = v0 + dv * force;
      w = 1;
      break;
    }
  }
  push(c, force * w);
}

double connection_energy(const Connection* c) {
  if (c->type != Connection::Spring) return 0;
  double w = c->weight ? value(c->weight) : 1.0;
  return 0.5 * w * value(c->stiffness) * c->last_gap * c->last_gap;
}

}  // namespace kelvory
