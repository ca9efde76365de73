// jxmtest.fmat: makes a matrix and sends it as an object reference.
//   jxmtest.fmat <rows> <columns>
//   "set" v0 v1 ...  fills the matrix row-major (missing values 0) under its exclusive lock
//   "offset" <samples> sets its time offset
//   "bang"          sends "jxm_obj" with the matrix
#include "jxm/jxm.h"

#include <algorithm>
#include <cstring>

namespace {

// Each instance owns one matrix for its whole life: fmat_new creates and retains it, set and
// offset write it under its lock, bang passes it on, and fmat_free releases it. ob is the first
// member, so x and &x->ob refer to the same object when handed to outlet_new and object_error.
struct TestFmat {
  t_object ob;
  fmat *matrix;
  void *outlet;
};

// Stays null until jxmtest_fmat_setup has built the class, and setup also uses it as its run-once
// guard.
t_class *s_class = nullptr;

void *fmat_new(t_symbol *, long argc, t_atom *argv) {
  TestFmat *x = static_cast<TestFmat *>(object_alloc(s_class));
  if (!x) return nullptr;
  // A missing argument gives 1 and a negative one is clamped to 0, so "jxmtest.fmat -3 4" asks
  // fmat_create for a 0 x 4 matrix.
  const long rows = argc > 0 ? std::max<long>(0, static_cast<long>(atom_getlong(&argv[0]))) : 1;
  const long cols = argc > 1 ? std::max<long>(0, static_cast<long>(atom_getlong(&argv[1]))) : 1;
  x->matrix = fmat_create(rows, cols);
  // If creation fails, the half-built object is freed and null is returned, so no instance exists
  // without a matrix.
  if (!x->matrix) {
    object_error(&x->ob, "cannot make a matrix of %ld x %ld", rows, cols);
    object_free(x);
    return nullptr;
  }
  // This retain is balanced by the release in fmat_free.
  jxk_object_retain(&x->matrix->sob.ob);
  x->outlet = outlet_new(x, nullptr);
  return x;
}

void fmat_free(TestFmat *x) {
  if (x->matrix) jxk_object_release(&x->matrix->sob.ob);
}

void fmat_set(TestFmat *x, t_symbol *, long argc, t_atom *argv) {
  fmat *m = x->matrix;
  jxk_safeobject_lock(&m->sob.ob);
  // Exactly rows*cols slots are written: on a 2 x 2 matrix, "set 1 2 3" gives 1 2 3 0, and any
  // values past the fourth are ignored.
  const long n = m->rows * m->cols;
  for (long i = 0; i < n; ++i) m->values[i] = i < argc ? static_cast<float>(atom_getfloat(&argv[i])) : 0.0f;
  jxk_safeobject_unlock(&m->sob.ob);
}

void fmat_offset(TestFmat *x, t_symbol *, long argc, t_atom *argv) {
  const double samples = argc > 0 ? atom_getfloat(&argv[0]) : 0.0;
  jxk_safeobject_lock(&x->matrix->sob.ob);
  // Written under the same lock that fmat_set takes.
  x->matrix->time_offset = samples;
  jxk_safeobject_unlock(&x->matrix->sob.ob);
}

void fmat_bang(TestFmat *x) {
  t_atom a;
  // The atom refers to the matrix's own object, and the outlet sends it as one atom under the
  // jxm_str_obj selector.
  jxmrte_atom_set_object(&a, &x->matrix->sob.ob);
  outlet_anything(x->outlet, jxm_str_obj, 1, &a);
}

} // namespace

extern "C" void jxmtest_fmat_setup(void) {
  // jxmlib_init runs on every call, while the class is built only on the first.
  jxmlib_init();
  if (s_class) return;
  t_class *c = class_new("jxmtest.fmat", JXM_METHOD(fmat_new), JXM_METHOD(fmat_free),
                         sizeof(TestFmat), nullptr, A_GIMME, 0);
  class_addmethod(c, JXM_METHOD(fmat_set), "set", A_GIMME, 0);
  class_addmethod(c, JXM_METHOD(fmat_offset), "offset", A_GIMME, 0);
  class_addmethod(c, JXM_METHOD(fmat_bang), "bang", 0);
  class_register(gensym("box"), c);
  s_class = c;
}
