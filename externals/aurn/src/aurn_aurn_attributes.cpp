// Attribute setters and getters of aurn.aurn_~, and the attributes that exist only for some
// configurations.
#include "aurn_aurn.h"

#include "decoder/AurnDecoder.h"
#include "decoder/AurnHOADecodingMatrix.h"
#include "dsp/VelomDspEqualizer.h"
#include "engine/AurnLowLevelAurnomator.h"
#include "filters/AurnAmbisonicShelving.h"
#include "max/VelomMaxAttribute.h"
#include "max/VelomMaxCommonSymbols.h"
#include "max/VelomMaxTextForms.h"
#include "pan/AurnInterauralTimeDifference.h"
#include "pan/AurnNFCHOAPanning.h"
#include "pan/AurnPan.h"
#include "sphericalharmonics/VelomDspHoaEncodingVector.h"
#include "sphericalharmonics/VelomDspSphericalHarmonic.h"
#include "utils/AurnDefaultParameters.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

using namespace aurnext;

namespace
{

namespace DP = Aurn::DefaultParameters;
using HDM = Aurn::HOADecodingMatrix;

/// High-pass filtering of the near-field compensated HOA panners: off unless asked.
constexpr long NfcDefaultHighPass = Aurn::NFCHOAPanning::DefaultHighPass ? 1 : 0;
/// Crossover of the dual-band HOA decoders, Hz.
constexpr float HoaDefaultCrossover = Aurn::AmbisonicShelving::DefaultCrossover;

/// An unknown normalisation name selects SN3D, which the 2-D encoders and decoders replace by SN2D.
void postUnknownNormalization(aurn_aurn_t* x, const char* what, t_symbol* name, bool twoD)
{
    using SH = velomdsp::SphericalHarmonic;
    // GetNormalization resolves the name to the convention the engine will apply, so the message
    // reports that convention rather than echoing the input.
    SH::Normalization used = SH::GetNormalization(name->s_name);
    // For a 2-D coder, a convention that is not valid in 2-D is replaced by SN2D before reporting,
    // so the reported name matches the one the 2-D path uses.
    if (twoD && !SH::IsValidNormalizationFor2D(used))
        used = SH::SN2D;
    // PostUnknownName receives the table of known names, the attribute label, the given name and
    // the resolved fallback; whether a known name posts anything is decided inside it.
    PostUnknownName(x, velomdsp::SphericalHarmonicHelper::normalizationTypeMap(), what, name->s_name,
                    SH::GetNormalizationName(used).C_Str());
}

// Applies max first and min second, so lo is expected not to exceed hi; e.g. clampf(25000, 20,
// 20000) gives 20000 and clampf(10, 20, 20000) gives 20.
float clampf(float v, float lo, float hi)
{
    return std::min(std::max(v, lo), hi);
}

// Checks only the first n atoms and returns false at the first float atom that IsNumber rejects;
// atoms of other types are left to the callers' own reads.
bool allNumbers(long n, const t_atom* argv)
{
    for (long i = 0; i < n; ++i)
        if (argv[i].a_type == A_FLOAT && !IsNumber(argv[i]))
            return false;
    return true;
}

// Echoes the offending arguments through post_error_message and returns MAX_ERR_GENERIC, so
// callers can return its result directly.
t_max_err refuse(aurn_aurn_t* x, long argc, t_atom* argv, const char* message)
{
    velommax::post_error_message(self(x), argc, argv, message);
    return MAX_ERR_GENERIC;
}

/// A configuration attribute: stored before the object is configured, fixed afterwards.
t_max_err setConfiguration(aurn_aurn_t* x, t_atom_long& field, const t_atom& value, const char* refusal,
                           t_symbol* name)
{
    // A non-numeric atom is refused before anything is stored, whether or not the object is
    // configured.
    if (!IsNumber(value))
    {
        object_error(self(x), "invalid %s parameters", name->s_name);
        return MAX_ERR_GENERIC;
    }
    // A float is truncated toward zero, so a value of 3.7 stores 3.
    const t_atom_long v = value.a_type == A_LONG ? value.a_w.w_long : static_cast<t_atom_long>(value.a_w.w_float);
    // After configuration, re-sending the current value is accepted silently and only a different
    // value is refused.
    if (x->configured)
    {
        if (v != field)
        {
            object_error(self(x), "%s", refusal);
            return MAX_ERR_GENERIC;
        }
        return 0;
    }
    // The field is written only while the object is still unconfigured.
    field = v;
    return 0;
}

// Follows the same rule as setConfiguration but compares symbols by pointer, which works because
// gensym interns each name once.
t_max_err setConfigurationSymbol(aurn_aurn_t* x, t_symbol*& field, const t_atom& value, const char* refusal,
                                 t_symbol* name)
{
    // Only a symbol atom is accepted; a number is refused even before configuration.
    if (value.a_type != A_SYM)
    {
        object_error(self(x), "invalid %s parameters", name->s_name);
        return MAX_ERR_GENERIC;
    }
    if (x->configured)
    {
        if (value.a_w.w_sym != field)
        {
            object_error(self(x), "%s", refusal);
            return MAX_ERR_GENERIC;
        }
        return 0;
    }
    field = value.a_w.w_sym;
    return 0;
}

/// Per-source, per-room and per-cell arrays: a list shorter than the entry count changes nothing.
template <typename Apply>
t_max_err setArray(aurn_aurn_t* x, long count, long argc, t_atom* argv, const char* shortMessage, Apply apply)
{
    // A list longer than count is accepted and its extra atoms are ignored; a shorter one is
    // refused before any entry changes.
    if (argc < count)
        return refuse(x, argc, argv, shortMessage);
    // The whole list is validated before apply runs, so a rejected list leaves every entry and the
    // engine untouched.
    if (!allNumbers(count, argv))
        return refuse(x, argc, argv, shortMessage);
    // apply receives the entry index and its atom, and stores into the instance array and forwards
    // to the engine in the same step.
    for (long i = 0; i < count; ++i)
        apply(static_cast<unsigned>(i), argv[i]);
    return 0;
}

// Dispatches one attribute by its symbol. The configuration attributes come first and need no
// engine; the engine attributes follow and read sizes fixed at configuration. Returns 0 on success
// and MAX_ERR_GENERIC otherwise. argv[0] always exists because runSetter returns early on an empty
// list.
t_max_err setMain(aurn_aurn_t* x, t_symbol* name, long argc, t_atom* argv)
{
    const auto& cs = velommax::CommonSymbols();
    t_object* o = self(x);
    Aurn::LowLevelAurnomator* e = engine(x);
    const t_atom& a = argv[0];

    if (name == cs.s_numsources)
    {
        const t_max_err err = setConfiguration(x, x->numsources, a, "could not dynamically change number of sources", name);
        // Derived counts follow only an accepted change made before configuration; e.g. 4 sources
        // give 12 position values, three per source.
        if (!err && !x->configured)
            x->sourcespositions_count = 3 * x->numsources;
        return err;
    }
    if (name == cs.s_numspeakers)
    {
        const t_max_err err =
            setConfiguration(x, x->numspeakers, a, "could not dynamically change number of speakers", name);
        if (!err && !x->configured)
        {
            x->speakerspositions_count = 3 * x->numspeakers;
            // Output filter cells are speakers times cascades, e.g. 8 speakers with 2 cascades
            // give 16 cells. numcascades updates the same count, so setting the two in either
            // order yields the product.
            x->outputfilters_count = x->numspeakers * x->numcascades;
        }
        return err;
    }
    if (name == cs.s_numcascades)
    {
        const t_max_err err =
            setConfiguration(x, x->numcascades, a, "could not dynamically change number of cascades", name);
        if (!err && !x->configured)
            x->outputfilters_count = x->numcascades * x->numspeakers;
        return err;
    }
    if (name == cs.s_numinternals)
        return setConfiguration(x, x->numinternals, a, "could not dynamically change number of internal channels",
                                name);
    if (name == gensym("numpan"))
        return setConfiguration(x, x->numpan, a,
                                "could not dynamically change number of panning channels or number of panning "
                                "channels not supported",
                                name);
    if (name == cs.s_numreverbs)
        return setConfiguration(x, x->numreverbs, a, "could not dynamically change number of reverbs", name);
    if (name == cs.s_panning)
        return setConfigurationSymbol(x, x->panning, a, "could not dynamically change pan type", name);
    if (name == cs.s_decoding)
    {
        // An unknown decoding name builds no decoder; an unknown panning name is refused at creation.
        if (!x->configured && a.a_type == A_SYM)
            PostUnknownName(x, Aurn::Decoder::decoderTypeMap(), "decoding", a.a_w.w_sym->s_name,
                            Aurn::Decoder::GetTypeName(Aurn::Decoder::GetType(a.a_w.w_sym->s_name)).C_Str());
        // The report above runs before storing and only while unconfigured; after configuration a
        // different symbol is refused like any other configuration attribute.
        return setConfigurationSymbol(x, x->decoding, a, "could not dynamically change decoder type", name);
    }
    if (name == cs.s_stereo)
    {
        // ReadSwitch turns the number into a switch value, which is wrapped back into a long atom
        // so that setConfiguration applies its usual rule.
        if (!IsNumber(a))
            return refuse(x, argc, argv, "invalid stereo parameters");
        t_atom b;
        atom_setlong(&b, ReadSwitch(a));
        return setConfiguration(x, x->stereo, b, "could not dynamically change stereo/mono", name);
    }
    if (name == cs.s_parallel)
    {
        if (!IsNumber(a))
            return refuse(x, argc, argv, "invalid parallel parameters");
        // parallel is not a configuration attribute. It may change at any time while DSP is off;
        // while DSP runs, only an unchanged value is accepted.
        const t_atom_long v = ReadSwitch(a);
        if (sys_getdspstate() && v != x->parallel)
        {
            object_error(o, "please switch DSP off to change parallel attribute");
            return MAX_ERR_GENERIC;
        }
        x->parallel = v;
        return 0;
    }

    // Everything below drives the engine.
    if (!e)
        return 0;
    // Reached only when an engine exists; without one, every engine attribute returned success
    // above without storing anything.
    if (name == cs.s_speakerseq || name == cs.s_speakerstimealignment)
    {
        const bool eq = name == cs.s_speakerseq;
        // The signature check guards the read of w_long below. The two switches share it, and the
        // stored field and the engine flag always change together.
        if (!MatchesSignature("l", argc, argv))
            return refuse(x, argc, argv, eq ? "invalid speakerseq parameters" : "invalid speakerstimealignment parameters");
        if (eq)
        {
            x->speakerseq = a.a_w.w_long;
            e->EnableSpeakersEqualizer(a.a_w.w_long != 0);
        }
        else
        {
            x->speakerstimealignment = a.a_w.w_long;
            e->EnableSpeakersTimeAlignment(a.a_w.w_long != 0);
        }
        return 0;
    }
    // Sizes are read once per call; cells is the speakers-times-cascades product derived when the
    // counts were configured.
    const long sources = x->numsources, rooms = x->numreverbs, speakers = x->numspeakers;
    const long cells = x->outputfilters_count, cascades = x->numcascades;
    // The engine enables a source exactly when its stored mute value is 0.
    if (name == cs.s_sourcemute)
        return setArray(x, sources, argc, argv, "invalid mute parameters", [&](unsigned i, const t_atom& v) {
            x->sourcemute[i] = ReadSwitch(v);
            e->EnableSource(i, x->sourcemute[i] == 0);
        });
    if (name == cs.s_sourceairabsorption)
        return setArray(x, sources, argc, argv, "invalid airabsorption parameters", [&](unsigned i, const t_atom& v) {
            x->sourceairabsorption[i] = ReadSwitch(v);
            e->SourceEnableAirAbsorption(i, x->sourceairabsorption[i] != 0);
        });
    if (name == cs.s_doppler)
        return setArray(x, sources, argc, argv, "invalid doppler parameters", [&](unsigned i, const t_atom& v) {
            x->doppler[i] = ReadSwitch(v);
            e->SourceEnableDoppler(i, x->doppler[i] != 0);
        });
    // Reverb ids are 1-based in the attribute and 0-based in the engine.
    if (name == cs.s_reverbid)
    {
        // Every index is checked before any is stored, with one error posted per bad index, so a
        // list with one bad entry changes nothing.
        if (argc < sources || !allNumbers(sources, argv))
            return refuse(x, argc, argv, "invalid reverbid parameters");
        bool valid = true;
        for (long i = 0; i < sources; ++i)
        {
            // Floats go through ReadFloat and are truncated, so 2.9 names room 2.
            const t_atom_long r = argv[i].a_type == A_LONG ? argv[i].a_w.w_long
                                                           : static_cast<t_atom_long>(ReadFloat(argv[i]));
            // The valid range is 1 to numreverbs; with no reverbs, every index fails.
            if (r < 1 || r > rooms)
            {
                object_error(o, "invalid reverb index %ld", static_cast<long>(r));
                valid = false;
            }
        }
        if (!valid)
            return MAX_ERR_GENERIC;
        for (long i = 0; i < sources; ++i)
        {
            const t_atom_long r = argv[i].a_type == A_LONG ? argv[i].a_w.w_long
                                                           : static_cast<t_atom_long>(ReadFloat(argv[i]));
            x->reverbid[i] = r;
            // e.g. reverbid 2 selects engine room 1.
            e->SetSourceRoomId(static_cast<unsigned>(i), static_cast<unsigned>(r - 1));
        }
        return 0;
    }
    if (name == cs.s_early_width)
        return setArray(x, sources, argc, argv, "invalid early width parameters", [&](unsigned i, const t_atom& v) {
            // Out-of-range widths are clamped rather than refused, and the clamped value is what
            // the getter later returns.
            const float w = clampf(ReadFloat(v), DP::MinEarlyWidth, DP::MaxEarlyWidth);
            // early_width and pan_rev are stored as atoms so that aurn_aurn_attr_get_ptr can copy
            // them out unchanged.
            atom_setfloat(x->early_width + i, w);
            e->SetEarlyWidth(i, w);
        });
    if (name == cs.s_pan_rev)
        return setArray(x, sources, argc, argv, "invalid pan_rev parameters", [&](unsigned i, const t_atom& v) {
            const float p = clampf(ReadFloat(v), DP::MinPanRev, DP::MaxPanRev);
            atom_setfloat(x->pan_rev + i, p);
            e->SetSourcePanRev(i, p);
        });
    if (name == cs.s_roomactive)
        return setArray(x, rooms, argc, argv, "invalid active parameters", [&](unsigned i, const t_atom& v) {
            x->roomactive[i] = ReadSwitch(v);
            e->EnableReverb(i, x->roomactive[i] != 0);
        });
    if (name == cs.s_roomairabsorption)
        return setArray(x, rooms, argc, argv, "invalid airabsorption parameters", [&](unsigned i, const t_atom& v) {
            x->roomairabsorption[i] = ReadSwitch(v);
            e->SetReverbAirAbsorption(i, x->roomairabsorption[i] != 0);
        });
    if (name == gensym("reverbfreqlow"))
        return setArray(x, rooms, argc, argv, "invalid reverbfreqlow parameters", [&](unsigned i, const t_atom& v) {
            // Frequencies are clamped to 20–20000 Hz, e.g. 10 becomes 20; reverbfreqhigh and
            // roomairrolloff use the same range.
            x->reverbfreqlow[i] = clampf(ReadFloat(v), 20.0f, 20000.0f);
            e->SetReverbFreqLow(i, x->reverbfreqlow[i]);
        });
    if (name == gensym("reverbfreqhigh"))
        return setArray(x, rooms, argc, argv, "invalid reverbfreqhigh parameters", [&](unsigned i, const t_atom& v) {
            x->reverbfreqhigh[i] = clampf(ReadFloat(v), 20.0f, 20000.0f);
            e->SetReverbFreqHigh(i, x->reverbfreqhigh[i]);
        });
    if (name == cs.s_roomairrolloff)
        return setArray(x, rooms, argc, argv, "invalid airabsorption parameters", [&](unsigned i, const t_atom& v) {
            x->roomairrolloff[i] = clampf(ReadFloat(v), 20.0f, 20000.0f);
            e->SetReverbAirAbsorptionRollOff(i, x->roomairrolloff[i]);
        });
    if (name == cs.s_infinite)
        return setArray(x, rooms, argc, argv, "invalid infinite parameters", [&](unsigned i, const t_atom& v) {
            x->infinite[i] = ReadSwitch(v);
            e->SetReverbInfinite(i, x->infinite[i] != 0);
        });
    // One delay per speaker, clamped to the time-alignment range in DefaultParameters.
    if (name == cs.s_delays)
        return setArray(x, speakers, argc, argv, "unknown delays message", [&](unsigned i, const t_atom& v) {
            x->delays[i] = clampf(ReadFloat(v), DP::MinSpeakerDelayForTimeAlignment, DP::MaxSpeakerDelayForTimeAlignment);
            e->SetOutputDelay(i, x->delays[i]);
        });
    // Cells are laid out speaker-major: cell c belongs to speaker c / cascades and cascade c %
    // cascades. With 3 cascades, cell 7 is speaker 2, cascade 1.
    const auto cell = [cascades](unsigned c, unsigned& s, unsigned& k) {
        s = c / static_cast<unsigned>(cascades);
        k = c % static_cast<unsigned>(cascades);
    };
    if (name == cs.s_outputfiltersfreq)
        return setArray(x, cells, argc, argv, "unknown outputfiltersfreq message", [&](unsigned c, const t_atom& v) {
            unsigned s, k;
            cell(c, s, k);
            const float hz = clampf(ReadFloat(v), 20.0f, 20000.0f);
            // Frequency, Q and gain are kept as atom arrays so that the getter can return them per
            // cell.
            atom_setfloat(x->outputfiltersfreq + c, hz);
            e->SetOutputFilterFreq(s, k, hz);
        });
    if (name == cs.s_outputfiltersQ)
        return setArray(x, cells, argc, argv, "invalid outputfiltersQ parameters", [&](unsigned c, const t_atom& v) {
            unsigned s, k;
            cell(c, s, k);
            // Q is clamped to 1–25 and gain to ±30 dB, e.g. a Q of 0.5 becomes 1.
            const float q = clampf(ReadFloat(v), 1.0f, 25.0f);
            atom_setfloat(x->outputfiltersQ + c, q);
            e->SetOutputFilterQ(s, k, q);
        });
    if (name == cs.s_outputfiltersgain)
        return setArray(x, cells, argc, argv, "invalid outputfiltersgain parameters", [&](unsigned c, const t_atom& v) {
            unsigned s, k;
            cell(c, s, k);
            const float dB = clampf(ReadFloat(v), -30.0f, 30.0f);
            atom_setfloat(x->outputfiltersgain + c, dB);
            e->SetOutputFilterdBGain(s, k, dB);
        });
    if (name == cs.s_outputfilterstype)
    {
        // Only the length is checked; any atom type is accepted per cell.
        if (argc < cells)
            return refuse(x, argc, argv, "invalid outputfilterstype parameters");
        for (long c = 0; c < cells; ++c)
        {
            unsigned s, k;
            cell(static_cast<unsigned>(c), s, k);
            const bool named = argv[c].a_type == A_SYM;
            // A non-symbol cell is recorded as the symbol Null and passed through GetFilterType
            // like any name; the number itself is reported through PostFilterTypeNumber.
            t_symbol* type = named ? argv[c].a_w.w_sym : gensym("Null");
            x->outputfilterstype[c] = type;
            e->SetOutputFilterType(s, k, velomdsp::BiquadCookbook::GetFilterType(type->s_name));
            if (named)
                PostUnknownFilterType(x, "outputfilterstype", type);
            else
                PostFilterTypeNumber(x, "outputfilterstype", argv[c]);
        }
        return 0;
    }
    if (name == cs.s_sourcespositions || name == cs.s_speakerspositions)
    {
        const bool sourcesList = name == cs.s_sourcespositions;
        // Every atom must be a number, but the list may have any length. Only the leading
        // min(argc, count) values are written and the rest keep their previous values; e.g. 6
        // values against 12 slots update only the first two triples.
        if (!allNumbers(argc, argv))
        {
            object_error(o, "invalid %s parameters", name->s_name);
            return MAX_ERR_GENERIC;
        }
        float* store = sourcesList ? x->sourcespositions : x->speakerspositions;
        // With binaural panning, speakerspositions_count is zero, so a speaker list stores nothing
        // but still triggers the update.
        const long n = std::min<long>(argc, sourcesList ? x->sourcespositions_count : x->speakerspositions_count);
        for (long i = 0; i < n; ++i)
            store[i] = ReadFloat(argv[i]);
        // The update runs even when no value was written.
        if (sourcesList)
            aurn_aurn_update_sourcespositions(x, -1);
        else
            aurn_aurn_update_speakerspositions(x);
        return 0;
    }
    if (name == cs.s_interpolationtime)
    {
        // Interpolation time is a single number, stored without clamping.
        if (!MatchesSignature("n", argc, argv))
            return refuse(x, argc, argv, "invalid interpolationtime parameters");
        x->interpolationtime = ReadFloat(a);
        e->SetInterpolationTime(x->interpolationtime);
        return 0;
    }
    // Any name not handled above ends here, including attributes that belong to other
    // configurations' setters.
    object_error(o, "unknown attribute %s", name->s_name);
    return MAX_ERR_GENERIC;
}

/// Runs a setter body under the lock, catching everything, and notifies the box.
template <typename Body> t_max_err runSetter(aurn_aurn_t* x, t_object* attr, long argc, t_atom* argv, Body body)
{
    // The lock is held for the whole call, including the notify at the end.
    EntryLock lock(x);
    // An empty or missing list is accepted silently and without notifying, which also guarantees
    // that argv[0] exists inside every body.
    if (argc <= 0 || !argv)
        return 0;
    t_max_err err = 0;
    try
    {
        // The body receives the attribute's name and returns its error code.
        err = body(velommax::get_attr_name(attr));
    }
    catch (...)
    {
        // Any exception from a setter body or the engine is reported and turned into
        // MAX_ERR_GENERIC, so it never propagates out of the setter.
        PostCaughtException(x, false);
        err = MAX_ERR_GENERIC;
    }
    // Notification runs after success and failure alike.
    notify(x);
    return err;
}

} // namespace

// Setter registered for the attributes present in every configuration; all the work happens in
// setMain.
t_max_err aurn_aurn_attr_set(aurn_aurn_t* x, t_object* attr, long argc, t_atom* argv)
{
    return runSetter(x, attr, argc, argv, [&](t_symbol* name) { return setMain(x, name, argc, argv); });
}

// Getter only for attributes stored as atom arrays: pan_rev and early_width, one entry per source,
// and the three output filter arrays, one entry per cell. Unknown names post an error but still
// return 0.
t_max_err aurn_aurn_attr_get_ptr(aurn_aurn_t* x, t_object* attr, long* argc, t_atom** argv)
{
    EntryLock lock(x);
    const auto& cs = velommax::CommonSymbols();
    t_symbol* name = velommax::get_attr_name(attr);
    const t_atom* source = nullptr;
    long count = 0;
    if (name == cs.s_pan_rev || name == cs.s_early_width)
    {
        source = name == cs.s_pan_rev ? x->pan_rev : x->early_width;
        count = x->numsources;
    }
    else if (name == cs.s_outputfiltersfreq || name == cs.s_outputfiltersQ || name == cs.s_outputfiltersgain)
    {
        source = name == cs.s_outputfiltersfreq ? x->outputfiltersfreq
                                                : (name == cs.s_outputfiltersQ ? x->outputfiltersQ : x->outputfiltersgain);
        count = x->outputfilters_count;
    }
    else
    {
        object_error(self(x), "unknown attribute %s", name ? name->s_name : "");
        return 0;
    }
    // Nothing is written when the count is zero, the array is missing or the output pointers are
    // null, which leaves the caller's argc and argv as they were.
    if (count < 1 || !source || !argc || !argv)
        return 0;
    char alloc = 0;
    // atom_alloc_array either reuses the caller's array when it is large enough or allocates a new
    // one, and reports which through alloc.
    if (atom_alloc_array(count, argc, argv, &alloc) != MAX_ERR_NONE || !*argv)
    {
        object_bug(self(x), "couldnt allocate memory for attribute %s getter", name->s_name);
        return 0;
    }
    // The stored atoms are copied as they are, so the getter returns the clamped values the
    // setters wrote.
    for (long i = 0; i < count; ++i)
        (*argv)[i] = source[i];
    *argc = count;
    return 0;
}

// Setter for spreadmode, which is registered only when panning is dbap.
t_max_err aurn_aurn_attr_set_dbap(aurn_aurn_t* x, t_object* attr, long argc, t_atom* argv)
{
    return runSetter(x, attr, argc, argv, [&](t_symbol* name) -> t_max_err {
        const auto& cs = velommax::CommonSymbols();
        if (name != gensym("spreadmode"))
        {
            object_error(self(x), "unknown attribute %s", name->s_name);
            return MAX_ERR_GENERIC;
        }
        if (argv[0].a_type != A_SYM)
            return refuse(x, argc, argv, "invalid spreadmode parameters");
        // The symbol is stored before the panning check, so a refused value still stays in the
        // field.
        x->spreadmode = argv[0].a_w.w_sym;
        if (!IsPanning(x, cs.s_dbap) || !engine(x))
        {
            object_error(self(x), "message only supported by dbap ");
            return MAX_ERR_GENERIC;
        }
        // The engine receives the raw name; PostUnknownName then reports the mode that
        // GetSpreadMode resolved it to.
        engine(x)->SetSpreadMode(x->spreadmode->s_name);
        PostUnknownName(x, Aurn::Pan::spreadTypeMap(), "spreadmode", x->spreadmode->s_name,
                        Aurn::Pan::GetSpreadModeName(Aurn::Pan::GetSpreadMode(x->spreadmode->s_name)).C_Str());
        return 0;
    });
}

// Setter for the HOA attributes. Encoding attributes need HOA panning and decoding attributes need
// an HOA decoder, each with an engine. Every branch stores the value before checking support, so
// the field keeps it even when "message only supported by hoa" is posted.
t_max_err aurn_aurn_attr_set_hoa(aurn_aurn_t* x, t_object* attr, long argc, t_atom* argv)
{
    return runSetter(x, attr, argc, argv, [&](t_symbol* name) -> t_max_err {
        Aurn::LowLevelAurnomator* e = engine(x);
        t_object* o = self(x);
        const t_atom& a = argv[0];
        const auto invalid = [&] {
            object_error(o, "invalid %s parameters", name->s_name);
            return MAX_ERR_GENERIC;
        };
        const auto unsupported = [&] {
            object_error(o, "message only supported by hoa ");
            return MAX_ERR_GENERIC;
        };
        // Both flags are false when there is no engine, so every branch then refuses after
        // storing.
        const bool encoding = IsHoaPanning(x) && e;
        const bool decoding = IsHoaDecoding(x) && e;
        if (name == gensym("hoaencoding") || name == gensym("hoamode") || name == gensym("hoadecoding") ||
            name == gensym("hoadecodermethod") || name == gensym("hoadecodertype"))
        {
            if (a.a_type != A_SYM)
                return invalid();
            t_symbol* s = a.a_w.w_sym;
            if (name == gensym("hoaencoding"))
            {
                x->hoaencoding = s;
                if (!encoding)
                    return unsupported();
                e->SetEncodingNormalization(s->s_name);
                // For 2-D panning, a convention that is not valid in 2-D is reported as SN2D.
                postUnknownNormalization(x, "hoaencoding", s, IsHoa2DPanning(x));
            }
            else if (name == gensym("hoamode"))
            {
                x->hoamode = s;
                if (!encoding)
                    return unsupported();
                // The report's fallback is always Precise, not a mode resolved from the given
                // name.
                e->SetHoaComputationMode(s->s_name);
                // The encoders compute precisely unless told "fast".
                PostUnknownName(x, velomdsp::HoaEncodingVector::modeMap(), "hoamode", s->s_name,
                                velomdsp::HoaEncodingVector::GetModeName(velomdsp::HoaEncodingVector::Precise).C_Str());
            }
            else if (name == gensym("hoadecoding"))
            {
                x->hoadecoding = s;
                if (!decoding)
                    return unsupported();
                e->SetDecodingNormalization(s->s_name);
                // Decoding counts as 2-D when the decoding symbol resolves to the HOA2D decoder
                // type.
                postUnknownNormalization(x, "hoadecoding", s,
                                         Aurn::Decoder::GetType(x->decoding->s_name) == Aurn::Decoder::HOA2D);
            }
            else if (name == gensym("hoadecodermethod"))
            {
                x->hoadecodermethod = s;
                if (!decoding)
                    return unsupported();
                e->SetDecoderMethod(s->s_name);
                PostUnknownName(x, HDM::hoaDecoderMethodsMap(), "hoadecodermethod", s->s_name,
                                HDM::GetDecoderMethodName(HDM::GetDecoderMethod(s->s_name)).C_Str());
            }
            else
            {
                x->hoadecodertype = s;
                if (!decoding)
                    return unsupported();
                e->SetDecoderType(s->s_name);
                PostUnknownName(x, HDM::hoaDecoderTypeMap(), "hoadecodertype", s->s_name,
                                HDM::GetHOADecoderTypeName(HDM::GetHOADecoderType(s->s_name)).C_Str());
            }
            return 0;
        }
        if (name == gensym("nfchighpass") || name == gensym("nfcspeakersradius") || name == gensym("hoacrossover"))
        {
            if (!IsNumber(a))
                return invalid();
            if (name == gensym("nfchighpass"))
            {
                // nfchighpass goes through ReadSwitch, while the other two numeric attributes keep
                // the raw float; none of the three is clamped in this body.
                x->nfchighpass = ReadSwitch(a);
                if (!encoding)
                    return unsupported();
                e->UseHighPassFiltersForNFC(x->nfchighpass != 0);
            }
            else if (name == gensym("nfcspeakersradius"))
            {
                x->nfcspeakersradius = ReadFloat(a);
                if (!encoding)
                    return unsupported();
                e->SetSpeakersRadiusForNFCFilters(x->nfcspeakersradius);
            }
            else
            {
                x->hoacrossover = ReadFloat(a);
                if (!decoding)
                    return unsupported();
                e->SetDecoderCrossover(x->hoacrossover);
            }
            return 0;
        }
        object_error(o, "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    });
}

// Setter for the binaural and transaural attributes. Unlike the HOA and dbap setters, it stores
// values and succeeds without an engine, forwarding to the engine only when one exists.
t_max_err aurn_aurn_attr_set_binaural(aurn_aurn_t* x, t_object* attr, long argc, t_atom* argv)
{
    return runSetter(x, attr, argc, argv, [&](t_symbol* name) -> t_max_err {
        const auto& cs = velommax::CommonSymbols();
        Aurn::LowLevelAurnomator* e = engine(x);
        const t_atom& a = argv[0];
        if (name == cs.s_hrtffile || name == cs.s_transauralfile)
        {
            // A non-symbol atom is passed to the loader as s_nothing; what that loads is decided
            // by aurn_aurn_load and aurn_aurn_loadtrans.
            t_symbol* s = a.a_type == A_SYM ? a.a_w.w_sym : cs.s_nothing;
            if (name == cs.s_hrtffile)
                aurn_aurn_load(x, s);
            else
                aurn_aurn_loadtrans(x, s);
            return 0;
        }
        if (name == gensym("itdtype"))
        {
            // The field changes only when a single symbol is given.
            if (!MatchesSignature("s", argc, argv))
                return refuse(x, argc, argv, "unknown itdtype message");
            x->itdtype = a.a_w.w_sym;
            if (e)
            {
                using ITD = Aurn::InterauralTimeDifference;
                e->SetITDType(x->itdtype->s_name);
                PostUnknownName(x, ITD::itdTypeMap(), "itdtype", x->itdtype->s_name,
                                ITD::GetTypeName(ITD::GetType(x->itdtype->s_name)).C_Str());
            }
            return 0;
        }
        // Each listener attribute pairs its name with a float member of the instance and the
        // matching engine setter, so all three share one validation and storage path.
        struct Listener
        {
            const char* name;
            float aurn_aurn_t::*field;
            void (Aurn::LowLevelAurnomator::*set)(float);
            const char* refusal;
        };
        // Static, so the table of member pointers is built once for all instances.
        static const Listener listener[] = {
            {"headradius", &aurn_aurn_t::headradius, &Aurn::LowLevelAurnomator::SetListenerHeadRadius,
             "unknown headradius message"},
            {"torsoradius", &aurn_aurn_t::torsoradius, &Aurn::LowLevelAurnomator::SetListenerTorsoRadius,
             "unknown torsoradius message"},
            {"neckheight", &aurn_aurn_t::neckheight, &Aurn::LowLevelAurnomator::SetListenerNeckHeight,
             "unknown neckheight message"},
        };
        // Names are compared by interned symbol, so gensym of each entry yields the same pointer
        // as the attribute's name.
        for (const Listener& l : listener)
            if (name == gensym(l.name))
            {
                if (!MatchesSignature("n", argc, argv))
                    return refuse(x, argc, argv, l.refusal);
                // Stored whether or not an engine exists; the engine call is made only when one
                // does.
                x->*l.field = ReadFloat(a);
                if (e)
                    (e->*l.set)(x->*l.field);
                return 0;
            }
        object_error(self(x), "unknown attribute %s", name->s_name);
        return MAX_ERR_GENERIC;
    });
}

namespace
{

// Describes one attribute added to a single instance: its Max name and type, the byte offset of
// its field in aurn_aurn_t, the setter and flags, the text forms of its default, minimum and
// maximum, and its inspector label, category, style and enum list. Empty min or max text means no
// bound; a null category or style adds no entry.
struct InstanceAttribute
{
    const char* name;
    const char* type;
    long offset;
    method setter;
    long flags;
    // Default, minimum and maximum are kept as text because they are parsed by attr_addattr_parse
    // in the attribute's own type.
    std::string defaultText;
    std::string minText;
    std::string maxText;
    const char* label;
    const char* category;
    const char* style;
    std::string enumvals;
};

void addInstanceAttribute(aurn_aurn_t* x, const InstanceAttribute& a)
{
    // No getter is passed, so reads go straight to the field at offset, while writes go through
    // setter.
    t_object* attr = attr_offset_new(a.name, gensym(a.type), a.flags, nullptr, a.setter, a.offset);
    // If creation fails, the attribute is skipped without a message.
    if (!attr)
        return;
    // A deferred setter stores the default only once the queue runs: the field holds it before.
    if (std::string(a.type) == "symbol")
        *reinterpret_cast<t_symbol**>(reinterpret_cast<char*>(x) + a.offset) = gensym(a.defaultText.c_str());
    // A clip filter is added when either bound is given; the missing side gets 0, but its flag
    // disables it, so a min of "0" with no max clips only below 0.
    if (!a.minText.empty() || !a.maxText.empty())
    {
        const double lo = a.minText.empty() ? 0.0 : std::stod(a.minText);
        const double hi = a.maxText.empty() ? 0.0 : std::stod(a.maxText);
        attr_addfilter_clip(attr, lo, hi, a.minText.empty() ? 0 : 1, a.maxText.empty() ? 0 : 1);
        if (!a.minText.empty())
            attr_addattr_parse(attr, "minvalue", gensym(a.type), 0, a.minText.c_str());
        if (!a.maxText.empty())
            attr_addattr_parse(attr, "maxvalue", gensym(a.type), 0, a.maxText.c_str());
    }
    // The default, label and optional style, category and enum list are parsed from text into the
    // attribute's own attributes for the inspector.
    attr_addattr_parse(attr, "default", gensym(a.type), 0, a.defaultText.c_str());
    attr_addattr_parse(attr, "label", gensym("symbol"), 0, a.label);
    if (a.style)
        attr_addattr_parse(attr, "style", gensym("symbol"), 0, a.style);
    if (a.category)
        attr_addattr_parse(attr, "category", gensym("symbol"), 0, a.category);
    if (!a.enumvals.empty())
        attr_addattr_parse(attr, "enumvals", gensym("symbol"), 0, a.enumvals.c_str());
    // The attribute belongs to this instance only, not to the class.
    object_addattr(x, attr);
    // Resetting to the default runs the setter; with a deferred setter the write lands later,
    // which is why symbol fields were filled directly above.
    velommax::ResetAttributeToDefault(self(x), a.name, true, true);
}

// Builds a space-separated list of the names of normalisation values 0 to 7 for the enum menus;
// the names come from GetNormalizationName.
std::string normalisationNames()
{
    std::string names;
    for (int i = 0; i < 8; ++i)
    {
        if (i)
            names += ' ';
        names += velomdsp::SphericalHarmonic::GetNormalizationName(velomdsp::SphericalHarmonic::Normalization(i)).C_Str();
    }
    return names;
}

// Float defaults and bounds are turned into text with float2string so that they can be parsed back
// as float32.
std::string floatText(float v)
{
    return velommax::float2string<float>(v).C_Str();
}

} // namespace

// Adds the attributes whose existence depends on the panning and decoding: binaural panning brings
// the HRTF and listener attributes, transaural decoding the transaural file, HOA panning the
// encoding attributes, HOA decoding the decoder attributes, and dbap panning spreadmode. Each is
// registered on this instance and reset to its default, so panning and decoding must already be
// set.
void aurn_aurn_add_configuration_attributes(aurn_aurn_t* x)
{
    const auto& cs = velommax::CommonSymbols();
    // The typed setters are cast to Max's generic method type for attr_offset_new.
    const method binaural = reinterpret_cast<method>(aurn_aurn_attr_set_binaural);
    const method hoa = reinterpret_cast<method>(aurn_aurn_attr_set_hoa);
    const method dbap = reinterpret_cast<method>(aurn_aurn_attr_set_dbap);
    std::vector<InstanceAttribute> attributes;
    if (IsPanning(x, cs.s_binaural))
    {
        // Binaural output has no speaker positions, so the count is zeroed and speakerspositions
        // lists store nothing.
        x->speakerspositions_count = 0;
        attributes.push_back({"hrtffile", "symbol", offsetof(aurn_aurn_t, hrtffile), binaural, 0, "none", "", "",
                              "hrtf file", "binaural", "file", ""});
        attributes.push_back({"itdtype", "symbol", offsetof(aurn_aurn_t, itdtype), binaural, 0,
                              Aurn::InterauralTimeDifference::GetDefaultTypeName().C_Str(), "", "", "itd type",
                              "binaural", "enum",
                              Aurn::InterauralTimeDifference::GetListOfAvailableITDType(" ").C_Str()});
        attributes.push_back({"headradius", "float32", offsetof(aurn_aurn_t, headradius), binaural, 0,
                              floatText(DP::DefaultHeadRadius), "0", "", "listener head radius [m]", "binaural",
                              nullptr, ""});
        attributes.push_back({"torsoradius", "float32", offsetof(aurn_aurn_t, torsoradius), binaural, 0,
                              floatText(DP::DefaultTorsoRadius), "0", "", "listener torso radius [m]", "binaural",
                              nullptr, ""});
        attributes.push_back({"neckheight", "float32", offsetof(aurn_aurn_t, neckheight), binaural, 0,
                              floatText(DP::DefaultNeckHeight), "0", "", "listener neck height [m]", "binaural",
                              nullptr, ""});
    }
    if (IsDecoding(x, cs.s_transaural))
        attributes.push_back({"transauralfile", "symbol", offsetof(aurn_aurn_t, transauralfile), binaural, 0, "none",
                              "", "", "transaural file", nullptr, "file", ""});
    if (IsHoaPanning(x))
    {
        const std::string norms = normalisationNames();
        // Only hoaencoding and hoamode use ATTR_SET_DEFER_LOW, so their setters run from the
        // low-priority queue rather than immediately.
        attributes.push_back({"hoaencoding", "symbol", offsetof(aurn_aurn_t, hoaencoding), hoa, ATTR_SET_DEFER_LOW,
                              "SN3D", "", "", "HOA encoding convention", "hoa", "enum", norms});
        attributes.push_back(
            {"hoamode", "symbol", offsetof(aurn_aurn_t, hoamode), hoa, ATTR_SET_DEFER_LOW,
             velomdsp::HoaEncodingVector::GetModeName(velomdsp::HoaEncodingVector::DefaultMode).C_Str(), "", "",
             "HOA computation mode", "hoa", "enum",
             std::string(velomdsp::HoaEncodingVector::GetModeName(velomdsp::HoaEncodingVector::Precise).C_Str()) + " " +
                 velomdsp::HoaEncodingVector::GetModeName(velomdsp::HoaEncodingVector::Fast).C_Str()});
        // nfchighpass is bounded 0 to 1 and defaults to NfcDefaultHighPass.
        attributes.push_back({"nfchighpass", "long", offsetof(aurn_aurn_t, nfchighpass), hoa, 0,
                              velommax::long2string(NfcDefaultHighPass).C_Str(), "0", "1", "high-pass filtering for NFC",
                              "hoa", "onoff", ""});
        // The radius defaults to 1 and is bounded between DP::MinRadius and 30.
        attributes.push_back({"nfcspeakersradius", "float32", offsetof(aurn_aurn_t, nfcspeakersradius), hoa, 0, "1",
                              floatText(DP::MinRadius), "30", "nfc-hoa speakers radius", "hoa", nullptr, ""});
    }
    if (IsHoaDecoding(x))
    {
        const std::string norms = normalisationNames();
        attributes.push_back({"hoadecoding", "symbol", offsetof(aurn_aurn_t, hoadecoding), hoa, 0, "SN3D", "", "",
                              "HOA decoding convention", "hoa", "enum", norms});
        attributes.push_back({"hoadecodermethod", "symbol", offsetof(aurn_aurn_t, hoadecodermethod), hoa, 0,
                              Aurn::HOADecodingMatrix::GetDefaultDecoderMethod().C_Str(), "", "", "HOA decoding method",
                              "hoa", "enum", Aurn::HOADecodingMatrix::GetListOfAvailableDecoderMethod(" ").C_Str()});
        attributes.push_back({"hoadecodertype", "symbol", offsetof(aurn_aurn_t, hoadecodertype), hoa, 0,
                              Aurn::HOADecodingMatrix::GetDefaultDecoderType().C_Str(), "", "", "HOA decoding type",
                              "hoa", "enum", Aurn::HOADecodingMatrix::GetListOfAvailableDecoderType(" ").C_Str()});
        // The crossover is bounded to 20–20000 Hz, the same range setMain uses for its frequency
        // clamps.
        attributes.push_back({"hoacrossover", "float32", offsetof(aurn_aurn_t, hoacrossover), hoa, 0,
                              floatText(HoaDefaultCrossover), "20", "20000",
                              "crossover frequency for dual band decoding", "hoa", nullptr, ""});
    }
    // spreadmode offers omni and directional.
    if (IsPanning(x, cs.s_dbap))
        attributes.push_back({"spreadmode", "symbol", offsetof(aurn_aurn_t, spreadmode), dbap, 0,
                              Aurn::Pan::GetSpreadModeName(Aurn::Pan::DefaultSpreadingMode).C_Str(), "", "",
                              "spread mode", "dbap", "enum", "omni directional"});
    // Attributes are registered in the order they were pushed above.
    for (const InstanceAttribute& a : attributes)
        addInstanceAttribute(x, a);
}
