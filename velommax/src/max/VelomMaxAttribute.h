#pragma once

#include "maxhost/maxapi.h"
#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"

#include <iosfwd>

namespace velommax
{

/// A view of one host attribute of an object and its attribute attributes. Does not own it.
class MaxAttribute
{
public:
    /// How attribute-name lists are ordered; any other value keeps the host's order.
    enum AttrSortingType
    {
        AlphabeticalSorting = 1,
        OrderSorting = 2
    };

    MaxAttribute(t_object* x, t_symbol* name);
    MaxAttribute(t_object* x, const char* name);

    bool IsNull() const { return attr == nullptr; }
    /// False for a null attribute, when "dontreset" is 1 or cannot be read.
    bool CanBeReset() const;
    /// The attribute attribute's first atom as text, or defaultText.
    velomdsp::String GetValueOf(t_symbol* attrattr, const velomdsp::String& defaultText) const;
    velomdsp::String GetLabel(const velomdsp::String& defaultText) const;
    long GetOrder() const;
    void GetEnumChoices(velomdsp::StringArray& choices, const velomdsp::String& defaultText) const;
    bool IsInvisible() const;
    /// The attribute's element of the reference XML.
    void Print(std::ostream& stream) const;

    t_object* GetHostAttribute() const { return attr; }

    /// All attribute names of the object, in the requested order.
    static void GetListOfAttributesName(t_object* x, velomdsp::StringArray& names, AttrSortingType sorting);
    /// Drops invisible, user-opaque, empty and host box attributes, keeping the order.
    static void RemoveInvisibleAndOpaqueAttributes(t_object* x, velomdsp::StringArray& names);
    /// The number of atoms of the attribute's current value; 0 on failure.
    static long GetNumberOfAtomsNeededToStoreAttribute(t_object* x, t_symbol* name);

private:
    /// Reads an attribute attribute; MAX_ERR_GENERIC when not present (value freed by caller).
    t_max_err read(t_symbol* attrattr, long* ac, t_atom** av) const;

    t_object* attr;
};

/// The ordered, filtered list every shared operation works on (alphabetical).
velomdsp::StringArray GetStateAttributeNames(t_object* x);

long GetNumberOfAtomsToStoreTheseAttributes(t_object* x, const velomdsp::StringArray& names);
t_symbol* get_attr_name(t_object* attr);

void DumpAttribute(t_object* x, t_symbol* name, void* outlet);
void DumpAttribute(t_object* x, const char* name, void* outlet);
void DumpAListOfAttributes(t_object* x, void* outlet, const velomdsp::StringArray& names);
void DumpAllAttributes(t_object* x, void* outlet);
void dump(t_object* x, t_symbol* s, long argc, t_atom* argv);

void PostValueOfAttribute(t_object* x, const char* name);
void PostValueOfAllAttributes(t_object* x);
void postattributes(t_object* x, t_symbol* s, long argc, t_atom* argv);

void ResetAttributeToDefault(t_object* x, const char* name, bool force, bool warn);
void ResetAllAttributesToDefault(t_object* x);
void reset_attributes(t_object* x);
void reset(t_object* x, t_symbol* s, long argc, t_atom* argv);

/// The most atoms one host list carries (its count is 16-bit).
constexpr long MaxAtomsPerList = 32767;

} // namespace velommax
