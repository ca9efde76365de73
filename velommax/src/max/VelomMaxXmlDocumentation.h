#pragma once

#include "max/VelomMaxAttribute.h"

#include <iosfwd>
#include <vector>

namespace velommax
{

/// Writes the reference page of an object's class in the host's reference XML format.
class MaxXmlDocumentation
{
public:
    /// One documented message.
    struct MethodDescription
    {
        velomdsp::String name;
        velomdsp::String description;
        velomdsp::StringArray argumentNames;
        velomdsp::StringArray argumentTypes;
    };

    MaxXmlDocumentation(t_object* x, MaxAttribute::AttrSortingType sorting,
                        const velomdsp::String& styleSheet = "./_c74_ref.xsl",
                        const velomdsp::String& rightsNotice = RightsNotice);

    /// Writes "<home folder>/<class name>.maxref.xml"; false (with a post) when it cannot.
    bool GenerateXmlDocumentation() const;
    /// The whole page.
    void Write(std::ostream& stream) const;

    velomdsp::String GetObjectVersion() const;
    void printXmlHeader(std::ostream& stream) const;
    void printDigestAndDescription(std::ostream& stream) const;
    void printMetadata(std::ostream& stream) const;
    void printInlets(std::ostream& stream) const;
    void printOutlets(std::ostream& stream) const;
    void printArguments(std::ostream& stream) const;
    void printAttributes(std::ostream& stream) const;
    void printMethods(std::ostream& stream) const;
    void printSeeAlso(std::ostream& stream) const;
    void printMenuItemList(std::ostream& stream) const;
    void printExample(std::ostream& stream) const;

    velomdsp::StringArray GetObjectListOfInletsDescription() const;
    velomdsp::StringArray GetObjectListOfOutletsDescription() const;
    void GetObjectListOfArguments(velomdsp::StringArray& names, velomdsp::StringArray& descriptions,
                                  velomdsp::StringArray& types) const;
    velomdsp::StringArray GetObjectSeeAlsoList() const;
    std::vector<MethodDescription> getObjectMethodsDescription() const;

    /// The folder the page goes to: $home, $HOME, the Windows-style home variables, else ".".
    static velomdsp::String GetHomeFolder();
    /// Every occurrence of search replaced, scanning on after each inserted replacement.
    static velomdsp::String replace(const velomdsp::String& text, const velomdsp::String& search,
                                    const velomdsp::String& replacement);
    static velomdsp::String removeTrailingSpaces(const velomdsp::String& text);
    /// The text made safe inside a double-quoted XML attribute value.
    static velomdsp::String escapeAttributeValue(const velomdsp::String& text);
    /// The text made safe as element content (plain texts only; descriptions keep their markup).
    static velomdsp::String escapeText(const velomdsp::String& text);

    static const char* const Author;
    static const char* const RightsNotice;

private:
    velomdsp::StringArray readSymbolList(const char* attributeName, const char* reader) const;

    t_object* object;
    MaxAttribute::AttrSortingType sorting;
    velomdsp::String styleSheet;
    velomdsp::String rightsNotice;
};

/// Handler of "generatexml".
void generatexml(t_object* x);
/// Builds the page of x's class with these settings and writes it.
void GenerateXmlDocumentation(t_object* x, const velomdsp::String& styleSheet,
                              MaxAttribute::AttrSortingType sorting, const velomdsp::String& rightsNotice);

} // namespace velommax
