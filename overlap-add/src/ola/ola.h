// wov.ola~: the object record and the class set-up.
#pragma once

#include "wovel/wovel.h"

struct wov_ola {
  maxext_object ext;
  wovel_scheduled scheduled;
  wovel_delayline *delay_line; // held from creation to deletion; type "write"
  double delay;                // in the delay line's unit; 0 or more
  int32_t channel;             // first output channel from 0; -1: pasting off
  int32_t interp;              // 1: interpolated pasting
};

extern "C" void wov_ola_setup(void);
