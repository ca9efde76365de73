#pragma once

#include "maxhost/maxapi.h"

namespace velommax
{

/// A value array handed out by the host, freed when it goes out of scope.
struct HostAtoms
{
    long ac = 0;
    t_atom* av = nullptr;
    HostAtoms() = default;
    HostAtoms(const HostAtoms&) = delete;
    HostAtoms& operator=(const HostAtoms&) = delete;
    ~HostAtoms() { sysmem_freeptr(av); }
};

/// Reads an attribute's value; a failure is posted as "<caller> : <result> in
/// object_attr_getvalueof (<name>)" through object_bug. True on success.
bool ReadAttributeValue(t_object* x, t_symbol* name, HostAtoms& value, const char* caller);

/// The atom kinds a state holds: long, float and symbol.
inline bool IsStateAtom(const t_atom& a)
{
    return a.a_type == A_LONG || a.a_type == A_FLOAT || a.a_type == A_SYM;
}

/// Copies an atom, a float narrowed to single precision.
inline void CopyNarrowed(const t_atom& from, t_atom& to)
{
    if (from.a_type == A_FLOAT)
        atom_setfloat(&to, static_cast<float>(from.a_w.w_float));
    else
        to = from;
}

} // namespace velommax
