// kelvory~: the signal external that hosts the kelvory physical-model engine.
#pragma once

#include "kelvory.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registers the class "kelvory~" (the module's main calls it once).
void kelvory_tilde_setup(void);

// For tests: whether the calling thread holds the engine mutex of the kelvory~ object owning
// `context` (any kelvory~ object while its context is being made); an object's dropout count and
// engine context.
int kelvory_tilde_lock_held(const kelvory_context* context);
long kelvory_tilde_dropouts(void* x);
kelvory_context* kelvory_tilde_context(void* x);

#ifdef __cplusplus
}
#endif
