#pragma once

#include "maxhost/mspapi.h"
#include "text/VelomDspString.h"

namespace velomdsp
{
class SignalProcessing;
}

namespace velommax
{

/// The header every signal object of the layer starts with; the external's own fields follow.
struct _VelomMspObject
{
    t_pxobject ob;                     ///< host signal-object header (disabled word, in-place flags)
    t_object* box;                     ///< the object's box: receiver of change notifications
    t_symbol* classdescription;        ///< storage of the documentation attributes (their texts
    t_symbol* classdigest;             ///< live in each attribute's "label")
    t_symbol* externalversion;
    t_symbol* classseealso;
    t_atom_long mute;                  ///< 1: processing muted
    t_atom_long bypass;                ///< 1: processing bypassed
    float automute;                    ///< auto-mute threshold in seconds
    t_atom_long downsampling2x;        ///< 1: the block runs at half rate
    velomdsp::SignalProcessing* engine; ///< the audio block the object drives, or null
};

/// The name of a host result code ("MAX_ERR_NONE" .. "MAX_ERR_OUT_OF_MEM", else "unknown MAX_ERR").
const char* GetMaxErrorName(t_max_err err);

/// A new instance of the class, or null.
void* ObjectAlloc(t_class* c);
/// Makes the host hand the patcher dictionary to the creation routine.
void AddClassFlagNewDictionary(t_class* c);
/// numInlets signal inlets and numOutlets signal outlets; separate buffers when noInPlace.
void CreateDspInletsAndOutlets(_VelomMspObject* x, unsigned int numInlets, unsigned int numOutlets,
                               bool noInPlace);
/// Takes the object out of the DSP chain; first call of a free routine.
void RemoveFromDspChain(_VelomMspObject* x);
/// Registers a method taking any atoms; posts "error when adding method %s" when refused.
void AddMethodGimme(t_class* c, method m, const char* name);
/// Registers a method without arguments; posts "error when adding method %s" when refused.
void AddMethodNoArgument(t_class* c, method m, const char* name);

/// Documents a message of the class (kept on the "classdescription" class attribute).
void class_doc_method(t_class* c, const char* name, const char* description);
/// Appends one argument (name, type) to a documented message.
void class_doc_method_arg(t_class* c, const char* message, const char* argName, const char* argType);

/// Creates the untyped dump outlet and stores it under "dumpout".
void AddDumpOutlet(t_object* x);
/// The dump outlet, or null (posting "no dump outlet").
void* getdumpoutlet(t_object* x);

/// Posts "prefix : atoms".
void post_message(t_object* x, long argc, const t_atom* argv, const char* prefix);
/// Posts the object error "message atoms" ("message " without atoms).
void post_error_message(t_object* x, long argc, const t_atom* argv, const char* message);
/// The atoms as text, each followed by one blank (floats as "%f" without trailing zeros).
void atomarray2string(long argc, const t_atom* argv, velomdsp::String& out);
/// Numbers as single-precision values, at most maximum of them.
t_max_err atom_get_tfloats_array(long argc, const t_atom* argv, long maximum, float* values);

/// Sets the attribute from a long entry of the creation dictionary.
bool attr_dictionary_process_long(t_object* x, t_dictionary* d, t_symbol* name);
/// Sets the attribute from a symbol entry of the creation dictionary.
bool attr_dictionary_process_sym(t_object* x, t_dictionary* d, t_symbol* name);
/// Applies the creation dictionary to all attributes; false without one.
bool dictionary_process_all(t_object* x, short argc, t_atom* argv, bool check);

} // namespace velommax
