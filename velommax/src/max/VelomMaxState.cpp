/*
 * Saves and restores an object's state attributes in several forms. These are a host dictionary
 * (sent through the dump outlet or written to a JSON file), a flat atom list for
 * getvalueof/setvalueof, and a "recallpreset" line for the preset buffer; a named dictionary can
 * also be read back into attributes. Every form takes its attribute list from
 * GetStateAttributeNames. The flat list is each attribute's atoms joined in that order, so
 * setvalueof splits an incoming list using each attribute's atom count. Floats are narrowed to
 * single precision on every path. The final functions resolve file paths through the host's search
 * path and save dialog, turning "volume:/..." paths into "/Volumes/..." paths.
 */
#include "max/VelomMaxState.h"

#include "max/VelomMaxAttribute.h"
#include "max/VelomMaxCommonSymbols.h"
#include "max/VelomMaxHostAtoms.h"
#include "max/VelomMaxObject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velommax
{

namespace
{

// A JSON string: quotes, backslashes and control characters escaped.
void appendJsonString(velomdsp::String& out, const char* text)
{
    out += '"';
    for (const char* p = text ? text : ""; *p; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c)
        {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20)
            {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            }
            else
            {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// A single-precision number as JSON: "%f" when that text reads back as the same value,
// otherwise enough digits to do so; null when it is not finite.
void appendJsonFloat(velomdsp::String& out, double value)
{
    const float f = static_cast<float>(value);
    // The value is narrowed first, and infinity or NaN is written as null because JSON has no
    // literal for them.
    if (!std::isfinite(f))
    {
        out += "null";
        return;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(f));
    // The short form is kept when it reads back exactly. For example, 0.1f prints "0.100000",
    // which reads back as 0.1f and is kept, while 1e-7f prints "0.000000", which reads back as 0
    // and is replaced by "1.00000001e-07".
    if (std::strtof(buffer, nullptr) != f)
        std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(f));
    out += buffer;
}

void appendJsonAtom(velomdsp::String& out, const t_atom& a)
{
    switch (a.a_type)
    {
    case A_SYM:
        appendJsonString(out, a.a_w.w_sym ? a.a_w.w_sym->s_name : "");
        break;
    case A_FLOAT:
        appendJsonFloat(out, a.a_w.w_float);
        break;
    case A_LONG:
    {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(a.a_w.w_long));
        out += buffer;
        break;
    }
    // Other atom types append nothing; atomarray2json filters them out before calling this.
    default:
        break;
    }
}

} // namespace

void AppendAttributeToDictionary(t_object* x, t_dictionary* d, t_symbol* name)
{
    if (!d)
        return;
    // The existence check comes first, so an unknown name gets "no attribute" instead of a host
    // read error.
    if (MaxAttribute(x, name).IsNull())
    {
        object_error(x, "no attribute %s", name ? name->s_name : "");
        return;
    }
    HostAtoms v;
    if (!ReadAttributeValue(x, name, v, "AppendAttributeToDictionary"))
    {
        return;
    }
    // An attribute with an empty value adds no key at all.
    if (v.ac < 1 || !v.av)
        return;
    // Several atoms are stored as one atom-array entry. A single atom is stored as a typed scalar,
    // which the JSON export then writes without brackets.
    if (v.ac > 1)
    {
        dictionary_appendatoms(d, name, v.ac, v.av);
        return;
    }
    const t_atom& a = v.av[0];
    switch (a.a_type)
    {
    case A_LONG: dictionary_appendlong(d, name, a.a_w.w_long); break;
    case A_FLOAT: dictionary_appendfloat(d, name, static_cast<float>(a.a_w.w_float)); break;
    case A_SYM: dictionary_appendsym(d, name, a.a_w.w_sym); break;
    default: object_warn(x, "unknown atom type in AppendAttributeToDictionary"); break;
    }
}

t_dictionary* AddAttributesToDictionary(t_object* x)
{
    // Keys are appended in the order returned by GetStateAttributeNames. An attribute that cannot
    // be read is skipped, and the dictionary is still returned.
    t_dictionary* d = dictionary_new();
    if (!d)
        return nullptr;
    velomdsp::StringArray names = GetStateAttributeNames(x);
    for (unsigned long i = 0; i < names.Size(); ++i)
        AppendAttributeToDictionary(x, d, gensym(names[i].C_Str()));
    return d;
}

void dump_dictionary(t_object* x, t_dictionary* d)
{
    // This takes ownership of d and frees it on every path where it exists, so callers must not
    // use it afterwards.
    void* outlet = getdumpoutlet(x);
    if (!outlet)
    {
        object_error(x, "no dump outlet");
        if (d)
            object_free(d);
        return;
    }
    if (!d)
    {
        object_error(x, "couldnt create dictionary");
        return;
    }
    // The dictionary is registered under a fresh unique name before sending, so receivers of
    // "dictionary <name>" can look it up. It is unregistered before being freed, so the name never
    // points to freed memory.
    t_symbol* name = symbol_unique();
    dictobj_register(d, &name);
    t_atom a;
    atom_setsym(&a, name);
    if (!_common_symbols)
        common_symbols_init();
    outlet_anything(outlet, _common_symbols->s_dictionary, 1, &a);
    // Receivers copied it while the message was delivered.
    dictobj_unregister(d);
    object_free(d);
}

void dump_dict(t_object* x, t_symbol*, long argc, t_atom* argv)
{
    t_dictionary* d = nullptr;
    if (argc > 0 && argv)
    {
        // A single non-symbol argument rejects the whole request and nothing is dumped. For
        // example, "dumpdict mute 3" posts an error.
        for (long i = 0; i < argc; ++i)
            if (argv[i].a_type != A_SYM)
            {
                post_error_message(x, argc, argv, "invalid message : dumpdict");
                return;
            }
        // Only the named attributes are added; unknown names are posted and skipped. If
        // dictionary_new fails, d stays null and dump_dictionary reports it.
        d = dictionary_new();
        for (long i = 0; d && i < argc; ++i)
            AppendAttributeToDictionary(x, d, argv[i].a_w.w_sym);
    }
    else
    {
        d = AddAttributesToDictionary(x);
    }
    dump_dictionary(x, d);
}

void atomarray2json(long argc, const t_atom* argv, velomdsp::String& out)
{
    out.Clear();
    if (argc <= 0 || !argv)
        return;
    // Non-state atoms are dropped before the shape is chosen: one surviving atom is written bare,
    // and two or more become an array.
    std::vector<t_atom> atoms;
    atoms.reserve(static_cast<size_t>(argc));
    for (long i = 0; i < argc; ++i)
        if (IsStateAtom(argv[i]))
            atoms.push_back(argv[i]);
    if (atoms.empty())
        return;
    if (atoms.size() == 1)
    {
        appendJsonAtom(out, atoms[0]);
        return;
    }
    // For example, [1, 0.5] gives "[ 1, 0.500000 ]" and [a, b] gives "[ "a", "b"]". The blank
    // before the bracket is added only when the last atom is not a symbol.
    out += "[ ";
    for (size_t i = 0; i + 1 < atoms.size(); ++i)
    {
        appendJsonAtom(out, atoms[i]);
        out += ", ";
    }
    appendJsonAtom(out, atoms.back());
    if (atoms.back().a_type != A_SYM)
        out += ' ';
    out += ']';
}

bool export_dictionary_json(t_object* x, t_dictionary* d, const velomdsp::String& path)
{
    if (!d)
        return false;
    // Opening with "w" truncates an existing file before any key has been read.
    FILE* file = std::fopen(path.C_Str(), "w");
    if (!file)
    {
        object_error(x, "could not create %s", path.C_Str());
        return false;
    }
    long numKeys = 0;
    t_symbol** keys = nullptr;
    // The ordered variant keeps the keys in the order they were appended, so the file follows the
    // state attribute order.
    t_max_err err = dictionary_getkeys_ordered(d, &numKeys, &keys);
    if (err != MAX_ERR_NONE || numKeys < 0)
    {
        object_error(x, "couldnt get dict key : %s", GetMaxErrorName(err));
        std::fclose(file);
        return false;
    }
    velomdsp::String text("{\n");
    for (long i = 0; i < numKeys; ++i)
    {
        text += "    ";
        appendJsonString(text, keys[i]->s_name);
        text += " : ";
        velomdsp::String value;
        t_atom entry;
        // An entry that cannot be read as an atom leaves value empty, which is then written as
        // null, so the key still appears.
        if (dictionary_getatom(d, keys[i], &entry) != MAX_ERR_NONE)
        {
            object_error(x, "entry %s is not atom ? ", keys[i]->s_name);
        }
        else if (atomisatomarray(&entry))
        {
            long ac = 0;
            t_atom* av = nullptr;
            // copyatoms returns an allocated copy, which is freed right after conversion.
            if (atomarray_copyatoms(reinterpret_cast<t_atomarray*>(entry.a_w.w_obj), &ac, &av) == MAX_ERR_NONE)
                atomarray2json(ac, av, value);
            sysmem_freeptr(av);
        }
        else
        {
            atomarray2json(1, &entry, value);
        }
        text += value.IsEmpty() ? velomdsp::String("null") : value;
        // Every entry except the last is followed by ", ", giving lines such as "    "mute" : 0, "
        // and then "    "gain" : 0.500000".
        if (i + 1 < numKeys)
            text += ", ";
        text += '\n';
    }
    dictionary_freekeys(d, numKeys, keys);
    text += "}\n";
    // The export counts as successful only if every byte was written and the close succeeded; both
    // kinds of failure post the same "could not create" error.
    const bool written = std::fwrite(text.C_Str(), 1, text.Length(), file) == text.Length();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
    {
        object_error(x, "could not create %s", path.C_Str());
        return false;
    }
    return true;
}

void export_dict(t_object* x, t_symbol*, long argc, t_atom* argv)
{
    t_dictionary* d = AddAttributesToDictionary(x);
    if (!d)
        return;
    velomdsp::String path;
    // A symbol argument is used as the path exactly as given. Otherwise the save dialog is shown,
    // and an empty result (a cancelled dialog) writes nothing. The dictionary is freed in both
    // cases.
    if (argc > 0 && argv && argv[0].a_type == A_SYM)
        path = argv[0].a_w.w_sym->s_name;
    else
        path = OpenSaveAsDialogForJSONFile();
    if (!path.IsEmpty())
        export_dictionary_json(x, d, path);
    object_free(d);
}

bool parse_dictionary(t_object* x, t_dictionary* d)
{
    long numKeys = 0;
    t_symbol** keys = nullptr;
    // Each key is written to the attribute of the same name, with atom arrays spread into several
    // values. The setter's result is not examined, and d stays owned by the caller.
    t_max_err err = dictionary_getkeys(d, &numKeys, &keys);
    if (err != MAX_ERR_NONE)
    {
        object_error(x, "couldnt get dict key : %s", GetMaxErrorName(err));
        return false;
    }
    for (long i = 0; i < numKeys; ++i)
    {
        t_atom entry;
        if (dictionary_getatom(d, keys[i], &entry) != MAX_ERR_NONE)
        {
            object_error(x, "entry %s is not atom ? ", keys[i]->s_name);
            continue;
        }
        if (atomisatomarray(&entry))
        {
            long ac = 0;
            t_atom* av = nullptr;
            // getatoms returns the array's own storage rather than a copy, so nothing is freed
            // here.
            if (atomarray_getatoms(reinterpret_cast<t_atomarray*>(entry.a_w.w_obj), &ac, &av) == MAX_ERR_NONE)
                object_attr_setvalueof(x, keys[i], ac, av);
        }
        else
        {
            object_attr_setvalueof(x, keys[i], 1, &entry);
        }
    }
    dictionary_freekeys(d, numKeys, keys);
    return true;
}

void readdict(t_object* x, t_symbol* name)
{
    // The retain keeps the dictionary alive while it is parsed; dictobj_release below balances it.
    t_dictionary* d = dictobj_findregistered_retain(name);
    if (!d)
    {
        object_error(x, "unable to reference dictionary named %s", name ? name->s_name : "");
        return;
    }
    if (!parse_dictionary(x, d))
        object_error(x, "error parsing dictionary named %s", name->s_name);
    dictobj_release(d);
}

t_max_err velommax_getvalueof(t_object* x, long* ac, t_atom** av)
{
    if (!ac || !av)
    {
        object_bug(x, "velommax_getvalueof : there is a problem");
        return MAX_ERR_INVALID_PTR;
    }
    velomdsp::StringArray names = GetStateAttributeNames(x);
    const long counted = GetNumberOfAtomsToStoreTheseAttributes(x, names);
    t_max_err result = MAX_ERR_NONE;
    // If the caller passes a count and an array, its memory is filled and *av is left unchanged.
    // Otherwise a new block is allocated and handed back through *av.
    const bool callerMemory = *ac > 0 && *av;
    t_atom* out = nullptr;
    long capacity = 0;
    if (callerMemory)
    {
        object_warn(x, "velommax_getvalueof : memory passed in");
        out = *av;
        capacity = *ac;
    }
    else
    {
        // At least one atom is allocated, so an object with no state still gets a non-null block,
        // while capacity stays at the counted value (0 in that case).
        out = static_cast<t_atom*>(sysmem_newptr(std::max(counted, 1L) * static_cast<long>(sizeof(t_atom))));
        if (!out)
        {
            object_bug(x, "velommax_getvalueof : %s", GetMaxErrorName(MAX_ERR_OUT_OF_MEM));
            *ac = 0;
            *av = nullptr;
            return MAX_ERR_OUT_OF_MEM;
        }
        capacity = counted;
    }
    long stored = 0;
    bool overflow = false;
    for (unsigned long i = 0; i < names.Size(); ++i)
    {
        t_symbol* name = gensym(names[i].C_Str());
        HostAtoms v;
        if (!ReadAttributeValue(x, name, v, "velommax_getvalueof"))
        {
            result = MAX_ERR_GENERIC;
            continue;
        }
        if (v.ac < 0 || (v.ac > 0 && !v.av))
        {
            object_bug(x, "velommax_getvalueof : error in object_attr_getvalueof %s (tmpac=%ld)", name->s_name, v.ac);
            result = MAX_ERR_GENERIC;
            continue;
        }
        for (long k = 0; k < v.ac; ++k)
        {
            // Atoms of other kinds are skipped and not stored, so stored falls short of counted
            // and the check below reports it.
            if (!IsStateAtom(v.av[k]))
            {
                object_bug(x, "velommax_getvalueof : unknown atom type");
                continue;
            }
            // Atoms beyond capacity are dropped; the list is returned truncated, with
            // MAX_ERR_GENERIC.
            if (stored < capacity)
                CopyNarrowed(v.av[k], out[stored++]);
            else
                overflow = true;
        }
    }
    if (overflow)
        result = MAX_ERR_GENERIC;
    // For example, if the count predicts 4 atoms but only 3 are read, the error is posted and *ac
    // still reports 3.
    if (stored != counted)
    {
        object_error(x, "%d atoms allocated but %d atoms stored by the pattrstorage", static_cast<int>(counted),
                     static_cast<int>(stored));
        result = MAX_ERR_GENERIC;
    }
    *ac = stored;
    if (!callerMemory)
        *av = out;
    return result;
}

t_max_err velommax_setvalueof(t_object* x, long ac, t_atom* av)
{
    // An empty list is treated as success and changes nothing.
    if (ac <= 0 || !av)
        return MAX_ERR_NONE;
    velomdsp::StringArray names = GetStateAttributeNames(x);
    std::vector<long> counts(names.Size());
    long expected = 0;
    for (unsigned long i = 0; i < names.Size(); ++i)
    {
        counts[i] = MaxAttribute::GetNumberOfAtomsNeededToStoreAttribute(x, gensym(names[i].C_Str()));
        expected += counts[i];
    }
    // Both the total and the atom types are checked before any attribute is set, so a list of the
    // wrong size or with a wrong type changes nothing.
    if (ac != expected)
    {
        object_error(x, "setvalueof error (received %d atoms. %d atoms were expected)", static_cast<int>(ac),
                     static_cast<int>(expected));
        return MAX_ERR_GENERIC;
    }
    for (long i = 0; i < ac; ++i)
        if (!IsStateAtom(av[i]))
        {
            object_warn(x, "unknown atom type in velommax_setvalueof");
            return MAX_ERR_GENERIC;
        }
    t_max_err result = MAX_ERR_NONE;
    std::vector<t_atom> values;
    long position = 0;
    // Each attribute receives the next counts[i] atoms. For example, counts [1, 1, 3] split a
    // 5-atom list into av[0], av[1] and av[2..4].
    for (unsigned long i = 0; i < names.Size(); ++i)
    {
        const long n = counts[i];
        if (position + n > ac)
        {
            object_error(x, "error reading atoms in velommax_setvalueof");
            return MAX_ERR_GENERIC;
        }
        values.resize(static_cast<size_t>(n));
        for (long k = 0; k < n; ++k)
            CopyNarrowed(av[position + k], values[static_cast<size_t>(k)]);
        position += n;
        t_symbol* name = gensym(names[i].C_Str());
        t_max_err err = object_attr_setvalueof(x, name, n, values.data());
        // A failed attribute does not stop the ones after it, and the last error code is the one
        // returned.
        if (err != MAX_ERR_NONE)
        {
            object_error(x, "%s in object_attr_setvalueof %s", GetMaxErrorName(err), name->s_name);
            result = err;
        }
    }
    return result;
}

void velommax_preset(t_object* x)
{
    velomdsp::StringArray names = GetStateAttributeNames(x);
    const long n = GetNumberOfAtomsToStoreTheseAttributes(x, names);
    // The line is the object, its class name, "recallpreset" and then the n state atoms. All of
    // them must fit in one list, so 10 state atoms need 13 slots.
    if (n + 3 > MaxAtomsPerList)
    {
        object_error(x, "error in velommax_preset");
        return;
    }
    auto* line = static_cast<t_atom*>(sysmem_newptr((n + 3) * static_cast<long>(sizeof(t_atom))));
    if (!line)
    {
        object_error(x, "error in velommax_preset");
        return;
    }
    atom_setobj(line, x);
    atom_setsym(line + 1, object_classname(x));
    atom_setsym(line + 2, CommonSymbols().s_recallpreset);
    long ac = 0;
    t_atom* av = nullptr;
    t_max_err err = velommax_getvalueof(x, &ac, &av);
    // Only exactly n atoms are accepted, because the line was sized for n before the values were
    // read.
    if (err != MAX_ERR_NONE || !av || ac == 0 || ac != n)
    {
        object_error(x, "error in velommax_preset");
    }
    else
    {
        std::copy(av, av + ac, line + 3);
        if (!_common_symbols)
            common_symbols_init();
        // When the "_preset" symbol is bound to nothing, there is no buffer to insert into and the
        // line is dropped.
        if (t_object* buffer = _common_symbols->s__preset->s_thing)
            binbuf_insert(buffer, nullptr, static_cast<short>(n + 3), line);
    }
    sysmem_freeptr(av);
    sysmem_freeptr(line);
}

void velommax_recallpreset(t_object* x, t_symbol*, long argc, t_atom* argv)
{
    // The preset line's atoms go straight to setvalueof, so they must have the layout
    // velommax_getvalueof produced; the result is not examined.
    velommax_setvalueof(x, argc, argv);
}

velomdsp::String TranslateAbsolutePath(const velomdsp::String& path)
{
    // A path starting with "/" is returned as it is, as is any path with no volume name before
    // ":/". For example, "Disk:/a/f.json" has its colon at index 4 and becomes
    // "/Volumes/Disk/a/f.json".
    if (path.StartsWith("/"))
        return path;
    const long colon = path.IndexOfFirstOccurence(":/", false);
    if (colon <= 0)
        return path;
    // Host paths are byte paths here: the volume form is rewritten, the bytes stay as they are.
    return velomdsp::String("/Volumes/") + path.SubString(0, static_cast<unsigned long>(colon)) +
           path.SubString(static_cast<unsigned long>(colon) + 1);
}

velomdsp::String FindFile(const velomdsp::String& name)
{
    if (name.StartsWith("/") || name.IndexOfFirstOccurence(":/", false) >= 0)
    {
        // A full path is still asked of the host, which takes it as it is and knows of a
        // missing file as of a name found in none of its folders.
        velomdsp::String path = TranslateAbsolutePath(name);
        // A path too long for the host buffer yields an empty result instead of being truncated.
        if (path.Length() >= MAX_PATH_CHARS)
            return velomdsp::String();
        char full[MAX_PATH_CHARS];
        strncpy_zero(full, path.C_Str(), MAX_PATH_CHARS);
        short folder = 0;
        t_fourcc type = 0;
        return locatefile_extended(full, &folder, &type, nullptr, 0) == 0 ? path : velomdsp::String();
    }
    // Empty names and names too long for the host buffer yield an empty result, just as a file
    // that is not found does.
    if (name.IsEmpty() || name.Length() >= MAX_FILENAME_CHARS)
        return velomdsp::String();
    char file[MAX_FILENAME_CHARS];
    strncpy_zero(file, name.C_Str(), MAX_FILENAME_CHARS);
    short folder = 0;
    t_fourcc type = 0;
    if (locatefile_extended(file, &folder, &type, nullptr, 0) != 0)
        return velomdsp::String();
    char full[MAX_PATH_CHARS];
    // locatefile_extended stores the id of the folder where the file was found, and
    // path_topathname joins that folder and the name into a full path, which is then translated.
    if (path_topathname(folder, file, full) != 0)
        return velomdsp::String();
    return TranslateAbsolutePath(velomdsp::String(full));
}

velomdsp::String OpenSaveAsDialogForJSONFile()
{
    char file[MAX_FILENAME_CHARS];
    // The dialog starts with "file.json" and is limited to the JSON type. A nonzero return means
    // the dialog was cancelled, which gives an empty path.
    strncpy_zero(file, "file.json", MAX_FILENAME_CHARS);
    short folder = 0;
    t_fourcc type = 0;
    t_fourcc types[1] = {FOUR_CHAR_CODE('J', 'S', 'O', 'N')};
    if (saveasdialog_extended(file, &folder, &type, types, 1) != 0)
        return velomdsp::String();
    char full[MAX_PATH_CHARS];
    // topotentialname builds the full name of a file that need not exist yet, which is what a save
    // target requires.
    if (path_topotentialname(folder, file, full, 0) != 0)
        return velomdsp::String();
    return TranslateAbsolutePath(velomdsp::String(full));
}

} // namespace velommax
