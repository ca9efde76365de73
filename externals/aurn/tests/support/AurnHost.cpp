/*
 * Wraps the test host with aurn.aurn_~ registered and gives the tests one-call helpers. A Config
 * becomes creation text and then a box; messages and attribute sets and gets go through the host;
 * captured posts come back as "level: text" lines. The constructor adds the externals directory as
 * a search path, registers the class and configures sample rate and vector size. The destructor
 * stops DSP before freeing every box. The tests call Play before startDsp, since a recorded outlet
 * counts as connected when the chain is built. A static initialiser points the SOFA reader at the
 * build tree once per process.
 */
#include "AurnHost.h"

#include "aurn_aurn.h"
#include "hrtf/AurnSOFAReadingProcess.h"

#include <sstream>

namespace aurntest
{

namespace
{
// The object's SOFA loads run the reading program of this build tree (the loader would look for
// it next to the test program).
const bool readerProgramSet = [] {
    // This runs during static initialisation of this file, before any test creates a box that
    // could load a set.
    Aurn::SOFAReadingProcess::SetProgram(std::string(VELOM_EXTERNALS_DIR) + "/" +
                                         Aurn::SOFAReadingProcess::programName);
    // Each test runs in a short process of its own: no reading process ahead of need (the
    // tests of that switch it on).
    Aurn::SOFAReadingProcess::SetPrestart(false);
    return true;
}();
} // namespace

// Writes the class name, then every field as "@name value", then extra after one space only when
// it is set. The defaults give "aurn.aurn_~ @numsources 2 @numspeakers 4 @numinternals 8
// @numreverbs 1 @numcascades 1 @stereo 0 @panning angular @decoding null".
std::string Config::Text() const
{
    std::ostringstream s;
    s << "aurn.aurn_~ @numsources " << numsources << " @numspeakers " << numspeakers << " @numinternals "
      << numinternals << " @numreverbs " << numreverbs << " @numcascades " << numcascades << " @stereo " << stereo
      << " @panning " << panning << " @decoding " << decoding;
    if (!extra.empty())
        s << ' ' << extra;
    return s.str();
}

Config Config::Binaural()
{
    Config c;
    c.numsources = 1;
    c.numspeakers = 2;
    c.panning = "binaural";
    return c;
}

Config Config::Hoa(long speakers, const char* panning, const char* decoding)
{
    Config c;
    c.numspeakers = speakers;
    c.panning = panning;
    c.decoding = decoding;
    c.extra = "@numpan 16";
    return c;
}

AurnHost::AurnHost(double samplerate, long vectorsize)
{
    h.addSearchPath(VELOM_EXTERNALS_DIR);
    h.registerSetup(aurn_aurn_setup);
    h.configure(samplerate, vectorsize);
}

// Stopping DSP first means perform is no longer driven when the boxes are freed.
AurnHost::~AurnHost()
{
    h.stopDsp();
    h.freeAll();
}

t_object* AurnHost::Create(const Config& config)
{
    return Create(config.Text());
}

t_object* AurnHost::Create(const std::string& text)
{
    return h.createBox(text);
}

aurn_aurn_t* AurnHost::Record(t_object* box)
{
    return reinterpret_cast<aurn_aurn_t*>(maxhost::Host::object(box));
}

std::vector<std::string> AurnHost::Posts() const
{
    // Indexed by the post's level cast to int, in the order post, warning, error, bug.
    static const char* level[] = {"post", "warning", "error", "bug"};
    std::vector<std::string> out;
    for (const auto& p : h.posts())
        out.push_back(std::string(level[static_cast<int>(p.level)]) + ": " + p.text);
    return out;
}

std::string AurnHost::PostText() const
{
    std::string all;
    for (const auto& line : Posts())
        all += line + "\n";
    return all;
}

std::vector<t_atom> AurnHost::Get(t_object* box, const char* attribute) const
{
    long ac = 0;
    t_atom* av = nullptr;
    std::vector<t_atom> out;
    // The atoms are copied only on MAX_ERR_NONE with a non-null array. The array is freed on every
    // path; av starts null for the failure cases.
    if (object_attr_getvalueof(Object(box), gensym(attribute), &ac, &av) == MAX_ERR_NONE && av)
        out.assign(av, av + ac);
    sysmem_freeptr(av);
    return out;
}

std::vector<double> AurnHost::GetNumbers(t_object* box, const char* attribute) const
{
    std::vector<double> out;
    for (const t_atom& a : Get(box, attribute))
        out.push_back(atom_getfloat(&a));
    return out;
}

std::vector<std::string> AurnHost::GetSymbols(t_object* box, const char* attribute) const
{
    std::vector<std::string> out;
    // A non-symbol atom reads as "?", so a numeric value fails a symbol comparison visibly.
    for (const t_atom& a : Get(box, attribute))
        out.push_back(a.a_type == A_SYM ? a.a_w.w_sym->s_name : "?");
    return out;
}

t_max_err AurnHost::Set(t_object* box, const char* attribute, const std::string& values)
{
    // The text is parsed as a box would parse it, so "1" becomes a number atom. The setter's error
    // code is returned as it stands; the tests check MAX_ERR_GENERIC with it.
    std::vector<t_atom> atoms = maxhost::Host::parse(values);
    return object_attr_setvalueof(Object(box), gensym(attribute), static_cast<long>(atoms.size()), atoms.data());
}

void AurnHost::Play(t_object* box, const std::vector<std::vector<double>>& inputs)
{
    for (size_t i = 0; i < inputs.size(); ++i)
        h.setInput(box, static_cast<int>(i), inputs[i]);
    // Only signal outlets are recorded; message outlets are left alone.
    for (int o = 0; o < h.numOutlets(box); ++o)
    {
        if (h.outletIsSignal(box, o))
            h.record(box, o);
    }
}

// Lists signal outlets in outlet order, matching the order in which Play recorded them, so index 0
// is the first signal outlet.
std::vector<std::vector<double>> AurnHost::Recorded(t_object* box) const
{
    std::vector<std::vector<double>> out;
    for (int o = 0; o < h.numOutlets(box); ++o)
        if (h.outletIsSignal(box, o))
            out.push_back(h.recorded(box, o));
    return out;
}

} // namespace aurntest
