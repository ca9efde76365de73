#pragma once

#include "max/VelomMaxObject.h"

namespace velommax
{

// The service messages every signal external of the layer answers, registered and documented.

/// "generatexml", "version", "postattributes", "getvalueof", "setvalueof", "preset",
/// "recallpreset", "exportdict", "dumpdict", "dictionary".
void AddCommonMethods(t_class* c);
/// "dump".
void AddDumpMethod(t_class* c);
/// "reset".
void AddResetMethod(t_class* c);
/// "postdspstatus".
void AddMspMethods(t_class* c);
/// "assist" with the external's callback.
void AddAssistMethod(t_class* c, method m);
/// "postdspstate" with the external's callback.
void AddPostDspInletsStatus(t_class* c, method m);
/// "dsp64" with the external's callback.
void AddDspChainMethod(t_class* c, method m);

/// Posts "Version <label of externalversion>".
void postversion(t_object* x);
/// Posts whether processing is muted, bypassed or enabled, then whether the DSP is on.
void postdspstatus(_VelomMspObject* x);

} // namespace velommax
