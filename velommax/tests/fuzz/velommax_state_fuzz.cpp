// Fuzz target velommax_state: the host layer's state as dictionaries, JSON, parameter values and
// presets, on the test class "velommax.fixture~". The input is text lines:
//   "entry <key> <atoms>"   appends an entry to a dictionary being built
//   "dictionary"            registers that dictionary and sends it to the object ("dictionary <name>")
//   "setvalueof <atoms>"    sets the whole state from a flat value list
//   "recallpreset <atoms>"  recalls a preset line
//   anything else           a message to the object (attribute settings, "dumpdict", "dump" ...)
// Afterwards the state must survive each way out and back: the flat value list set into the same
// object leaves its list as it was, and so does a stored preset recalled there (a list read from an
// object fits only an object whose lists have the same lengths); the exported JSON file must be
// valid JSON.
#include "../support/FixtureClass.h"
#include "maxhost/harness.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr size_t kMaxLines = 64;

const std::string& Folder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/velommax-fuzz-XXXXXX";
        return std::string(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return folder;
}

[[noreturn]] void Finding(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "fuzz finding: %s: %s\n", what, detail.c_str());
    std::abort();
}

bool SameAtoms(const std::vector<t_atom>& a, const std::vector<t_atom>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!maxhost::atomsEqual(a[i], b[i]))
            return false;
    return true;
}

std::vector<t_atom> Values(maxhost::Host& host, t_object* box)
{
    std::vector<t_atom> values;
    host.getValueOf(box, values);
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    velommax_test::SetUpTestClasses();
    maxhost::Host host;
    t_object* a = host.createBox("velommax.fixture~");
    t_object* b = host.createBox("velommax.fixture~");
    if (!a || !b)
        Finding("no fixture box", host.postText());
    host.connect(a, 1, b, 0); // what "dumpdict" sends lands in b

    t_dictionary* pending = dictionary_new();
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t begin = 0;
    for (size_t lines = 0; begin < input.size() && lines < kMaxLines; ++lines)
    {
        size_t end = input.find('\n', begin);
        if (end == std::string::npos)
            end = input.size();
        std::string line = input.substr(begin, end - begin);
        begin = end + 1;
        line = line.substr(0, line.find('\0'));
        std::vector<t_atom> atoms = maxhost::Host::parse(line);
        if (atoms.empty())
            continue;
        const std::string word = atoms[0].a_type == A_SYM ? atoms[0].a_w.w_sym->s_name : "";
        if (word == "entry" && atoms.size() >= 2 && atoms[1].a_type == A_SYM)
        {
            dictionary_appendatoms(pending, atoms[1].a_w.w_sym, static_cast<long>(atoms.size() - 2), atoms.data() + 2);
        }
        else if (word == "dictionary" && atoms.size() == 1)
        {
            t_symbol* name = gensym("velommax-fuzz-dictionary");
            dictobj_register(pending, &name);
            host.send(a, 0, gensym("dictionary"), {maxhost::atomSym(name->s_name)});
            dictobj_unregister(pending);
        }
        else if (word == "setvalueof")
            host.setValueOf(a, std::vector<t_atom>(atoms.begin() + 1, atoms.end()));
        else if (word == "recallpreset")
        {
            // A stored line starts with the object, its class and the selector.
            atoms.insert(atoms.begin(), {maxhost::atomObj(a), maxhost::atomSym("velommax.fixture~")});
            host.recallPreset(a, atoms);
        }
        else
            host.send(a, 0, line);
    }
    object_free(pending);

    // The flat value list, out and back.
    const std::vector<t_atom> values = Values(host, a);
    host.setValueOf(a, values);
    if (!SameAtoms(values, Values(host, a)))
        Finding("the value list does not read back", maxhost::Host::toText(values) + " | " +
                                                         maxhost::Host::toText(Values(host, a)));
    // The preset, out and back.
    for (const std::vector<t_atom>& line : host.storePreset(a))
        host.recallPreset(a, line);
    if (!SameAtoms(values, Values(host, a)))
        Finding("the preset does not read back", maxhost::Host::toText(values) + " | " +
                                                     maxhost::Host::toText(Values(host, a)));
    // The JSON file.
    const std::string path = Folder() + "/state.json";
    std::remove(path.c_str());
    host.send(a, 0, gensym("exportdict"), {maxhost::atomSym(path.c_str())});
    std::ifstream in(path, std::ios::binary);
    if (in)
    {
        std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Texts are bytes and go out as they are; the file's structure is what must hold, so
        // bytes beyond ASCII (inside texts only) are not judged as UTF-8.
        for (char& c : json)
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '?';
        if (!nlohmann::json::accept(json))
            Finding("the exported state is not JSON", json);
    }
    host.freeAll();
    return 0;
}
