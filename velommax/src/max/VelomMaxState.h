#pragma once

#include "maxhost/maxapi.h"
#include "text/VelomDspString.h"

namespace velommax
{

// The object's state (the values of its ordered, filtered attribute list) as a dictionary, a
// JSON file, a flat value list for the parameter storage and a preset line.

void AppendAttributeToDictionary(t_object* x, t_dictionary* d, t_symbol* name);
/// A new dictionary with the whole state, or null.
t_dictionary* AddAttributesToDictionary(t_object* x);
/// Registers the dictionary under a fresh name, sends it through the dump outlet and frees it.
void dump_dictionary(t_object* x, t_dictionary* d);
void dump_dict(t_object* x, t_symbol* s, long argc, t_atom* argv);

/// Writes the dictionary as JSON text; false (with a post) when it cannot.
bool export_dictionary_json(t_object* x, t_dictionary* d, const velomdsp::String& path);
void export_dict(t_object* x, t_symbol* s, long argc, t_atom* argv);

/// Sets attributes from the entries; false when the keys cannot be read.
bool parse_dictionary(t_object* x, t_dictionary* d);
void readdict(t_object* x, t_symbol* name);

/// The JSON value text of the atoms (floats as single precision).
void atomarray2json(long argc, const t_atom* argv, velomdsp::String& out);

/// The flat value list. With *ac > 0 and an array, writes at most *ac atoms there; otherwise
/// allocates (the caller frees). *ac becomes the count stored.
t_max_err velommax_getvalueof(t_object* x, long* ac, t_atom** av);
/// Sets the whole state from a flat value list; applies nothing unless the list fits.
t_max_err velommax_setvalueof(t_object* x, long ac, t_atom* av);
void velommax_preset(t_object* x);
void velommax_recallpreset(t_object* x, t_symbol* s, long argc, t_atom* argv);

/// A POSIX path: "/..." unchanged, "volume:/path" as "/Volumes/volume/path".
velomdsp::String TranslateAbsolutePath(const velomdsp::String& path);
/// The full path of an existing file (absolute, volume form, or a name on the search path), or "".
velomdsp::String FindFile(const velomdsp::String& name);
/// The path chosen in the host's save dialog, or "" when cancelled.
velomdsp::String OpenSaveAsDialogForJSONFile();

} // namespace velommax
