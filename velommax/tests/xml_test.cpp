// The reference XML page of a class.
#include "FixtureHost.h"

#include "max/VelomMaxXmlDocumentation.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace xml_test
{

using namespace velommax;
using namespace velommax_test;
using maxhost::PostLevel;

namespace
{

// Points the home variables at a folder for the length of a test.
class HomeFolder
{
public:
    // Each of the five variables is recorded, including whether it was absent, and then unset, so
    // only HOME (set to folder) can decide the home folder. An empty folder leaves all of them
    // unset.
    explicit HomeFolder(const std::string& folder)
    {
        for (const char* name : {"home", "HOME", "HOMESHARE", "HOMEDRIVE", "HOMEPATH"})
        {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        if (!folder.empty())
            setenv("HOME", folder.c_str(), 1);
    }
    // Values that were present are written back, and variables that were absent are unset again,
    // so later tests see the environment as it was.
    ~HomeFolder()
    {
        for (const auto& [name, value] : saved)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

bool xmllintAccepts(const std::string& path)
{
    // The path is wrapped in single quotes for the shell, and xmllint's messages are discarded.
    // Only exit status 0 counts as accepted, so a missing xmllint also fails.
    const std::string command = "xmllint --noout '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

} // namespace

class Xml : public HostTest
{
};

// HOME points at a fresh temporary folder, so generatexml writes the page there. Clear after
// Create leaves only generatexml's post to compare. The written bytes must equal the hand-written
// reference file, and xmllint checks that the special characters were escaped.
TEST_F(Xml, PageOfTheFixtureMatchesTheHandWrittenFile)
{
    TempFolder folder;
    HomeFolder home(folder.Path());
    t_object* x = Create("velommax.fixture~");
    Clear();
    Send(x, "generatexml");
    const std::string path = folder.File("velommax.fixture~.maxref.xml");
    EXPECT_EQ(Posts(PostLevel::Post), (std::vector<std::string>{"documentation generated in " + path}));
    const std::string written = ReadFile(path);
    EXPECT_EQ(written, ReadFile(TestDataFile("velommax.fixture~.maxref.xml")));
    EXPECT_TRUE(xmllintAccepts(path)) << "with a quote, an ampersand and a less-than sign in a label";
}

TEST_F(Xml, UnwritableFolderIsPosted)
{
    // The folder does not exist, so the file cannot be opened, and the error post carries the full
    // path that was attempted.
    HomeFolder home("/nonexistent-folder");
    t_object* x = Create("velommax.fixture~");
    Clear();
    Send(x, "generatexml");
    EXPECT_EQ(Posts(PostLevel::Error),
              (std::vector<std::string>{"could not create /nonexistent-folder/velommax.fixture~.maxref.xml"}));
}

// Traced precedence: with nothing set the result is "."; HOMEDRIVE C: plus HOMEPATH /Users/me
// gives C:/Users/me; HOMESHARE takes the drive's place; HOME overrides those; lowercase home
// overrides everything.
TEST_F(Xml, HomeFolderVariables)
{
    {
        HomeFolder home("");
        EXPECT_STREQ(MaxXmlDocumentation::GetHomeFolder().C_Str(), ".");
        setenv("HOMEDRIVE", "C:", 1);
        setenv("HOMEPATH", "/Users/me", 1);
        EXPECT_STREQ(MaxXmlDocumentation::GetHomeFolder().C_Str(), "C:/Users/me");
        setenv("HOMESHARE", "//server/share", 1);
        EXPECT_STREQ(MaxXmlDocumentation::GetHomeFolder().C_Str(), "//server/share/Users/me");
        setenv("HOME", "/home/me", 1);
        EXPECT_STREQ(MaxXmlDocumentation::GetHomeFolder().C_Str(), "/home/me");
        setenv("home", "/home/lower", 1);
        EXPECT_STREQ(MaxXmlDocumentation::GetHomeFolder().C_Str(), "/home/lower");
    }
}

TEST_F(Xml, ClassWithoutDocumentation)
{
    // No documented message, no documentation attributes, attributes of type "atom".
    t_object* x = Create("velommax.ab~");
    // velommax.ab~ has no classdescription class attribute, so the pages come out with an empty
    // method list, a see-also entry with an empty name and the "unknown version" fallback.
    MaxXmlDocumentation page(x, MaxAttribute::AlphabeticalSorting);
    std::ostringstream methods;
    page.printMethods(methods);
    EXPECT_EQ(methods.str(), "\t<!--MESSAGES-->\n\t<methodlist>\n\t</methodlist>\n\n");
    std::ostringstream seeAlso;
    page.printSeeAlso(seeAlso);
    EXPECT_EQ(seeAlso.str(), "\t<!--SEEALSO-->\n\t<seealsolist>\n\t\t<seealso name=\"\" />\n\t</seealsolist>\n\n");
    EXPECT_STREQ(page.GetObjectVersion().C_Str(), "unknown version");
    // Captures are cleared so that only the two getters' complaints about the missing class
    // attribute are compared.
    Clear();
    EXPECT_TRUE(page.getObjectMethodsDescription().empty());
    EXPECT_EQ(page.GetObjectListOfInletsDescription().Size(), 0u);
    EXPECT_EQ(Posts(), (std::vector<std::string>{
                           "MaxXmlDocumentation::getObjectMethodsDescription no classdescription class attribute",
                           "MaxXmlDocumentation::GetObjectListOfInletsDescription no classdescription class attribute"}));
}

TEST_F(Xml, InletsOutletsAndArgumentsWhenAClassGivesThem)
{
    t_object* x = Create("velommax.fixture~");
    t_object* description = class_attr_get(object_class(x), gensym("classdescription"));
    t_atom texts[3];
    atom_setsym(texts, gensym("count"));
    atom_setsym(texts + 1, gensym("how many <b>"));
    atom_setsym(texts + 2, gensym("int"));
    // The arguments attribute goes on the class's classdescription object as an atomarray of name,
    // description and type. The printed entry marks it optional and prints the description text as
    // given.
    object_addattr_format(description, "arguments", gensym("object"), 0, "o", atomarray_new(3, texts));
    MaxXmlDocumentation page(x, MaxAttribute::AlphabeticalSorting);
    std::ostringstream arguments;
    page.printArguments(arguments);
    EXPECT_EQ(arguments.str(), "\t<!--ARGUMENTS-->\n\t<objarglist>\n"
                               "\t\t<objarg name=\"count\" type=\"int\" optional=\"1\"> \n"
                               "\t\t\t<digest>\n\t\t\t</digest>\n\t\t\t<description>\n\t\t\thow many <b>\n"
                               "\t\t\t</description>\n\t\t</objarg>\n\t</objarglist>\n\n");
    // The attribute is removed because the class is registered once per process and is shared with
    // later tests.
    object_deleteattr(description, gensym("arguments"));
}

TEST_F(Xml, TextRoutines)
{
    // Every occurrence is replaced, and replaced text is not scanned again, so "aaa" with a turned
    // into aa yields six letters. An empty search string leaves the text unchanged.
    EXPECT_STREQ(MaxXmlDocumentation::replace("a.b a.b", "a.b", "<o>a.b</o>").C_Str(), "<o>a.b</o> <o>a.b</o>");
    EXPECT_STREQ(MaxXmlDocumentation::replace("aaa", "a", "aa").C_Str(), "aaaaaa");
    EXPECT_STREQ(MaxXmlDocumentation::replace("text", "", "x").C_Str(), "text");
    EXPECT_STREQ(MaxXmlDocumentation::removeTrailingSpaces("a b \t\n ").C_Str(), "a b");
    EXPECT_STREQ(MaxXmlDocumentation::escapeAttributeValue("\"a\" & <b>").C_Str(), "&quot;a&quot; &amp; &lt;b&gt;");
}

} // namespace xml_test
