/*
 * Exposes the host's attribute records for a Max object: reading an attribute's own settings
 * (label, order, enum values, invisibility, reset mark, default) and listing, filtering, dumping,
 * posting and resetting the attribute values themselves. MaxAttribute wraps one attribute object
 * looked up by name. Its static helpers build the list of state attributes. The list is fetched
 * with GetListOfAttributesName and then filtered with RemoveInvisibleAndOpaqueAttributes. The free
 * functions (dump, postattributes, reset) parse incoming messages and go through that same list,
 * so each operation covers the same set of attributes.
 */
#include "max/VelomMaxAttribute.h"

#include "max/VelomMaxCommonSymbols.h"
#include "max/VelomMaxHostAtoms.h"
#include "max/VelomMaxObject.h"
#include "max/VelomMaxTextForms.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace velommax
{

namespace
{

// Tells whether a name is one of the fixed symbols handled at box level, so it can be left out of
// the state list. Symbols are interned, so std::find compares pointers and does no string
// compares.
bool isHostBoxAttribute(t_symbol* name)
{
    const auto& cs = CommonSymbols();
    t_symbol* const boxAttributes[] = {
        cs.s_annotation, cs.s_hidden, cs.s_hint, cs.s_ignoreclick, cs.s_patching_rect,
        cs.s_patching_position, cs.s_patching_size, cs.s_presentation, cs.s_presentation_position,
        cs.s_presentation_rect, cs.s_presentation_size, cs.s_varname, cs.s_background,
        cs.s_parameter_enable};
    return std::find(std::begin(boxAttributes), std::end(boxAttributes), name) != std::end(boxAttributes);
}

} // namespace

// A null name gives a null attr without calling the host, so IsNull() is true and every reader
// falls back to its default.
MaxAttribute::MaxAttribute(t_object* x, t_symbol* name)
    : attr(name ? object_attr_get(x, name) : nullptr)
{
}

MaxAttribute::MaxAttribute(t_object* x, const char* name)
    : MaxAttribute(x, name ? gensym(name) : nullptr)
{
}

// Clears the outputs first, so callers see an empty result on every failure. A missing attribute
// returns MAX_ERR_GENERIC, and callers treat that code as "setting absent" rather than as a bug.
t_max_err MaxAttribute::read(t_symbol* attrattr, long* ac, t_atom** av) const
{
    *ac = 0;
    *av = nullptr;
    if (!attr)
        return MAX_ERR_GENERIC;
    return object_attr_getvalueof(attr, attrattr, ac, av);
}

// Returns true unless the attribute carries a dontreset setting whose first atom is the long 1. If
// the setting is absent or empty, the attribute counts as resettable. A non-long value or another
// error also blocks the reset.
bool MaxAttribute::CanBeReset() const
{
    if (!attr)
        return false;
    HostAtoms v;
    t_max_err err = read(CommonSymbols().s_dontreset, &v.ac, &v.av);
    if (err == MAX_ERR_GENERIC)
        return true; // no mark
    if (err != MAX_ERR_NONE)
    {
        object_bug(nullptr, "MaxAttribute::CanBeReset : %s in object_attr_getvalueof", GetMaxErrorName(err));
        return false;
    }
    if (v.ac < 1 || !v.av)
        return true;
    if (v.av[0].a_type != A_LONG)
    {
        object_bug(nullptr, "bug ? MaxAttribute::CanBeReset()");
        return false;
    }
    return v.av[0].a_w.w_long != 1;
}

// Turns the first atom of the named attribute setting into text. For example, a float 0.5 becomes
// "0.50", a long 3 becomes "3", and a null symbol becomes an empty string. If there is no
// attribute, no value or an unknown type, defaultText is returned.
velomdsp::String MaxAttribute::GetValueOf(t_symbol* attrattr, const velomdsp::String& defaultText) const
{
    if (!attr || !attrattr)
        return defaultText;
    HostAtoms v;
    t_max_err err = read(attrattr, &v.ac, &v.av);
    if (err != MAX_ERR_NONE)
    {
        if (err != MAX_ERR_GENERIC)
            object_bug(nullptr, "MaxAttribute::GetValueOf : %s in object_attr_getvalueof (%s %s)",
                       GetMaxErrorName(err), attrattr->s_name, get_attr_name(attr)->s_name);
        return defaultText;
    }
    if (v.ac < 1 || !v.av)
        return defaultText;
    const t_atom& a = v.av[0];
    switch (a.a_type)
    {
    case A_SYM:
        return velomdsp::String(a.a_w.w_sym ? a.a_w.w_sym->s_name : "");
    case A_FLOAT:
    {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f", a.a_w.w_float);
        return velomdsp::String(buffer);
    }
    case A_LONG:
        return long2string(static_cast<long>(a.a_w.w_long));
    default:
        object_bug(nullptr, "MaxAttribute::GetValueOf : %s (%s): unhandled atom type ?",
                   get_attr_name(attr)->s_name, attrattr->s_name);
        return defaultText;
    }
}

velomdsp::String MaxAttribute::GetLabel(const velomdsp::String& defaultText) const
{
    return GetValueOf(CommonSymbols().s_label, defaultText);
}

// Gives 0 when there is no order setting, so unordered attributes sort with order-0 ones.
long MaxAttribute::GetOrder() const
{
    HostAtoms v;
    t_max_err err = read(CommonSymbols().s_order, &v.ac, &v.av);
    if (err != MAX_ERR_NONE)
    {
        if (err != MAX_ERR_GENERIC)
            object_bug(nullptr, "Error in MaxAttribute::GetOrder : %s", GetMaxErrorName(err));
        return 0;
    }
    if (v.ac < 1 || !v.av)
        return 0;
    if (v.av[0].a_type != A_LONG)
    {
        object_bug(nullptr, "bug ? order attribute is supposed to be of type long for %s", get_attr_name(attr)->s_name);
        return 0;
    }
    return static_cast<long>(v.av[0].a_w.w_long);
}

// On success, choices is resized to the number of atoms. A non-symbol atom is reported and leaves
// its slot as the resize left it. On any failure or empty list, choices becomes the single entry
// defaultText.
void MaxAttribute::GetEnumChoices(velomdsp::StringArray& choices, const velomdsp::String& defaultText) const
{
    HostAtoms v;
    t_max_err err = read(CommonSymbols().s_enumvals, &v.ac, &v.av);
    if (err != MAX_ERR_NONE || v.ac < 1 || !v.av)
    {
        if (err != MAX_ERR_NONE && err != MAX_ERR_GENERIC)
            object_bug(nullptr, "MaxAttribute::GetEnumChoices : %s in object_attr_getvalueof", GetMaxErrorName(err));
        choices.Clear();
        choices.PushBack(defaultText);
        return;
    }
    choices.Resize(static_cast<unsigned long>(v.ac));
    for (long i = 0; i < v.ac; ++i)
    {
        if (v.av[i].a_type == A_SYM && v.av[i].a_w.w_sym)
            choices[static_cast<unsigned long>(i)] = v.av[i].a_w.w_sym->s_name;
        else
            object_bug(nullptr, "enumvals attribute with an atom that is not a symbol ??");
    }
}

// Only a long value of exactly 1 hides the attribute. An absent setting means visible.
bool MaxAttribute::IsInvisible() const
{
    HostAtoms v;
    t_max_err err = read(CommonSymbols().s_invisible, &v.ac, &v.av);
    if (err != MAX_ERR_NONE)
    {
        if (err != MAX_ERR_GENERIC)
            object_bug(nullptr, "MaxAttribute::IsInvisible : %s in object_attr_getvalueof", GetMaxErrorName(err));
        return false;
    }
    if (v.ac < 1 || !v.av)
        return false;
    if (v.av[0].a_type != A_LONG)
    {
        object_bug(nullptr, "error attribute invisible not typed long ??");
        return false;
    }
    return v.av[0].a_w.w_long == 1;
}

// Always clears names first. If the host listing fails, the result stays empty and nothing is
// freed.
void MaxAttribute::GetListOfAttributesName(t_object* x, velomdsp::StringArray& names, AttrSortingType sorting)
{
    names.Clear();
    long count = 0;
    t_symbol** symbols = nullptr;
    if (object_attr_getnames(x, &count, &symbols) != MAX_ERR_NONE || !symbols)
        return;
    if (sorting == AlphabeticalSorting)
    {
        // Sorts the host-owned symbol array in place before it is copied into names.
        symbolarray_sort(count, symbols);
    }
    else if (sorting == OrderSorting)
    {
        // Stable: attributes of equal order keep the host's listing order.
        std::vector<std::pair<uint32_t, t_symbol*>> keyed;
        // Each entry pairs an attribute's order with its symbol. For example, a(2), b(1), c(2)
        // becomes b, a, c.
        keyed.reserve(static_cast<size_t>(count));
        for (long i = 0; i < count; ++i)
            keyed.emplace_back(static_cast<uint32_t>(MaxAttribute(x, symbols[i]).GetOrder()), symbols[i]);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (long i = 0; i < count; ++i)
            symbols[i] = keyed[static_cast<size_t>(i)].second;
    }
    for (long i = 0; i < count; ++i)
        names.PushBack(velomdsp::String(symbols[i]->s_name));
    // The host-allocated symbol array is released only on the path where the listing succeeded.
    sysmem_freeptr(symbols);
}

// Keeps a name only if the attribute exists and is not invisible. It must also not be user-opaque
// for get or set, and must not be a box-level symbol. Its value must also take at least one atom.
// The kept list is built separately and swapped in, so indexing names stays valid during the loop.
void MaxAttribute::RemoveInvisibleAndOpaqueAttributes(t_object* x, velomdsp::StringArray& names)
{
    velomdsp::StringArray kept;
    for (unsigned long i = 0; i < names.Size(); ++i)
    {
        t_symbol* name = gensym(names[i].C_Str());
        MaxAttribute attribute(x, name);
        if (attribute.IsNull() || attribute.IsInvisible())
            continue;
        if (attr_getflags(attribute.attr) & (ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER))
            continue;
        if (isHostBoxAttribute(name))
            continue;
        // Reads the value itself. A failed read is reported through ReadAttributeValue and drops
        // the name.
        if (GetNumberOfAtomsNeededToStoreAttribute(x, name) == 0)
            continue;
        kept.PushBack(names[i]);
    }
    names.Swap(kept);
}

// Returns the atom count of the current value. A failed read or a negative count yields 0, which
// callers treat as "nothing to store".
long MaxAttribute::GetNumberOfAtomsNeededToStoreAttribute(t_object* x, t_symbol* name)
{
    HostAtoms v;
    if (!ReadAttributeValue(x, name, v, "GetNumberOfAtomsNeededToStoreAttribute"))
    {
        return 0;
    }
    if (v.ac < 0)
    {
        object_bug(x, "GetNumberOfAtomsNeededToStoreAttribute : error in object_attr_getvalueof %s (ac=%ld)",
                   name ? name->s_name : "", v.ac);
        return 0;
    }
    return v.ac;
}

// Unlike MaxAttribute::read, this reads the attribute's value on the object. It reports every
// non-success code, including MAX_ERR_GENERIC, tagged with the caller's name.
bool ReadAttributeValue(t_object* x, t_symbol* name, HostAtoms& value, const char* caller)
{
    const t_max_err err = object_attr_getvalueof(x, name, &value.ac, &value.av);
    if (err == MAX_ERR_NONE)
        return true;
    object_bug(x, "%s : %s in object_attr_getvalueof (%s)", caller, GetMaxErrorName(err), name ? name->s_name : "");
    return false;
}

// Alphabetical order makes dumps and resets go through attributes in a stable sequence.
velomdsp::StringArray GetStateAttributeNames(t_object* x)
{
    velomdsp::StringArray names;
    MaxAttribute::GetListOfAttributesName(x, names, MaxAttribute::AlphabeticalSorting);
    MaxAttribute::RemoveInvisibleAndOpaqueAttributes(x, names);
    return names;
}

// Adds up only the value atoms. Callers add their own per-attribute overhead.
long GetNumberOfAtomsToStoreTheseAttributes(t_object* x, const velomdsp::StringArray& names)
{
    long total = 0;
    for (unsigned long i = 0; i < names.Size(); ++i)
        total += MaxAttribute::GetNumberOfAtomsNeededToStoreAttribute(x, gensym(names[i].C_Str()));
    return total;
}

t_symbol* get_attr_name(t_object* attr)
{
    return attr_getname(attr);
}

// Checks the outlet and attribute first so each failure gets its own message. The value goes out
// with the attribute name as the selector.
void DumpAttribute(t_object* x, t_symbol* name, void* outlet)
{
    if (!outlet)
    {
        object_error(x, "no dump outlet");
        return;
    }
    if (MaxAttribute(x, name).IsNull())
    {
        object_error(x, "no attribute %s", name ? name->s_name : "");
        return;
    }
    HostAtoms v;
    if (!ReadAttributeValue(x, name, v, "DumpAttribute"))
    {
        return;
    }
    if (v.ac < 1 || !v.av)
        return;
    // outlet_anything takes a short count, so longer lists are refused before the cast.
    if (v.ac > MaxAtomsPerList)
    {
        object_error(x, "too many atoms (%ld), at most 32767", v.ac);
        return;
    }
    outlet_anything(outlet, name, static_cast<short>(v.ac), v.av);
}

void DumpAttribute(t_object* x, const char* name, void* outlet)
{
    DumpAttribute(x, gensym(name ? name : ""), outlet);
}

// Emits one flat list of the form name value... , name value... ,. Two atoms are reserved per
// attribute for the name and the trailing comma. For example, attributes holding 3 and 1 atoms
// give 2*2+4 = 8 atoms.
void DumpAListOfAttributes(t_object* x, void* outlet, const velomdsp::StringArray& names)
{
    if (!outlet)
    {
        object_error(x, "no dump outlet");
        return;
    }
    const long allocated = 2 * static_cast<long>(names.Size()) + GetNumberOfAtomsToStoreTheseAttributes(x, names);
    if (allocated > MaxAtomsPerList)
    {
        object_error(x, "too many atoms (%ld), at most 32767", allocated);
        return;
    }
    // Allocates at least one atom so an empty name list still gets a valid buffer.
    auto* atoms = static_cast<t_atom*>(sysmem_newptr(std::max(allocated, 1L) * static_cast<long>(sizeof(t_atom))));
    if (!atoms)
    {
        object_bug(x, "DumpAllAttributes : %s", GetMaxErrorName(MAX_ERR_OUT_OF_MEM));
        return;
    }
    t_symbol* separator = CommonSymbols().s_comma;
    long written = 0;
    for (unsigned long i = 0; i < names.Size(); ++i)
    {
        t_symbol* name = gensym(names[i].C_Str());
        HostAtoms v;
        if (!ReadAttributeValue(x, name, v, "DumpAllAttributes"))
        {
            continue;
        }
        if (v.ac < 1 || !v.av)
            continue;
        // Only state atoms are counted, since only those are copied. Checking this against the
        // buffer stops a value that changed since the count from overflowing it.
        long needed = 2;
        for (long k = 0; k < v.ac; ++k)
            needed += IsStateAtom(v.av[k]) ? 1 : 0;
        if (written + needed > allocated)
            break; // the value grew since it was counted: stop here
        atom_setsym(atoms + written++, name);
        for (long k = 0; k < v.ac; ++k)
        {
            if (IsStateAtom(v.av[k]))
                CopyNarrowed(v.av[k], atoms[written++]);
            else
                object_warn(x, "unknown atom type in velommax_dumpattributes");
        }
        atom_setsym(atoms + written++, separator);
    }
    // written falls short when a read fails, a value shrank or non-state atoms were skipped. The
    // shorter list is still sent.
    if (written != allocated)
        object_error(x, "%d atoms allocated but %d atoms dumped", static_cast<int>(allocated), static_cast<int>(written));
    outlet_list(outlet, nullptr, static_cast<short>(written), atoms);
    sysmem_freeptr(atoms);
}

void DumpAllAttributes(t_object* x, void* outlet)
{
    DumpAListOfAttributes(x, outlet, GetStateAttributeNames(x));
}

// With no arguments it dumps every state attribute. Otherwise only a leading symbol is used and
// any further atoms are ignored.
void dump(t_object* x, t_symbol*, long argc, t_atom* argv)
{
    void* outlet = getdumpoutlet(x);
    if (!outlet)
        return;
    if (argc <= 0 || !argv)
        DumpAllAttributes(x, outlet);
    else if (argv[0].a_type == A_SYM)
        DumpAttribute(x, argv[0].a_w.w_sym, outlet);
    else
        post_error_message(x, argc, argv, "invalid message : dump");
}

// An unknown name is reported before any read. An empty value posts nothing.
void PostValueOfAttribute(t_object* x, const char* name)
{
    t_symbol* symbol = gensym(name ? name : "");
    if (MaxAttribute(x, symbol).IsNull())
    {
        object_error(x, "no attribute %s", symbol->s_name);
        return;
    }
    HostAtoms v;
    if (!ReadAttributeValue(x, symbol, v, "PostValueOfAttribute"))
    {
        return;
    }
    if (v.ac >= 1 && v.av)
        post_message(x, v.ac, v.av, symbol->s_name);
}

void PostValueOfAllAttributes(t_object* x)
{
    velomdsp::StringArray names = GetStateAttributeNames(x);
    object_post(x, "found %d attributes", static_cast<int>(names.Size()));
    for (unsigned long i = 0; i < names.Size(); ++i)
        PostValueOfAttribute(x, names[i].C_Str());
}

// Unlike dump, a single-attribute request must have exactly one symbol argument.
void postattributes(t_object* x, t_symbol*, long argc, t_atom* argv)
{
    if (argc <= 0 || !argv)
        PostValueOfAllAttributes(x);
    else if (argc == 1 && argv[0].a_type == A_SYM)
        PostValueOfAttribute(x, argv[0].a_w.w_sym->s_name);
    else
        post_error_message(x, argc, argv, "invalid message : postattributes");
}

// force skips the dontreset check. warn only controls the message when no default exists. The
// default is read from the attribute object's own default setting and then written back to the
// object's value.
void ResetAttributeToDefault(t_object* x, const char* name, bool force, bool warn)
{
    t_symbol* symbol = gensym(name ? name : "");
    MaxAttribute attribute(x, symbol);
    if (attribute.IsNull())
    {
        object_error(x, "no attribute %s", symbol->s_name);
        return;
    }
    if (!force && !attribute.CanBeReset())
        return;
    HostAtoms v;
    t_max_err err = object_attr_getvalueof(attribute.GetHostAttribute(), CommonSymbols().s_default, &v.ac, &v.av);
    // MAX_ERR_GENERIC here just means no default is declared, so only other codes count as bugs.
    if (err != MAX_ERR_NONE && err != MAX_ERR_GENERIC)
        object_bug(x, "ResetAttributeToDefault : %s in object_attr_getvalueof default %s", GetMaxErrorName(err), symbol->s_name);
    if (err == MAX_ERR_NONE && v.ac >= 1 && v.av)
        object_attr_setvalueof(x, symbol, v.ac, v.av);
    else if (warn)
        object_warn(x, "attribute %s doesnt have a default value", symbol->s_name);
}

// Resets do not force and stay silent, so attributes marked dontreset or lacking a default are
// quietly left as they are.
void ResetAllAttributesToDefault(t_object* x)
{
    velomdsp::StringArray names = GetStateAttributeNames(x);
    for (unsigned long i = 0; i < names.Size(); ++i)
        ResetAttributeToDefault(x, names[i].C_Str(), false, false);
}

void reset_attributes(t_object* x)
{
    ResetAllAttributesToDefault(x);
}

// With no arguments it resets every state attribute. A single symbol resets one attribute and
// warns if it lacks a default, but it still respects dontreset.
void reset(t_object* x, t_symbol*, long argc, t_atom* argv)
{
    if (argc <= 0 || !argv)
        ResetAllAttributesToDefault(x);
    else if (argc == 1 && argv[0].a_type == A_SYM)
        ResetAttributeToDefault(x, argv[0].a_w.w_sym->s_name, false, true);
    else
        post_error_message(x, argc, argv, "invalid message : reset");
}

} // namespace velommax
