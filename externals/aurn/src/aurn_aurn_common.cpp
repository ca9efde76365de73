// Helpers shared by the handlers of aurn.aurn_~: locking, atom reading, exception posts.
#include "aurn_aurn.h"

#include "decoder/AurnDecoder.h"
#include "dsp/VelomDspEqualizer.h"
#include "engine/AurnLowLevelAurnomator.h"
#include "max/VelomMaxCommonSymbols.h"
#include "pan/AurnPan.h"
#include "text/VelomDspException.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>

namespace aurnext
{

// The engine is kept as an untyped pointer in the shared header and cast back here. It is null
// when no engine exists, so every caller checks the result.
Aurn::LowLevelAurnomator* engine(aurn_aurn_t* x)
{
    return static_cast<Aurn::LowLevelAurnomator*>(x->header.engine);
}

// Works only because the object begins with its t_object.
t_object* self(aurn_aurn_t* x)
{
    return reinterpret_cast<t_object*>(x);
}

// Tells the box that attributes changed so it can refresh. Nothing is sent when there is no box.
void notify(aurn_aurn_t* x)
{
    if (x->header.box)
        object_notify(x->header.box, velommax::CommonSymbols().s_attr_modified, nullptr);
}

// Locks the object's control mutex for the lifetime of the guard. When control is null no locking
// takes place. Handlers create one at entry so that control-side changes run one at a time.
EntryLock::EntryLock(aurn_aurn_t* x) : mutex(x->control)
{
    if (mutex)
        mutex->lock();
}

EntryLock::~EntryLock()
{
    if (mutex)
        mutex->unlock();
}

// Longs always pass. A float passes only when it is finite and fits in a float, because callers
// narrow it to float. For example, 1e39 is rejected.
bool IsNumber(const t_atom& a)
{
    if (a.a_type == A_LONG)
        return true;
    if (a.a_type != A_FLOAT)
        return false;
    const double v = a.a_w.w_float;
    return std::isfinite(v) && std::fabs(v) <= FLT_MAX;
}

// Each signature character checks one atom: 'l' a long, 'f' a representable float (a long fails),
// 's' a symbol, 'n' a long or a representable float. Any other character fails. Atoms beyond the
// signature are ignored, so "ls" matches 3 foo 2.5.
bool MatchesSignature(const char* signature, long argc, const t_atom* argv)
{
    long i = 0;
    for (const char* c = signature; *c; ++c, ++i)
    {
        if (i >= argc || !argv)
            return false;
        const t_atom& a = argv[i];
        switch (*c)
        {
        case 'l':
            if (a.a_type != A_LONG)
                return false;
            break;
        case 'f':
            if (a.a_type != A_FLOAT || !IsNumber(a))
                return false;
            break;
        case 's':
            if (a.a_type != A_SYM)
                return false;
            break;
        case 'n':
            if (!IsNumber(a))
                return false;
            break;
        default:
            return false;
        }
    }
    return true;
}

// Symbols and unrepresentable floats read as 0.
float ReadFloat(const t_atom& a)
{
    if (a.a_type == A_LONG)
        return static_cast<float>(a.a_w.w_long);
    if (IsNumber(a))
        return static_cast<float>(a.a_w.w_float);
    return 0.0f;
}

// Floats are truncated before the test, so 0.5 gives 0 while -2 and 1.7 give 1.
t_atom_long ReadSwitch(const t_atom& a)
{
    if (a.a_type == A_LONG)
        return a.a_w.w_long != 0 ? 1 : 0;
    if (IsNumber(a))
        return static_cast<t_atom_long>(a.a_w.w_float) != 0 ? 1 : 0;
    return 0;
}

bool Is(const t_atom& a, t_symbol* s)
{
    return a.a_type == A_SYM && a.a_w.w_sym == s;
}

// Must be called from inside a catch block, because the bare throw rethrows the active exception;
// with none active, std::terminate is called. asBug decides between object_bug and object_error.
void PostCaughtException(aurn_aurn_t* x, bool asBug)
{
    t_object* o = self(x);
    try
    {
        throw;
    }
    catch (const velomdsp::Exception& e)
    {
        if (asBug)
            object_bug(o, "exception : %s", e.GetMessage().C_Str());
        else
            object_error(o, "%s", e.GetMessage().C_Str());
    }
    catch (const std::bad_alloc& e)
    {
        if (asBug)
            object_bug(o, "out of memory : %s", e.what());
        else
            object_error(o, "out of memory : %s", e.what());
    }
    catch (...)
    {
        if (asBug)
            object_bug(o, "unknown exception");
        else
            object_error(o, "unknown exception");
    }
}

// Compares resolved types, not spellings, so two names that map to the same type count as equal.
bool IsPanning(aurn_aurn_t* x, t_symbol* name)
{
    return Aurn::Pan::GetType(x->panning->s_name) == Aurn::Pan::GetType(name->s_name);
}

bool IsDecoding(aurn_aurn_t* x, t_symbol* name)
{
    return Aurn::Decoder::GetType(x->decoding->s_name) == Aurn::Decoder::GetType(name->s_name);
}

bool IsHoaPanning(aurn_aurn_t* x)
{
    switch (Aurn::Pan::GetType(x->panning->s_name))
    {
    case Aurn::Pan::HOA2D:
    case Aurn::Pan::HOA3D:
    case Aurn::Pan::NFCHOA2D:
    case Aurn::Pan::NFCHOA3D:
        return true;
    default:
        return false;
    }
}

bool IsHoaDecoding(aurn_aurn_t* x)
{
    const Aurn::Decoder::Type type = Aurn::Decoder::GetType(x->decoding->s_name);
    return type == Aurn::Decoder::HOA2D || type == Aurn::Decoder::HOA3D;
}

bool IsHoa2DPanning(aurn_aurn_t* x)
{
    const Aurn::Pan::Type type = Aurn::Pan::GetType(x->panning->s_name);
    return type == Aurn::Pan::HOA2D || type == Aurn::Pan::NFCHOA2D;
}

// Initialises the filter-type map before posting and passes along the name that GetFilterType
// falls back to.
void PostUnknownFilterType(aurn_aurn_t* x, const char* what, t_symbol* name)
{
    using Cookbook = velomdsp::BiquadCookbook;
    Cookbook::initBiquadFilterTypeMap();
    PostUnknownName(x, Cookbook::biquadFilterTypeMap, what, name->s_name,
                    Cookbook::GetFilterTypeName(Cookbook::GetFilterType(name->s_name)).C_Str());
}

void PostFilterTypeNumber(aurn_aurn_t* x, const char* what, const t_atom& number)
{
    char text[64];
    if (number.a_type == A_LONG)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(number.a_w.w_long));
    else
        std::snprintf(text, sizeof text, "%g", static_cast<double>(number.a_w.w_float));
    object_error(reinterpret_cast<t_object*>(x), "unknown %s %s, using Null", what, text);
}

// The name is returned as it is unless it is empty or null, or contains a space, tab, newline,
// comma or double quote. In those cases it is wrapped in quotes, so a null name gives "" and the
// name my pan gives "my pan".
std::string QuotedName(const char* name)
{
    const std::string s = name ? name : "";
    if (!s.empty() && s.find_first_of(" \t\n,\"") == std::string::npos)
        return s;
    return "\"" + s + "\"";
}

std::string PanningRefusalDetail(aurn_aurn_t* x, const std::string& panCount)
{
    const auto& names = Aurn::Pan::panTypeMap();
    if (names.find(x->panning->s_name) == names.end())
        return ": unknown panning name";
    return ": " + panCount;
}

// With panning angular, decoding null, panCount "8 channels" and 4 speakers, the result is "
// (panning angular, decoding null: 8 channels, 4 speakers)".
std::string DecodingRefusalDetail(aurn_aurn_t* x, const std::string& panCount)
{
    return " (panning " + QuotedName(x->panning->s_name) + ", decoding " + QuotedName(x->decoding->s_name) + ": " +
           panCount + ", " + std::to_string(x->numspeakers) + " speakers)";
}

} // namespace aurnext
