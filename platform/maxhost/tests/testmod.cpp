// A tiny class per module: "whoami" posts the module's class name.
#include "maxhost/maxapi.h"

namespace {
t_class *s_class = nullptr;
struct t_mod { t_object ob; };
void *mod_new(t_symbol *, long, t_atom *) { return object_alloc(s_class); }
void mod_whoami(t_mod *x) { object_post(&x->ob, "I am %s", TESTMOD_NAME); }
}  // namespace

extern "C" void testmod_setup(void) {
  s_class = class_new(TESTMOD_NAME, reinterpret_cast<method>(mod_new), nullptr, sizeof(t_mod), nullptr, A_GIMME, 0);
  class_addmethod(s_class, reinterpret_cast<method>(mod_whoami), "whoami", 0);
  class_register(gensym("box"), s_class);
}
