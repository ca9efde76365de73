// Test classes built on the integration layer.
//
// "velommax.fixture~": a signal class set up in the order the spatial externals use, with the
// documentation attributes, the signal attributes, the shared messages, two documented messages of
// its own and attributes covering the cases the layer must handle:
//   automute (float32, default 20)        bypass (long, default 0)   downsampling2x (long, default 0)
//   flaky (long, default 7; its getter can fail or grow on demand)
//   gain (long, 0..10, default 3; its "units" are opaque to the user for getting)
//   mode (symbol, enumvals "linear cubic spline", default "linear")
//   mute (long, default 0)               nodefault (long, no default)
//   size (long, default 2, "dontreset")
//   tags (atom list of up to 3, default "alpha 2 0.5")
//   weights (float32 array of up to 4, default "0.5 0.5 0.5 0.5")
//   secret (long, invisible)             readonly (long, opaque to the user for setting)
// "velommax.ab~": a plain class whose state is "a" (long) and "b" (atom list of up to 2).
// "velommax.empty~": a plain class whose only attribute is invisible.
#pragma once

#include "max/VelomMaxObject.h"

#include <vector>

namespace velommax_test
{

struct t_fixture
{
    velommax::_VelomMspObject header;
    t_atom_long gain;
    float weights[4];
    t_atom_long weights_count;
    t_atom tags[3];
    t_atom_long tags_count;
    t_symbol* mode;
    t_atom_long secret;
    t_atom_long readonly;
    t_atom_long size;
    t_atom_long nodefault;
    t_atom_long flaky;
    // flaky's getter: 0 normal; 1 fails on every call after flaky_after calls; 2 returns one
    // more atom on every call.
    t_atom_long flaky_mode;
    t_atom_long flaky_after;
    t_atom_long flaky_calls;
    std::vector<t_atom_long>* big;
};

/// Registers the three test classes (once per process).
void SetUpTestClasses();

/// Adds the instance attribute "big": an array of 40000 longs, all 1.
void AddBigAttribute(t_object* fixture);

} // namespace velommax_test
