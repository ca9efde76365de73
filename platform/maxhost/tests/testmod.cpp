// A tiny class per module: "whoami" posts the module's class name; "fail" posts an internal
// failure as an object does when an exception reaches its host layer; "locate NAME" looks a file
// up as an object asked for a file does.
#include "maxhost/maxapi.h"

namespace {
t_class *s_class = nullptr;
struct t_mod { t_object ob; };
void *mod_new(t_symbol *, long, t_atom *) { return object_alloc(s_class); }
void mod_whoami(t_mod *x) { object_post(&x->ob, "I am %s", TESTMOD_NAME); }
void mod_fail(t_mod *x) { object_bug(&x->ob, "exception : failed on request"); }
void mod_locate(t_mod *x, t_symbol *name) {
  char file[MAX_PATH_CHARS];
  strncpy_zero(file, name->s_name, MAX_PATH_CHARS);
  short path = 0;
  t_fourcc type = 0;
  if (locatefile_extended(file, &path, &type, nullptr, 0) != 0) object_error(&x->ob, "cannot find %s", name->s_name);
}
}  // namespace

extern "C" void testmod_setup(void) {
  s_class = class_new(TESTMOD_NAME, reinterpret_cast<method>(mod_new), nullptr, sizeof(t_mod), nullptr, A_GIMME, 0);
  class_addmethod(s_class, reinterpret_cast<method>(mod_whoami), "whoami", 0);
  class_addmethod(s_class, reinterpret_cast<method>(mod_fail), "fail", 0);
  class_addmethod(s_class, reinterpret_cast<method>(mod_locate), "locate", A_SYM, 0);
  class_register(gensym("box"), s_class);
}
