/*
 * maxhost signal layer: signal objects, the 64-bit DSP chain and the DSP state.
 */
#ifndef MAXHOST_MSPAPI_H
#define MAXHOST_MSPAPI_H

#include "maxhost/maxapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Header of every signal object: the object header, then the host's signal bookkeeping. */
typedef struct maxhost_pxobject {
  t_object z_ob;
  t_atom_long z_in;       /* number of signal inlets (z_dsp_setup) */
  void *z_proxy;          /* host bookkeeping */
  t_atom_long z_disabled; /* non-zero while the host disables the object's processing */
  short z_count;
  short z_misc;           /* flag word: Z_NO_INPLACE and friends */
  int z_reserved;
} t_pxobject;

enum {
  Z_NO_INPLACE = 1, /* inputs and outputs never share buffers */
  Z_PUT_LAST = 2,
  Z_PUT_FIRST = 4,
  Z_IGNORE_DISABLE = 8
};

/* perform(object, dsp64 object, ins, numins, outs, numouts, frames, flags, user data) */
typedef void (*t_perfroutine64)(t_object *x, t_object *dsp64, double **ins, long numins,
                                double **outs, long numouts, long sampleframes, long flags,
                                void *userparam);
/* The "dsp64" method: (object, dsp64 object, connection counts of inlets then outlets, sample
 * rate, maximum vector size, flags). */
typedef void (*t_dsp64method)(t_object *x, t_object *dsp64, short *count, double samplerate,
                              long maxvectorsize, long flags);

/* Makes the class a signal class (adds the host's signal methods). */
MAXHOST_EXPORT void class_dspinit(t_class *c);
/* nsignals signal inlets (inlet 0 and proxies 1 .. nsignals - 1). */
MAXHOST_EXPORT void z_dsp_setup(t_pxobject *x, long nsignals);
/* Takes the object out of the DSP chain; call first in the free routine. */
MAXHOST_EXPORT void z_dsp_free(t_pxobject *x);
/* Adds a perform routine for x to the chain being built. Also reachable as the dsp64 object's
 * "dsp_add64" method. */
MAXHOST_EXPORT void dsp_add64(t_object *dsp64, t_object *x, t_perfroutine64 f, long flags,
                              void *userparam);

/* The 32-bit signal chain (Host::useChain32): single-precision vectors. A class with a "dsp" method
 * gets it in place of "dsp64" there: (object, one signal per signal inlet then per signal outlet,
 * connection counts). Its perform routines get w[0] = the routine, w[1..n] = the values given to
 * dsp_add and answer w + n + 1. */
typedef intptr_t t_int;
typedef t_int *(*t_perfroutine)(t_int *w);
typedef struct maxhost_signal {
  long s_n;      /* vector size */
  float *s_vec;  /* the samples */
  double s_sr;   /* sample rate */
} t_signal;
typedef void (*t_dspmethod)(t_object *x, t_signal **sp, short *count);
/* n values (pointers or integers) follow. */
MAXHOST_EXPORT void dsp_add(t_perfroutine f, int n, ...);
MAXHOST_EXPORT void dsp_addv(t_perfroutine f, int n, void **vector);

/* Non-zero while the DSP runs. */
MAXHOST_EXPORT long sys_getdspstate(void);
/* The sample rate and vector size of the loaded patch (a vector size can be negative when unset). */
MAXHOST_EXPORT double sys_getsr(void);
MAXHOST_EXPORT long sys_getblksize(void);
MAXHOST_EXPORT long sys_getmaxblksize(void);
/* 1 when the DSP runs and x takes part in it and is not disabled; 0 otherwise. */
MAXHOST_EXPORT long sys_getdspobjdspstate(t_object *x);

/* The DSP settings. Before the first DSP start: 0, 0, 0, 1 and MAX_ERR_GENERIC. */
typedef struct maxhost_dspsettings {
  t_atom_long interrupt;  /* non-zero: the scheduler runs in the audio interrupt */
  t_atom_long iobuffer;   /* I/O buffer size in samples */
  t_atom_long vectorsize; /* signal vector size in samples */
  double samplerate;
} t_dspsettings;
MAXHOST_EXPORT t_max_err dsp_getsettings(t_dspsettings *out);

#ifdef __cplusplus
}
#endif

#endif /* MAXHOST_MSPAPI_H */
