/*
 * Provides host-facing helpers for building classes and objects. Methods are registered with an
 * error posted on refusal, and message documentation is kept as a "methods" dictionary on the
 * class's "classdescription" attribute. Signal inlets and outlets are set up and torn down here,
 * and the untyped dump outlet is stored in the object's obex under the common "dumpout" symbol.
 * Atom lists are turned into text for posting, and a creation dictionary can be applied to
 * attributes. AddDumpOutlet must have run before getdumpoutlet is called; otherwise getdumpoutlet
 * posts an error and returns null.
 */
#include "max/VelomMaxObject.h"

#include "max/VelomMaxCommonSymbols.h"

#include <cstdio>
#include <cstring>

namespace velommax
{

namespace
{

// Initializes the common symbols on first use, so this works even if nothing else has initialized
// them yet.
t_symbol* dumpoutSymbol()
{
    if (!_common_symbols)
        common_symbols_init();
    return _common_symbols->s_dumpout;
}

// The per-class message dictionary, or null (created when create is set).
t_dictionary* methodsDictionary(t_class* c, bool create)
{
    // Without a "classdescription" class attribute there is nowhere to keep documentation, so
    // every doc call for that class is silently dropped.
    t_object* description = class_attr_get(c, gensym("classdescription"));
    if (!description)
        return nullptr;
    t_symbol* methods = gensym("methods");
    auto* d = reinterpret_cast<t_dictionary*>(object_attr_getobj(description, methods));
    // Returns the existing dictionary, or null when it is missing and create is false, so argument
    // notes never create an entry of their own.
    if (d || !create)
        return d;
    d = dictionary_new();
    if (!d)
        return nullptr;
    // The new dictionary is attached as an object-valued attribute ("o" format). If attaching
    // fails, it is freed here so nothing is left owned by no one.
    if (object_addattr_format(description, "methods", gensym("object"), 0, "o", d) != MAX_ERR_NONE)
    {
        object_free(d);
        return nullptr;
    }
    return d;
}

void addMethodChecked(t_class* c, method m, const char* name, short kind)
{
    // class_addmethod takes a type list ended by 0. A_NOTHING means an empty list, so only the
    // terminator is passed.
    t_max_err err = kind == A_NOTHING ? class_addmethod(c, m, name, 0)
                                      : class_addmethod(c, m, name, kind, 0);
    if (err != MAX_ERR_NONE)
        error("error when adding method %s", name ? name : "");
}

} // namespace

const char* GetMaxErrorName(t_max_err err)
{
    switch (err)
    {
    case MAX_ERR_NONE: return "MAX_ERR_NONE";
    case MAX_ERR_GENERIC: return "MAX_ERR_GENERIC";
    case MAX_ERR_INVALID_PTR: return "MAX_ERR_INVALID_PTR";
    case MAX_ERR_DUPLICATE: return "MAX_ERR_DUPLICATE";
    case MAX_ERR_OUT_OF_MEM: return "MAX_ERR_OUT_OF_MEM";
    default: return "unknown MAX_ERR";
    }
}

void* ObjectAlloc(t_class* c)
{
    return object_alloc(c);
}

void AddClassFlagNewDictionary(t_class* c)
{
    // With this flag set, the host passes the patcher dictionary to the class's new routine, where
    // object_dictionaryarg can find it. A null class is ignored.
    if (c)
        c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
}

void CreateDspInletsAndOutlets(_VelomMspObject* x, unsigned int numInlets, unsigned int numOutlets,
                               bool noInPlace)
{
    // z_dsp_setup creates the signal inlets; the signal outlets are then added one by one.
    z_dsp_setup(&x->ob, static_cast<long>(numInlets));
    for (unsigned int i = 0; i < numOutlets; ++i)
        outlet_new(x, "signal");
    if (noInPlace)
        x->ob.z_misc = Z_NO_INPLACE;
}

void RemoveFromDspChain(_VelomMspObject* x)
{
    // This must run before anything the perform routine reads is freed, so that audio processing
    // stops before those fields are released.
    z_dsp_free(&x->ob);
}

void AddMethodGimme(t_class* c, method m, const char* name)
{
    addMethodChecked(c, m, name, A_GIMME);
}

void AddMethodNoArgument(t_class* c, method m, const char* name)
{
    addMethodChecked(c, m, name, A_NOTHING);
}

void class_doc_method(t_class* c, const char* name, const char* description)
{
    if (!c || !name)
        return;
    t_dictionary* d = methodsDictionary(c, true);
    if (!d)
        return;
    // Each message entry is an atom array holding the description symbol and a 0.
    // class_doc_method_arg then appends name/type pairs, so "dump" ends up as [description, 0,
    // "name of the attribute", "symbol"].
    t_atom atoms[2];
    atom_setsym(atoms, gensym(description ? description : ""));
    atom_setlong(atoms + 1, 0);
    t_atomarray* entry = atomarray_new(2, atoms);
    // If the dictionary refuses the entry, the atom array is freed here, because nothing else owns
    // it.
    if (entry && dictionary_appendobject(d, gensym(name), reinterpret_cast<t_object*>(entry)) != MAX_ERR_NONE)
        object_free(entry);
}

void class_doc_method_arg(t_class* c, const char* message, const char* argName, const char* argType)
{
    if (!c || !message)
        return;
    // create is false, so an argument for a message that was never documented is dropped instead
    // of creating a bare entry.
    t_dictionary* d = methodsDictionary(c, false);
    if (!d)
        return;
    t_object* entry = nullptr;
    if (dictionary_getobject(d, gensym(message), &entry) != MAX_ERR_NONE || !entry)
        return;
    t_atom atoms[2];
    atom_setsym(atoms, gensym(argName ? argName : ""));
    atom_setsym(atoms + 1, gensym(argType ? argType : ""));
    // Each call appends one more pair, so calling it twice for the same message records two
    // arguments.
    atomarray_appendatoms(reinterpret_cast<t_atomarray*>(entry), 2, atoms);
}

void AddDumpOutlet(t_object* x)
{
    // A null type makes an untyped outlet that can send any message. Storing it in the obex under
    // "dumpout" is what lets getdumpoutlet find it later.
    void* outlet = outlet_new(x, nullptr);
    object_obex_store(x, dumpoutSymbol(), static_cast<t_object*>(outlet));
}

void* getdumpoutlet(t_object* x)
{
    t_object* outlet = nullptr;
    if (object_obex_lookup(x, dumpoutSymbol(), &outlet) != MAX_ERR_NONE || !outlet)
    {
        object_error(x, "no dump outlet");
        return nullptr;
    }
    return outlet;
}

void post_message(t_object* x, long argc, const t_atom* argv, const char* prefix)
{
    velomdsp::String text;
    atomarray2string(argc, argv, text);
    object_post(x, "%s : %s", prefix ? prefix : "", text.C_Str());
}

void post_error_message(t_object* x, long argc, const t_atom* argv, const char* message)
{
    // With no atoms, only the message and a trailing blank are posted.
    if (argc <= 0 || !argv)
    {
        object_error(x, "%s ", message ? message : "");
        return;
    }
    velomdsp::String text;
    atomarray2string(argc, argv, text);
    object_error(x, "%s %s", message ? message : "", text.C_Str());
}

void atomarray2string(long argc, const t_atom* argv, velomdsp::String& out)
{
    // The output is cleared first, so it holds only these atoms, and it stays empty for a null or
    // empty list.
    out.Clear();
    if (argc <= 0 || !argv)
        return;
    for (long i = 0; i < argc; ++i)
    {
        const t_atom& a = argv[i];
        switch (a.a_type)
        {
        case A_SYM:
            out += a.a_w.w_sym ? a.a_w.w_sym->s_name : "";
            break;
        case A_LONG:
        {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(a.a_w.w_long));
            out += buffer;
            break;
        }
        case A_FLOAT:
        {
            char buffer[64];
            // The float is narrowed to single precision and printed with "%f", then its trailing
            // zeros are stripped. For example, 0.5 becomes "0.500000" and then "0.5", and 2.0
            // becomes "2." because the dot is kept.
            std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(static_cast<float>(a.a_w.w_float)));
            size_t n = std::strlen(buffer);
            while (n > 0 && buffer[n - 1] == '0')
                buffer[--n] = 0;
            out += buffer;
            break;
        }
        default:
            // Other atom kinds are skipped together with their blank. For example, [1, 0.5, foo]
            // gives "1 0.5 foo " and an object atom leaves no trace.
            continue;
        }
        out += ' ';
    }
}

t_max_err atom_get_tfloats_array(long argc, const t_atom* argv, long maximum, float* values)
{
    // Fills at most maximum floats from the numeric atoms.
    return atom_getfloat_array(argc, argv, maximum, values);
}

bool attr_dictionary_process_long(t_object* x, t_dictionary* d, t_symbol* name)
{
    // The presence check is separate from the typed read, so a missing entry and an entry of the
    // wrong type post different errors.
    if (!dictionary_hasentry(d, name))
    {
        object_error(x, "dictionary doesnt have entry for %s", name->s_name);
        return false;
    }
    t_atom_long value = 0;
    if (dictionary_getlong(d, name, &value) != MAX_ERR_NONE)
    {
        object_error(x, "error getting long value from dict for entry %s", name->s_name);
        return false;
    }
    t_atom a;
    atom_setlong(&a, value);
    // The result of the setter is not examined, so true means the entry was read, not that the
    // attribute accepted it.
    object_attr_setvalueof(x, name, 1, &a);
    return true;
}

bool attr_dictionary_process_sym(t_object* x, t_dictionary* d, t_symbol* name)
{
    if (!dictionary_hasentry(d, name))
    {
        object_error(x, "dictionary doesnt have entry for %s", name->s_name);
        return false;
    }
    t_symbol* value = nullptr;
    if (dictionary_getsym(d, name, &value) != MAX_ERR_NONE)
    {
        object_error(x, "error getting sym value from dict for entry \"%s\"", name->s_name);
        return false;
    }
    t_atom a;
    atom_setsym(&a, value);
    object_attr_setvalueof(x, name, 1, &a);
    return true;
}

bool dictionary_process_all(t_object* x, short argc, t_atom* argv, bool check)
{
    // Finds the patcher dictionary among the creation arguments; the class needs
    // CLASS_FLAG_NEWDICTIONARY for it to be there.
    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d)
    {
        object_bug(x, "couldnt process dictionnary");
        return false;
    }
    // When check is set, attr_dictionary_check runs on the dictionary before its values are
    // applied.
    if (check)
        attr_dictionary_check(x, d);
    attr_dictionary_process(x, d);
    return true;
}

} // namespace velommax
