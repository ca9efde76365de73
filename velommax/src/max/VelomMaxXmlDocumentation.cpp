/*
 * Builds the reference page of an object's class as XML and writes it to a file in the home
 * folder. Write emits the sections in a fixed order: header, digest and description, metadata,
 * inlets, outlets, arguments, attributes, messages, see-also, then empty menu-item and example
 * lists. The texts come from the class attributes "classdigest", "classdescription" and
 * "classseealso", from the "inlets", "outlets", "arguments" and "methods" attributes of the
 * "classdescription" class attribute, and from the object's own attributes, each printed by
 * MaxAttribute::Print. Values inside XML attributes are escaped, labels are escaped as text, and
 * descriptions are written raw so their markup survives.
 */
#include "max/VelomMaxXmlDocumentation.h"

#include "max/VelomMaxCommonSymbols.h"
#include "max/VelomMaxObject.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <ostream>

namespace velommax
{

const char* const MaxXmlDocumentation::Author = "the Velom developers";
const char* const MaxXmlDocumentation::RightsNotice = "Copyright the Velom developers. All rights reserved.";

namespace
{

// Returns the stream so the caller can chain its output after the indentation.
std::ostream& tabs(std::ostream& s, int n)
{
    for (int i = 0; i < n; ++i)
        s << '\t';
    return s;
}

// One line: n tabs, the text, a newline.
void line(std::ostream& s, int n, const velomdsp::String& text)
{
    tabs(s, n) << text << '\n';
}

// An empty digest, then the description at the given depth.
void digestAndDescription(std::ostream& s, int descriptionTabs, const velomdsp::String& description)
{
    // The digest is always empty here and only the description carries text; descriptionTabs picks
    // its depth (4 for ports and methods, 3 for arguments).
    line(s, 3, "<digest>");
    line(s, 3, "</digest>");
    line(s, 3, "<description>");
    line(s, descriptionTabs, description);
    line(s, 3, "</description>");
}

// The comment and the opening line of a section.
void openSection(std::ostream& s, const char* comment, const char* list)
{
    line(s, 1, velomdsp::String("<!--") + comment + "-->");
    line(s, 1, velomdsp::String("<") + list + ">");
}

// The closing line of a section and the empty line after it.
void closeSection(std::ostream& s, const char* list)
{
    line(s, 1, velomdsp::String("</") + list + ">");
    s << '\n';
}

// Gives ` name="value"` with a leading blank so several can be appended after an element name; the
// value is escaped so a quote or ampersand in it cannot end the attribute early.
velomdsp::String attribute(const char* name, const velomdsp::String& value)
{
    return velomdsp::String(" ") + name + "=\"" + MaxXmlDocumentation::escapeAttributeValue(value) + "\"";
}

// Both float widths give "float"; any type not matched here gives "unknown".
const char* typeWord(t_symbol* type)
{
    const auto& cs = CommonSymbols();
    if (type == cs.s_long)
        return "int";
    if (type == gensym("float32") || type == cs.s_float64)
        return "float";
    if (type == cs.s_symbol)
        return "symbol";
    return "unknown";
}

// "0" when the opaque bit is set in flags (users cannot get or set it), "1" otherwise.
velomdsp::String accessWord(long flags, long opaqueBit)
{
    return velomdsp::String((flags & opaqueBit) ? "0" : "1");
}

// The class attribute "classdescription" of x's class, or null.
t_object* classDescription(t_object* x)
{
    return class_attr_get(object_class(x), gensym("classdescription"));
}

} // namespace

void MaxAttribute::Print(std::ostream& stream) const
{
    // An attribute that was not found prints nothing, not even an empty element.
    if (!attr)
        return;
    const long flags = attr_getflags(attr);
    // The size is written as "1" for every attribute.
    tabs(stream, 2) << "<attribute" << attribute("name", get_attr_name(attr)->s_name)
                    << attribute("get", accessWord(flags, ATTR_GET_OPAQUE_USER))
                    << attribute("set", accessWord(flags, ATTR_SET_OPAQUE_USER))
                    << attribute("type", typeWord(attr_gettype(attr))) << attribute("size", "1") << ">\n";
    const velomdsp::String label = GetLabel("");
    line(stream, 3, "<digest>");
    // A label is plain text (the inspector shows it as is); descriptions carry markup.
    const velomdsp::String labelText = MaxXmlDocumentation::escapeText(label);
    line(stream, 4, labelText);
    line(stream, 3, "</digest>");
    line(stream, 3, "<description>");
    // With no description, the escaped label is reused so the description is never left empty.
    const velomdsp::String description = GetValueOf(CommonSymbols().s_description, "");
    line(stream, 4, description.IsEmpty() ? labelText : description);
    line(stream, 3, "</description>");
    line(stream, 3, "<attributelist>");
    long count = 0;
    t_symbol** names = nullptr;
    // The attribute attributes are sorted by name, so their order on the page does not depend on
    // the host's listing order.
    if (object_attr_getnames(attr, &count, &names) == MAX_ERR_NONE && names)
    {
        symbolarray_sort(count, names);
        for (long i = 0; i < count; ++i)
        {
            t_symbol* name = names[i];
            // Description and digest are already printed above, so they are not repeated in the
            // list.
            if (name == CommonSymbols().s_description || name == CommonSymbols().s_digest)
                continue;
            velomdsp::String value;
            // The enum choices are joined with blanks and the trailing blank is removed, e.g.
            // linear, cubic, spline become "linear cubic spline".
            if (name == CommonSymbols().s_enumvals)
            {
                velomdsp::StringArray choices;
                GetEnumChoices(choices, "");
                for (unsigned long k = 0; k < choices.Size(); ++k)
                    value += choices[k] + " ";
                value = MaxXmlDocumentation::removeTrailingSpaces(value);
            }
            else
            {
                value = MaxXmlDocumentation::removeTrailingSpaces(GetValueOf(name, ""));
            }
            // Flags are read for each attribute attribute, so its get/set words reflect its own
            // opacity rather than the parent's.
            const long aaFlags = object_attr_getflags(attr, name);
            tabs(stream, 4) << "<attribute" << attribute("name", name->s_name)
                            << attribute("get", accessWord(aaFlags, ATTR_GET_OPAQUE_USER))
                            << attribute("set", accessWord(aaFlags, ATTR_SET_OPAQUE_USER))
                            << attribute("type", typeWord(attr_gettype(object_attr_get(attr, name))))
                            << attribute("value", value) << " />\n";
        }
    }
    // The name array from object_attr_getnames belongs to the caller and is freed here after the
    // loop.
    sysmem_freeptr(names);
    line(stream, 3, "</attributelist>");
    line(stream, 2, "</attribute>");
}

MaxXmlDocumentation::MaxXmlDocumentation(t_object* x, MaxAttribute::AttrSortingType sorting_,
                                         const velomdsp::String& styleSheet_,
                                         const velomdsp::String& rightsNotice_)
    : object(x), sorting(sorting_), styleSheet(styleSheet_), rightsNotice(rightsNotice_)
{
}

velomdsp::String MaxXmlDocumentation::GetHomeFolder()
{
    if (const char* home = std::getenv("home"))
        return home;
    if (const char* home = std::getenv("HOME"))
        return home;
    const char* share = std::getenv("HOMESHARE");
    const char* drive = std::getenv("HOMEDRIVE");
    const char* path = std::getenv("HOMEPATH");
    if (share || drive || path)
        return velomdsp::String(share ? share : (drive ? drive : "")) + (path ? path : "");
    return ".";
}

bool MaxXmlDocumentation::GenerateXmlDocumentation() const
{
    // For example, class "velommax.ab~" gives "<home>/velommax.ab~.maxref.xml"; an existing file
    // is truncated.
    const velomdsp::String path = GetHomeFolder() + "/" + object_classname(object)->s_name + ".maxref.xml";
    std::ofstream file(path.C_Str(), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file)
    {
        object_error(object, "could not create %s", path.C_Str());
        return false;
    }
    // Write errors show only in the stream state, so it is checked again after close, which
    // flushes the stream.
    Write(file);
    file.close();
    if (!file)
    {
        object_error(object, "could not create %s", path.C_Str());
        return false;
    }
    object_post(object, "documentation generated in %s", path.C_Str());
    return true;
}

void MaxXmlDocumentation::Write(std::ostream& s) const
{
    printXmlHeader(s);
    s << "<c74object" << attribute("name", object_classname(object)->s_name) << ">\n";
    printDigestAndDescription(s);
    printMetadata(s);
    printInlets(s);
    printOutlets(s);
    printArguments(s);
    printAttributes(s);
    printMethods(s);
    printSeeAlso(s);
    printMenuItemList(s);
    printExample(s);
    s << "\n</c74object>\n\n";
}

velomdsp::String MaxXmlDocumentation::GetObjectVersion() const
{
    // The version text is the label of the "externalversion" attribute; it must be at least one
    // atom and the first must be a symbol.
    MaxAttribute version(object, "externalversion");
    if (!version.IsNull())
    {
        long ac = 0;
        t_atom* av = nullptr;
        velomdsp::String text;
        bool found = false;
        if (object_attr_getvalueof(version.GetHostAttribute(), CommonSymbols().s_label, &ac, &av) == MAX_ERR_NONE &&
            ac >= 1 && av && av[0].a_type == A_SYM)
        {
            text = av[0].a_w.w_sym->s_name;
            found = true;
        }
        // av is freed on both paths because object_attr_getvalueof allocates it even when the
        // checks then reject it.
        sysmem_freeptr(av);
        if (found)
            return text;
    }
    return "unknown version";
}

void MaxXmlDocumentation::printXmlHeader(std::ostream& s) const
{
    // The XML declaration comes first, then the stylesheet instruction pointing at the configured
    // styleSheet path.
    s << "<?xml" << attribute("version", "1.0") << attribute("encoding", "utf-8") << attribute("standalone", "yes")
      << "?>\n\n";
    s << "<?xml-stylesheet" << attribute("href", styleSheet) << attribute("type", "text/xsl") << "?>\n\n";
}

void MaxXmlDocumentation::printDigestAndDescription(std::ostream& s) const
{
    const velomdsp::String name = object_classname(object)->s_name;
    line(s, 1, "<digest>");
    line(s, 2, MaxAttribute(object, "classdigest").GetLabel(""));
    line(s, 1, "</digest>");
    line(s, 1, "<description>");
    // Every occurrence of the class name in the description is wrapped in <o>…</o>; replace scans
    // past each insertion, so the name inside the new tags is not wrapped again.
    line(s, 2, replace(MaxAttribute(object, "classdescription").GetLabel(""), name, "<o>" + name + "</o>"));
    // closeSection is used so a blank line follows, as after the other top-level sections.
    closeSection(s, "description");
}

void MaxXmlDocumentation::printMetadata(std::ostream& s) const
{
    openSection(s, "METADATA", "metadatalist");
    // Three rows of name and value; the version is looked up on each call.
    const velomdsp::String entries[3][2] = {
        {"author", Author}, {"copyright", rightsNotice}, {"version", GetObjectVersion()}};
    for (const auto& entry : entries)
    {
        line(s, 2, velomdsp::String("<metadata") + attribute("name", entry[0]) + ">");
        line(s, 2, entry[1]);
        line(s, 2, "</metadata>");
    }
    closeSection(s, "metadatalist");
}

namespace
{

// Shared by inlets and outlets: one element per description with its index as id, using the same
// text for the name and the description.
void printPorts(std::ostream& s, const char* comment, const char* list, const char* element,
                const velomdsp::StringArray& descriptions)
{
    openSection(s, comment, list);
    for (unsigned long i = 0; i < descriptions.Size(); ++i)
    {
        line(s, 2, velomdsp::String("<") + element + attribute("id", velomdsp::String(i)) +
                       attribute("name", descriptions[i]) + ">");
        digestAndDescription(s, 4, descriptions[i]);
        line(s, 2, velomdsp::String("</") + element + ">");
    }
    closeSection(s, list);
}

} // namespace

void MaxXmlDocumentation::printInlets(std::ostream& s) const
{
    printPorts(s, "INLETS", "inletlist", "inlet", GetObjectListOfInletsDescription());
}

void MaxXmlDocumentation::printOutlets(std::ostream& s) const
{
    printPorts(s, "OUTLETS", "outletlist", "outlet", GetObjectListOfOutletsDescription());
}

void MaxXmlDocumentation::printArguments(std::ostream& s) const
{
    velomdsp::StringArray names, descriptions, types;
    GetObjectListOfArguments(names, descriptions, types);
    openSection(s, "ARGUMENTS", "objarglist");
    for (unsigned long i = 0; i < names.Size(); ++i)
    {
        // Every argument is marked optional, and the element line ends with a blank after ">".
        line(s, 2, velomdsp::String("<objarg") + attribute("name", names[i]) + attribute("type", types[i]) +
                       attribute("optional", "1") + "> ");
        digestAndDescription(s, 3, descriptions[i]);
        line(s, 2, "</objarg>");
    }
    closeSection(s, "objarglist");
}

void MaxXmlDocumentation::printAttributes(std::ostream& s) const
{
    openSection(s, "ATTRIBUTES", "attributelist");
    velomdsp::StringArray names;
    // Attributes are listed with the configured sorting, then the invisible and user-opaque ones
    // are dropped before printing.
    MaxAttribute::GetListOfAttributesName(object, names, sorting);
    MaxAttribute::RemoveInvisibleAndOpaqueAttributes(object, names);
    for (unsigned long i = 0; i < names.Size(); ++i)
    {
        MaxAttribute(object, names[i].C_Str()).Print(s);
        s << '\n';
    }
    closeSection(s, "attributelist");
}

void MaxXmlDocumentation::printMethods(std::ostream& s) const
{
    openSection(s, "MESSAGES", "methodlist");
    for (const MethodDescription& m : getObjectMethodsDescription())
    {
        line(s, 2, velomdsp::String("<method") + attribute("name", m.name) + ">");
        line(s, 3, "<arglist>");
        // Indexing argumentTypes by k relies on it being as long as argumentNames, which
        // getObjectMethodsDescription keeps by pushing both in pairs; each argument is written as
        // non-optional with id "0".
        for (unsigned long k = 0; k < m.argumentNames.Size(); ++k)
            line(s, 4, velomdsp::String("<arg") + attribute("name", m.argumentNames[k]) +
                           attribute("type", m.argumentTypes[k]) + attribute("optional", "0") +
                           attribute("id", "0") + " />");
        line(s, 3, "</arglist>");
        digestAndDescription(s, 4, m.description);
        line(s, 2, "</method>");
    }
    closeSection(s, "methodlist");
}

void MaxXmlDocumentation::printSeeAlso(std::ostream& s) const
{
    openSection(s, "SEEALSO", "seealsolist");
    const velomdsp::StringArray names = GetObjectSeeAlsoList();
    for (unsigned long i = 0; i < names.Size(); ++i)
        line(s, 2, velomdsp::String("<seealso") + attribute("name", names[i]) + " />");
    closeSection(s, "seealsolist");
}

void MaxXmlDocumentation::printMenuItemList(std::ostream& s) const
{
    // The menu-item and example sections are always written as empty lists.
    openSection(s, "MENU ITEMS", "menuitemlist");
    closeSection(s, "menuitemlist");
}

void MaxXmlDocumentation::printExample(std::ostream& s) const
{
    openSection(s, "EXAMPLE", "examplelist");
    closeSection(s, "examplelist");
}

// reader names the calling method in the warning, which is posted without an object. A missing
// attribute or an unreadable array gives an empty list without any post, and a null symbol atom
// gives "".
velomdsp::StringArray MaxXmlDocumentation::readSymbolList(const char* attributeName, const char* reader) const
{
    velomdsp::StringArray list;
    t_object* description = classDescription(object);
    if (!description)
    {
        object_warn(nullptr, "MaxXmlDocumentation::%s no %s class attribute", reader, "classdescription");
        return list;
    }
    auto* array = reinterpret_cast<t_atomarray*>(object_attr_getobj(description, gensym(attributeName)));
    long ac = 0;
    t_atom* av = nullptr;
    if (!array || atomarray_getatoms(array, &ac, &av) != MAX_ERR_NONE)
        return list;
    for (long i = 0; i < ac; ++i)
    {
        t_symbol* sym = atom_getsym(av + i);
        list.PushBack(sym ? sym->s_name : "");
    }
    return list;
}

velomdsp::StringArray MaxXmlDocumentation::GetObjectListOfInletsDescription() const
{
    return readSymbolList("inlets", "GetObjectListOfInletsDescription");
}

velomdsp::StringArray MaxXmlDocumentation::GetObjectListOfOutletsDescription() const
{
    return readSymbolList("outlets", "GetObjectListOfOutletsDescription");
}

void MaxXmlDocumentation::GetObjectListOfArguments(velomdsp::StringArray& names, velomdsp::StringArray& descriptions,
                                                   velomdsp::StringArray& types) const
{
    names.Clear();
    descriptions.Clear();
    types.Clear();
    const velomdsp::StringArray all = readSymbolList("arguments", "GetObjectListOfArguments");
    // The flat list is read as name, description, type triples; i + 2 < size drops an incomplete
    // tail, so 7 symbols give 2 arguments and the last symbol is ignored.
    for (unsigned long i = 0; i + 2 < all.Size(); i += 3)
    {
        names.PushBack(all[i]);
        descriptions.PushBack(all[i + 1]);
        types.PushBack(all[i + 2]);
    }
}

velomdsp::StringArray MaxXmlDocumentation::GetObjectSeeAlsoList() const
{
    velomdsp::String text = MaxAttribute(object, "classseealso").GetLabel("");
    // Spaces are removed before splitting on commas, so "a, b" gives "a" and "b"; spaces inside a
    // name are removed too.
    text.RemoveAllOccurence(" ");
    return velomdsp::StringArray::SplitString(text.C_Str(), ",");
}

std::vector<MaxXmlDocumentation::MethodDescription> MaxXmlDocumentation::getObjectMethodsDescription() const
{
    std::vector<MethodDescription> list;
    t_object* description = classDescription(object);
    if (!description)
    {
        object_warn(nullptr, "MaxXmlDocumentation::getObjectMethodsDescription no %s class attribute",
                    "classdescription");
        return list;
    }
    // The "methods" dictionary maps a message name to an atom array; its keys are taken in the
    // dictionary's stored order.
    auto* methods = reinterpret_cast<t_dictionary*>(object_attr_getobj(description, gensym("methods")));
    long numKeys = 0;
    t_symbol** keys = nullptr;
    if (!methods || dictionary_getkeys_ordered(methods, &numKeys, &keys) != MAX_ERR_NONE)
        return list;
    for (long i = 0; i < numKeys; ++i)
    {
        t_object* entry = nullptr;
        long ac = 0;
        t_atom* av = nullptr;
        // Entries that are not readable atom arrays, or that are empty, are skipped.
        if (dictionary_getobject(methods, keys[i], &entry) != MAX_ERR_NONE ||
            atomarray_getatoms(reinterpret_cast<t_atomarray*>(entry), &ac, &av) != MAX_ERR_NONE || ac < 1)
            continue;
        MethodDescription m;
        m.name = keys[i]->s_name;
        t_symbol* text = atom_getsym(av);
        m.description = text ? text->s_name : "";
        // Atom 0 is the description, atom 1 is not read here, and the argument name/type pairs
        // start at 2. ac = 6 gives two arguments (2,3) and (4,5); ac = 5 gives one, and the odd
        // last atom is ignored.
        for (long k = 2; k + 1 < ac; k += 2)
        {
            m.argumentNames.PushBack(atom_getsym(av + k)->s_name);
            m.argumentTypes.PushBack(atom_getsym(av + k + 1)->s_name);
        }
        list.push_back(m);
    }
    // The key array from dictionary_getkeys_ordered is released with the matching dictionary call.
    dictionary_freekeys(methods, numKeys, keys);
    return list;
}

velomdsp::String MaxXmlDocumentation::replace(const velomdsp::String& text, const velomdsp::String& search,
                                              const velomdsp::String& replacement)
{
    // An empty search would match at every position, so the text is returned unchanged.
    if (search.IsEmpty())
        return text;
    std::string result = text.C_Str();
    const std::string from = search.C_Str(), to = replacement.C_Str();
    // Resuming at at + to.size() skips the text just inserted. Replacing "ab" with "<o>ab</o>" in
    // "ab ab" gives "<o>ab</o> <o>ab</o>" instead of matching the new "ab" again and looping.
    for (size_t at = result.find(from); at != std::string::npos; at = result.find(from, at + to.size()))
        result.replace(at, from.size(), to);
    return velomdsp::String(std::move(result));
}

velomdsp::String MaxXmlDocumentation::removeTrailingSpaces(const velomdsp::String& text)
{
    velomdsp::String result = text;
    result.RemoveTrailingSpaces();
    return result;
}

namespace
{

// &, < and > are always replaced; a double quote is replaced only when quotes is set; every other
// character, including the apostrophe, is copied.
velomdsp::String escaped(const velomdsp::String& text, bool quotes)
{
    velomdsp::String result;
    for (unsigned long i = 0; i < text.Length(); ++i)
    {
        switch (text[i])
        {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"':
            if (quotes)
            {
                result += "&quot;";
                break;
            }
            // Without quotes the double quote falls through to the default and is copied as is.
            [[fallthrough]];
        default: result += text[i];
        }
    }
    return result;
}

} // namespace

velomdsp::String MaxXmlDocumentation::escapeAttributeValue(const velomdsp::String& text)
{
    return escaped(text, true);
}

velomdsp::String MaxXmlDocumentation::escapeText(const velomdsp::String& text)
{
    return escaped(text, false);
}

void GenerateXmlDocumentation(t_object* x, const velomdsp::String& styleSheet, MaxAttribute::AttrSortingType sorting,
                              const velomdsp::String& rightsNotice)
{
    // The common symbols are set up before any part of the page compares against CommonSymbols().
    InitCommonSymbols();
    MaxXmlDocumentation(x, sorting, styleSheet, rightsNotice).GenerateXmlDocumentation();
}

void generatexml(t_object* x)
{
    // The message uses the default stylesheet path and alphabetical attribute sorting.
    GenerateXmlDocumentation(x, "./_c74_ref.xsl", MaxAttribute::AlphabeticalSorting, MaxXmlDocumentation::RightsNotice);
}

} // namespace velommax
