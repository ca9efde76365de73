// Creation and destruction of aurn.aurn_~ objects.
#include "aurn_aurn.h"

#include "engine/AurnLowLevelAurnomator.h"
#include "max/VelomMaxAttribute.h"
#include "max/VelomMaxCommonSymbols.h"
#include "text/VelomDspException.h"
#include "utils/AurnSpeakers.h"

#include <new>

namespace
{

using namespace velommax;

/// Host memory for n float atoms; throws when the host has none.
t_atom* newAtomArray(long n)
{
    auto* atoms = static_cast<t_atom*>(sysmem_newptrclear(static_cast<long>(sizeof(t_atom)) * n));
    if (!atoms)
        throw velomdsp::Exception("error allocating memory for attribute", __FILE__, __LINE__, true, false);
    for (long i = 0; i < n; ++i)
        atom_setfloat(atoms + i, 0.0);
    return atoms;
}

void releaseAtoms(t_atom*& atoms)
{
    if (atoms)
        sysmem_freeptr(atoms);
    atoms = nullptr;
}

/// Reads the configuration from the creation dictionary; every entry is read even after a failure.
/// typedNumPan receives numpan as the dictionary holds it, before the attribute's range clamps it
/// (0 when there is none).
bool readConfiguration(aurn_aurn_t* x, t_dictionary* d, t_atom_long& typedNumPan)
{
    const auto& cs = CommonSymbols();
    t_object* o = aurnext::self(x);
    bool ok = true;
    ok &= attr_dictionary_process_long(o, d, cs.s_numsources);
    ok &= attr_dictionary_process_long(o, d, cs.s_numspeakers);
    ok &= attr_dictionary_process_long(o, d, cs.s_numinternals);
    ok &= attr_dictionary_process_long(o, d, cs.s_numreverbs);
    typedNumPan = 0;
    if (dictionary_hasentry(d, gensym("numpan")))
    {
        if (dictionary_getlong(d, gensym("numpan"), &typedNumPan) != MAX_ERR_NONE)
            typedNumPan = 0;
        ok &= attr_dictionary_process_long(o, d, gensym("numpan"));
    }
    ok &= attr_dictionary_process_long(o, d, cs.s_numcascades);
    ok &= attr_dictionary_process_long(o, d, cs.s_stereo);
    ok &= attr_dictionary_process_sym(o, d, cs.s_panning);
    ok &= attr_dictionary_process_sym(o, d, cs.s_decoding);
    return ok;
}

/// Checks the configuration and builds the engine; false (posted) when it cannot exist. typedNumPan
/// is numpan as typed: the refusals quote it when the attribute's range changed it.
bool buildEngine(aurn_aurn_t* x, t_atom_long typedNumPan)
{
    t_object* o = aurnext::self(x);
    const Aurn::Pan::Type panType = Aurn::Pan::GetType(x->panning->s_name);
    const bool ambisonic = Aurn::Pan::IsAmbisonicPanningType(panType);
    const bool clamped = x->numpan > 0 && typedNumPan != x->numpan;
    // Decoders that take loudspeaker feeds of their own count (L C R S or Lt/Rt, UHJ, virtual
    // loudspeakers) take numpan channels from any panner; the layout then has a point per channel.
    const bool feeds = x->numpan > 0 && Aurn::Decoder::TakesFeeds(Aurn::Decoder::GetType(x->decoding->s_name));
    if (feeds && (x->numpan > aurnext::MaxSpeakers || typedNumPan > aurnext::MaxSpeakers))
    {
        object_error(o, "numpan %lld: %s decoding takes at most %ld loudspeaker feeds",
                     static_cast<long long>(clamped ? typedNumPan : x->numpan),
                     aurnext::QuotedName(x->decoding->s_name).c_str(), aurnext::MaxSpeakers);
        return false;
    }
    if (!ambisonic && !feeds)
        x->numpan = x->numspeakers;
    else if (x->numpan <= 0)
        object_error(o, "numpan missing for %s panning", aurnext::QuotedName(x->panning->s_name).c_str());
    const auto numPan = static_cast<unsigned>(x->numpan > 0 ? x->numpan : 0);
    const std::string panCount = (ambisonic || feeds) && clamped
                                     ? "numpan " + std::to_string(static_cast<long long>(typedNumPan))
                                     : std::to_string(numPan) + " pan channels";
    if (!Aurn::Pan::SupportsConfiguration(panType, numPan))
    {
        object_error(o, "Panning configuration not supported (%s)%s", aurnext::QuotedName(x->panning->s_name).c_str(),
                     aurnext::PanningRefusalDetail(x, panCount).c_str());
        return false;
    }
    const Aurn::Decoder::Type decoderType = Aurn::Decoder::GetType(x->decoding->s_name);
    const auto numSpeakers = static_cast<unsigned>(x->numspeakers);
    if (!Aurn::Decoder::SupportsConfiguration(decoderType, numPan, numSpeakers))
    {
        object_error(o, "Panning/decoding configuration not supported%s",
                     aurnext::DecodingRefusalDetail(x, panCount).c_str());
        return false;
    }
    const Aurn::AurnConfiguration::Mode mode = x->stereo == 1 ? Aurn::AurnConfiguration::Stereo
                                                              : Aurn::AurnConfiguration::Mono;
    const auto numSources = static_cast<unsigned>(x->numsources);
    const auto numInternals = static_cast<unsigned>(x->numinternals);
    const auto numReverbs = static_cast<unsigned>(x->numreverbs);
    const auto numCascades = static_cast<unsigned>(x->numcascades);
    if (!Aurn::AurnConfiguration::IsSupported(numSources, numSpeakers, numInternals, numReverbs, panType, numPan,
                                              decoderType, numCascades, mode, nullptr))
    {
        object_error(o, "unsupported configuration");
        return false;
    }
    x->header.engine = new Aurn::LowLevelAurnomator(numSources, numSpeakers, numInternals, numReverbs, panType, numPan,
                                                    decoderType, numCascades, mode, nullptr, false);
    x->speakerspositions_count = 3 * aurn_aurn_layout_points(x);
    // The matrix decoders take left and right (and centre, surround or T and Q): Ambisonics channels
    // and an M/S pair's mid and side load, but do not image as the panner placed them.
    const bool matrix = decoderType == Aurn::Decoder::Surround || decoderType == Aurn::Decoder::UHJ2BFormat;
    if (matrix && (ambisonic || panType == Aurn::Pan::MS))
        object_warn(o, "%s decoding expects %s channels, not the %s channels of %s panning", x->decoding->s_name,
                    decoderType == Aurn::Decoder::Surround ? "L/C/R/S (or Lt/Rt)" : "UHJ (L R T Q)",
                    ambisonic ? "Ambisonics" : "mid and side", x->panning->s_name);
    return true;
}

/// Default positions: sources on a ring, speakers where the engine put them.
void setDefaultPositions(aurn_aurn_t* x)
{
    Aurn::Speakers::GetRegularlySpaced(x->sourcespositions, static_cast<unsigned>(x->numsources));
    aurn_aurn_update_sourcespositions(x, -1);
    velomdsp::CartesianArray layout;
    aurnext::engine(x)->GetLoudspeakersPositions(layout);
    const auto points = static_cast<unsigned long>(aurn_aurn_layout_points(x));
    for (unsigned long i = 0; i < layout.Size() && i < points; ++i)
    {
        x->speakerspositions[3 * i] = layout[i].x;
        x->speakerspositions[3 * i + 1] = layout[i].y;
        x->speakerspositions[3 * i + 2] = layout[i].z;
    }
    aurn_aurn_update_speakerspositions(x);
}

void* fail(aurn_aurn_t* x)
{
    object_free(x);
    return nullptr;
}

} // namespace

void* aurn_aurn_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<aurn_aurn_t*>(ObjectAlloc(aurn_aurn_class));
    if (!x)
    {
        error("couldnt allocate memory");
        return nullptr;
    }
    // No other thread knows the object before it is returned: creation takes no lock.
    x->control = new (x->controlStorage) std::recursive_mutex();
    t_object* o = aurnext::self(x);
    x->header.box = gensym("#B")->s_thing;
    x->header.engine = nullptr;
    x->configured = false;
    x->ready = false;
    x->numsources = 1;
    x->numspeakers = 4;
    x->numreverbs = 0;
    x->numcascades = 1;
    x->numinternals = 0;
    x->numpan = 0;
    x->panning = CommonSymbols().s_angular;
    x->decoding = CommonSymbols().s_null;
    for (t_atom_long& r : x->reverbid)
        r = 1;

    const short ac = static_cast<short>(argc);
    try
    {
        x->pan_rev = newAtomArray(aurnext::MaxSources);
        x->early_width = newAtomArray(aurnext::MaxSources);
        x->outputfiltersfreq = newAtomArray(aurnext::MaxCells);
        x->outputfiltersQ = newAtomArray(aurnext::MaxCells);
        x->outputfiltersgain = newAtomArray(aurnext::MaxCells);

        t_dictionary* d = object_dictionaryarg(ac, argv);
        if (!d)
        {
            object_bug(o, "couldnt process dictionnary");
            return fail(x);
        }
        t_atom_long typedNumPan = 0;
        if (!readConfiguration(x, d, typedNumPan))
        {
            object_error(o, "error parsing dictionary");
            return fail(x);
        }
        if (!buildEngine(x, typedNumPan))
        {
            object_error(o, "couldnt create object");
            return fail(x);
        }
    }
    catch (...)
    {
        aurnext::PostCaughtException(x, false);
        object_bug(o, "couldnt create object");
        delete aurnext::engine(x);
        x->header.engine = nullptr;
        object_error(o, "couldnt create object");
        return fail(x);
    }

    try
    {
        aurn_aurn_add_configuration_attributes(x);
        x->configured = true;
        setDefaultPositions(x);
        reset_attributes(o);
        if (!dictionary_process_all(o, ac, argv, true))
            return fail(x);
        AddDumpOutlet(o);
    }
    catch (...)
    {
        // Setters catch their own failures; this is the last guard before the host.
        aurnext::PostCaughtException(x, false);
        return fail(x);
    }
    const long vs = sys_getblksize();
    aurn_aurn_configure(x, sys_getsr(), vs < 0 ? 0 : vs, true, true);
    Aurn::LowLevelAurnomator* e = aurnext::engine(x);
    CreateDspInletsAndOutlets(&x->header, e->GetNumInputs(), e->GetNumOutputs(), true);
    aurnext::notify(x);
    return x;
}

void aurn_aurn_free(aurn_aurn_t* x)
{
    if (!x)
        return;
    // Out of the chain first, before the object's lock: the host holds its own lock while it
    // builds the chain and calls the DSP method, which takes the object's.
    RemoveFromDspChain(&x->header);
    if (x->control)
    {
        {
            aurnext::EntryLock lock(x);
            delete aurnext::engine(x);
            x->header.engine = nullptr;
            x->ready = false;
            releaseAtoms(x->pan_rev);
            releaseAtoms(x->early_width);
            releaseAtoms(x->outputfiltersfreq);
            releaseAtoms(x->outputfiltersQ);
            releaseAtoms(x->outputfiltersgain);
        }
        x->control->~recursive_mutex();
        x->control = nullptr;
    }
}
