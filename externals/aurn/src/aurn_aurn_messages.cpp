// The "source", "room" and "channel" messages of aurn.aurn_~.
#include "aurn_aurn.h"

#include "dsp/VelomDspEqualizer.h"
#include "engine/AurnLowLevelAurnomator.h"
#include "max/VelomMaxCommonSymbols.h"
#include "utils/AurnDefaultParameters.h"

#include <algorithm>
#include <cmath>
#include <string>

using velomdsp::HLShelf;
using namespace aurnext;

namespace
{

// The lower bound is applied first, then the upper one, so lo must not exceed hi.
float clampf(float v, float lo, float hi)
{
    return std::min(std::max(v, lo), hi);
}

/// n numbers after a list keyword ("delays", "gains"); false when the atoms do not hold them.
bool readList(long argc, const t_atom* argv, t_symbol* keyword, unsigned n, velomdsp::Vector<float>& values)
{
    // The keyword and n numbers must be present; any atoms after them are ignored, e.g. n = 4
    // needs "delays a b c d", which is argc 5.
    if (argc < static_cast<long>(n) + 1 || !Is(argv[0], keyword))
        return false;
    // Every atom is checked before values is resized, so values is left untouched when the answer
    // is false.
    for (unsigned i = 0; i < n; ++i)
        if (!IsNumber(argv[1 + i]))
            return false;
    values.resize(n);
    for (unsigned i = 0; i < n; ++i)
        values[i] = ReadFloat(argv[1 + i]);
    return true;
}

/// A gain in dB that a message may put on the audio path: finite and at most +60 dB (a lower
/// gain, however low, only silences). Otherwise posts why and answers false.
bool acceptGaindB(t_object* o, const char* what, float dB)
{
    // minus infinity passes because it only silences, while NaN and plus infinity fail the
    // comparison.
    if (dB <= Aurn::DefaultParameters::MaxGaindB)
        return true;
    object_error(o, "%s %g dB refused: the largest gain is +60 dB", what, static_cast<double>(dB));
    return false;
}

/// The same for linear factors: finite and of magnitude at most 1000 (+60 dB).
bool acceptLinearGains(t_object* o, const char* what, const velomdsp::Vector<float>& gains)
{
    for (float g : gains)
        if (!(std::fabs(g) <= Aurn::DefaultParameters::MaxLinearGain))
        {
            object_error(o, "%s %g refused: the largest gain is 1000 (+60 dB)", what, static_cast<double>(g));
            return false;
        }
    return true;
}

} // namespace

// Recognises five argument shapes and writes only the values a shape names, each clamped to the
// HLShelf ranges; callers pass the current parameters so the values a message leaves out are kept.
bool atoms2hlshelf(float& G0, float& Gl, float& Gm, float& Gh, float& fl, float& fh, long argc, const t_atom* argv)
{
    const auto& cs = velommax::CommonSymbols();
    const float gMin = HLShelf::MinGaindB, gMax = HLShelf::MaxGaindB;
    const float fMin = HLShelf::MinFrequency, fMax = HLShelf::MaxFrequency;
    const auto setAll = [&](const t_atom* v) {
        G0 = clampf(ReadFloat(v[0]), HLShelf::MinGlobalGaindB, HLShelf::MaxGlobalGaindB);
        Gl = clampf(ReadFloat(v[1]), gMin, gMax);
        Gm = clampf(ReadFloat(v[2]), gMin, gMax);
        Gh = clampf(ReadFloat(v[3]), gMin, gMax);
        fl = clampf(ReadFloat(v[4]), fMin, fMax);
        fh = clampf(ReadFloat(v[5]), fMin, fMax);
    };
    // Keyword hlshelf or params followed by six numbers, in the order G0 Gl Gm Gh fl fh; the bare
    // six-number form below uses the same order.
    if (MatchesSignature("snnnnnn", argc, argv))
    {
        t_symbol* k = argv[0].a_w.w_sym;
        if (k != cs.s_hlshelf && k != cs.s_params)
            return false;
        setAll(argv + 1);
        return true;
    }
    if (MatchesSignature("nnnnnn", argc, argv))
    {
        setAll(argv);
        return true;
    }
    // "gains" sets the four gains and leaves both frequencies as they were.
    if (MatchesSignature("snnnn", argc, argv))
    {
        if (argv[0].a_w.w_sym != cs.s_gains)
            return false;
        G0 = clampf(ReadFloat(argv[1]), HLShelf::MinGlobalGaindB, HLShelf::MaxGlobalGaindB);
        Gl = clampf(ReadFloat(argv[2]), gMin, gMax);
        Gm = clampf(ReadFloat(argv[3]), gMin, gMax);
        Gh = clampf(ReadFloat(argv[4]), gMin, gMax);
        return true;
    }
    // "freqs" sets only the two corner frequencies.
    if (MatchesSignature("snn", argc, argv))
    {
        if (argv[0].a_w.w_sym != cs.s_freqs)
            return false;
        fl = clampf(ReadFloat(argv[1]), fMin, fMax);
        fh = clampf(ReadFloat(argv[2]), fMin, fMax);
        return true;
    }
    if (MatchesSignature("sn", argc, argv))
    {
        t_symbol* k = argv[0].a_w.w_sym;
        const float v = ReadFloat(argv[1]);
        // Lower-case keywords take a linear factor and convert it with 10·log10, so 0.1 gives -10
        // dB; the floor of about 1.19e-7 maps 0 and negative values to about -69 dB before the
        // clamp.
        const auto linear = [](float g) { return 10.0f * std::log10(std::max(g, 1.1920929e-7f)); };
        if (k == cs.s_G0)
            G0 = clampf(v, HLShelf::MinGlobalGaindB, HLShelf::MaxGlobalGaindB);
        else if (k == cs.s_Gl)
            Gl = clampf(v, gMin, gMax);
        else if (k == cs.s_Gm)
            Gm = clampf(v, gMin, gMax);
        else if (k == cs.s_Gh)
            Gh = clampf(v, gMin, gMax);
        else if (k == cs.s_g0)
            G0 = clampf(linear(v), HLShelf::MinGlobalGaindB, HLShelf::MaxGlobalGaindB);
        else if (k == cs.s_gl)
            Gl = clampf(linear(v), gMin, gMax);
        else if (k == cs.s_gm)
            Gm = clampf(linear(v), gMin, gMax);
        else if (k == cs.s_gh)
            Gh = clampf(linear(v), gMin, gMax);
        else if (k == cs.s_fl)
            fl = clampf(v, fMin, fMax);
        else if (k == cs.s_fh)
            fh = clampf(v, fMin, fMax);
        else
            return false;
        return true;
    }
    // Any other shape answers false and leaves every value as it was.
    return false;
}

namespace
{

/// The "source" keywords that address a shelving filter; false for other keywords.
bool sourceShelf(aurn_aurn_t* x, unsigned i, t_symbol* k, long argc, t_atom* argv)
{
    const auto& cs = velommax::CommonSymbols();
    Aurn::LowLevelAurnomator* e = engine(x);
    // n and v skip the target number and the keyword, so they hold only the shelf arguments.
    const long n = argc - 2;
    const t_atom* v = argv + 2;
    if (k != cs.s_direct && k != cs.s_room && k != cs.s_cluster)
        return false;
    // The current parameters are read first, so "source 1 direct fl 200" changes only fl.
    HLShelf::Parameters after;
    if (k == cs.s_direct)
        e->GetDirectParameter(i, after);
    else if (k == cs.s_room)
        e->GetRoomParameter(i, after);
    else
        e->GetClusterParameter(i, after);
    if (!atoms2hlshelf(after.gain, after.low, after.mid, after.high, after.lowFreq, after.highFreq, n, v))
    {
        velommax::post_error_message(self(x), argc, argv, "invalid message : source");
        // An unusable shelf form still answers true: the error is already posted, and the caller
        // must not go on to parse the atoms as a position.
        return true;
    }
    if (k == cs.s_direct)
        e->SetDirectParameter(i, after);
    else if (k == cs.s_room)
        e->SetRoomParameter(i, after);
    else
        e->SetClusterParameter(i, after);
    return true;
}

/// The keyword rows of "source" other than the shelving filters; false to go on to the position
/// form.
bool sourceKeyword(aurn_aurn_t* x, unsigned i, t_symbol* k, long argc, t_atom* argv)
{
    const auto& cs = velommax::CommonSymbols();
    namespace DP = Aurn::DefaultParameters;
    Aurn::LowLevelAurnomator* e = engine(x);
    t_object* o = self(x);
    const long n = argc - 2;
    t_atom* v = argv + 2;
    // Every keyword row requires its own argument signature; a keyword with the wrong argument
    // shape falls through to return false and is then parsed as a position.
    if (k == cs.s_delay && MatchesSignature("n", n, v))
        e->SetDelay(i, ReadFloat(v[0]));
    else if (k == cs.s_mute && MatchesSignature("l", n, v))
    {
        // The mute flag is stored as given and the engine receives its inverse as the enabled
        // state.
        x->sourcemute[i] = ReadSwitch(v[0]);
        e->EnableSource(i, x->sourcemute[i] == 0);
    }
    else if (k == cs.s_air && MatchesSignature("l", n, v))
    {
        x->sourceairabsorption[i] = ReadSwitch(v[0]);
        e->SourceEnableAirAbsorption(i, x->sourceairabsorption[i] != 0);
    }
    else if (k == cs.s_doppler && MatchesSignature("l", n, v))
    {
        x->doppler[i] = ReadSwitch(v[0]);
        e->SourceEnableDoppler(i, x->doppler[i] != 0);
    }
    else if (k == cs.s_reverb && MatchesSignature("l", n, v))
    {
        const t_atom_long r = v[0].a_w.w_long;
        // Room ids are 1-based in the message and in reverbid; the engine receives the 0-based
        // index, e.g. 2 becomes 1.
        if (r < 1 || r > x->numreverbs)
            object_error(o, "invalid reverbid index %ld", static_cast<long>(r));
        else
        {
            x->reverbid[i] = r;
            e->SetSourceRoomId(i, static_cast<unsigned>(r - 1));
        }
    }
    else if (k == cs.s_reverb && MatchesSignature("sn", n, v))
    {
        // The form "reverb gain g" takes g in dB, checked against the +60 dB ceiling before it is
        // sent.
        if (v[0].a_w.w_sym != cs.s_gain)
            velommax::post_error_message(o, argc, argv, "invalid message : source");
        else if (acceptGaindB(o, "reverb gain", ReadFloat(v[1])))
            e->SetReverbSendGain(i, ReadFloat(v[1]));
    }
    else if (k == cs.s_pan_rev && MatchesSignature("n", n, v))
    {
        const float p = clampf(ReadFloat(v[0]), DP::MinPanRev, DP::MaxPanRev);
        atom_setfloat(x->pan_rev + i, p);
        e->SetSourcePanRev(i, p);
    }
    else if (k == cs.s_early && n >= 2)
    {
        if (Is(v[0], cs.s_width) && IsNumber(v[1]))
        {
            const float w = clampf(ReadFloat(v[1]), DP::MinEarlyWidth, DP::MaxEarlyWidth);
            atom_setfloat(x->early_width + i, w);
            e->SetEarlyWidth(i, w);
        }
        else
        {
            HLShelf::Parameters p;
            e->GetEarlyParameter(i, p);
            if (atoms2hlshelf(p.gain, p.low, p.mid, p.high, p.lowFreq, p.highFreq, n, v))
                e->SetEarlyParameter(i, p);
            else
                velommax::post_error_message(o, argc, argv, "invalid message : source");
        }
    }
    else if (k == cs.s_spread && MatchesSignature("n", n, v))
    {
        // Posted as an error, not silently ignored, when the engine has no omni spread.
        if (e->SupportsOmniSpread())
            e->SetOmniSpreadFactor(i, ReadFloat(v[0]));
        else
            velommax::post_error_message(o, argc, argv, "spread message not supported");
    }
    else if (k == cs.s_spreadxyz && MatchesSignature("nnn", n, v))
    {
        // The three axis factors are accepted only while the panning is dbap.
        if (IsPanning(x, cs.s_dbap))
        {
            float xyz[3] = {ReadFloat(v[0]), ReadFloat(v[1]), ReadFloat(v[2])};
            e->SetDirectionalSpreadFactor(i, xyz);
        }
        else
            velommax::post_error_message(o, argc, argv, "source message only supported by dbap");
    }
    else
        return false;
    return true;
}

} // namespace

namespace
{

/// The frame of the three messages: the lock, the "ls" shape, the target number in 1..count and
/// the last guard against exceptions. body(0-based target, keyword) does the rest.
template <typename Body>
void targetMessage(aurn_aurn_t* x, long argc, t_atom* argv, const char* name, long count, Body body)
{
    EntryLock lock(x);
    t_object* o = self(x);
    try
    {
        // The "ls" shape is the target number then a keyword; a missing engine posts the same
        // invalid-message error.
        if (!engine(x) || !MatchesSignature("ls", argc, argv))
        {
            const std::string invalid = std::string("invalid message : ") + name;
            velommax::post_error_message(o, argc, argv, invalid.c_str());
            return;
        }
        const t_atom_long number = argv[0].a_w.w_long;
        // Targets are 1-based: with count 4 only 1..4 pass, and body receives 0..3.
        if (number < 1 || number > count)
        {
            object_error(o, "invalid %s index %ld", name, static_cast<long>(number));
            return;
        }
        body(static_cast<unsigned>(number - 1), argv[1].a_w.w_sym);
    }
    catch (...)
    {
        PostCaughtException(x, false);
    }
}

} // namespace

void aurn_aurn_source(aurn_aurn_t* x, t_symbol*, long argc, t_atom* argv)
{
    targetMessage(x, argc, argv, "source", x->numsources, [&](unsigned i, t_symbol* k) {
        // Shelf keywords are tried before the other keywords; whatever neither claims is read as a
        // position.
        if (sourceShelf(x, i, k, argc, argv) || sourceKeyword(x, i, k, argc, argv))
        {
            notify(x);
            return;
        }
        aurn_aurn_source_position(x, argc, argv);
    });
}

void aurn_aurn_room(aurn_aurn_t* x, t_symbol*, long argc, t_atom* argv)
{
    const auto& cs = velommax::CommonSymbols();
    namespace DP = Aurn::DefaultParameters;
    targetMessage(x, argc, argv, "room", x->numreverbs, [&](unsigned r, t_symbol* k) {
        Aurn::LowLevelAurnomator* e = engine(x);
        t_object* o = self(x);
        const long n = argc - 2;
        t_atom* v = argv + 2;
        // Every list must hold exactly one value per internal channel, e.g. with 8 internals
        // "cluster delays" needs 8 numbers.
        const unsigned internals = e->GetNumInternalChannels();
        velomdsp::Vector<float> values;
        bool done = true;
        if (k == cs.s_cluster && readList(n, v, cs.s_delays, internals, values))
            e->SetClusterDelays(r, values);
        else if (k == cs.s_early && readList(n, v, cs.s_gains, internals, values))
        {
            // Refused gains return after acceptLinearGains has posted why, with no invalid-message
            // error and no notify.
            if (!acceptLinearGains(o, "early gain", values))
                return;
            e->SetEarlyGains(r, values);
        }
        else if (k == cs.s_early && readList(n, v, cs.s_delays, internals, values))
            e->SetEarlyDelays(r, values);
        else if (k == cs.s_air && MatchesSignature("n", n, v))
        {
            x->roomairabsorption[r] = ReadSwitch(v[0]);
            e->SetReverbAirAbsorption(r, x->roomairabsorption[r] != 0);
        }
        else if (k == cs.s_airfreq && MatchesSignature("n", n, v))
        {
            // The roll-off is kept within 20 to 20000 Hz both in the object and in the engine.
            x->roomairrolloff[r] = clampf(ReadFloat(v[0]), 20.0f, 20000.0f);
            e->SetReverbAirAbsorptionRollOff(r, x->roomairrolloff[r]);
        }
        else if (k == cs.s_infinite && MatchesSignature("n", n, v))
        {
            x->infinite[r] = ReadSwitch(v[0]);
            e->SetReverbInfinite(r, x->infinite[r] != 0);
        }
        else if (k == cs.s_active && MatchesSignature("n", n, v))
        {
            x->roomactive[r] = ReadSwitch(v[0]);
            e->EnableReverb(r, x->roomactive[r] != 0);
        }
        else if (k == cs.s_reverb && readList(n, v, cs.s_delays, internals, values))
            e->SetReverbDelays(r, values);
        else if (k == cs.s_reverb && MatchesSignature("sn", n, v))
        {
            t_symbol* p = v[0].a_w.w_sym;
            const float value = ReadFloat(v[1]);
            // Decay times have only a floor, the matching DefaultParameters minimum, and no upper
            // limit.
            if (p == cs.s_tr0)
                e->SetDecayTime(r, std::max(value, DP::MinDecayTime));
            else if (p == cs.s_trl)
                e->SetRelativeDecayLow(r, std::max(value, DP::MinDecayTimeLow));
            else if (p == cs.s_trm)
                e->SetRelativeDecayMedium(r, std::max(value, DP::MinDecayTimeMed));
            else if (p == cs.s_trh)
                e->SetRelativeDecayHigh(r, std::max(value, DP::MinDecayTimeHigh));
            else if (p == cs.s_fl)
            {
                x->reverbfreqlow[r] = clampf(value, 20.0f, 20000.0f);
                e->SetReverbFreqLow(r, x->reverbfreqlow[r]);
            }
            else if (p == cs.s_fh)
            {
                x->reverbfreqhigh[r] = clampf(value, 20.0f, 20000.0f);
                e->SetReverbFreqHigh(r, x->reverbfreqhigh[r]);
            }
            else
                done = false;
        }
        else
            done = false;
        // Set false by an unknown keyword, a wrong shape or an unknown reverb parameter.
        if (!done)
        {
            velommax::post_error_message(o, argc, argv, "invalid message : room");
            return;
        }
        notify(x);
    });
}

void aurn_aurn_channel(aurn_aurn_t* x, t_symbol*, long argc, t_atom* argv)
{
    const auto& cs = velommax::CommonSymbols();
    namespace DP = Aurn::DefaultParameters;
    targetMessage(x, argc, argv, "channel", x->numspeakers, [&](unsigned s, t_symbol* k) {
        Aurn::LowLevelAurnomator* e = engine(x);
        t_object* o = self(x);
        // The delay form is exactly three atoms, and the value is clamped to the time-alignment
        // range.
        if (argc == 3 && k == cs.s_delay && IsNumber(argv[2]))
        {
            x->delays[s] = clampf(ReadFloat(argv[2]), DP::MinSpeakerDelayForTimeAlignment,
                                  DP::MaxSpeakerDelayForTimeAlignment);
            e->SetOutputDelay(s, x->delays[s]);
            notify(x);
            return;
        }
        // The cascade form is five atoms: the channel, the cascade keyword, a 1-based cascade
        // number, a parameter name and its value.
        if (argc == 5 && k == cs.s_cascade && argv[2].a_type == A_LONG && argv[3].a_type == A_SYM)
        {
            const t_atom_long cascade = argv[2].a_w.w_long;
            if (cascade < 1 || cascade > x->numcascades)
            {
                object_error(o, "invalid cascade index %ld", static_cast<long>(cascade));
                return;
            }
            const auto c = static_cast<unsigned>(cascade - 1);
            // Cells are laid out speaker by speaker, numcascades per speaker, e.g. with 2 cascades
            // speaker index 1 and cascade 2 give 1·2 + 1 = 3.
            const long cell = static_cast<long>(s) * x->numcascades + static_cast<long>(c);
            t_symbol* p = argv[3].a_w.w_sym;
            const t_atom& value = argv[4];
            if (p == cs.s_type && value.a_type == A_SYM)
            {
                x->outputfilterstype[cell] = value.a_w.w_sym;
                // The type name is stored as typed and handed to the engine through GetFilterType;
                // PostUnknownFilterType is then given the same symbol.
                e->SetOutputFilterType(s, c, velomdsp::BiquadCookbook::GetFilterType(value.a_w.w_sym->s_name));
                PostUnknownFilterType(x, "channel cascade type", value.a_w.w_sym);
                notify(x);
                return;
            }
            if (IsNumber(value) && (p == cs.s_freq || p == cs.s_gain || p == cs.s_Q))
            {
                const float f = ReadFloat(value);
                if (p == cs.s_freq)
                {
                    const float hz = clampf(f, 20.0f, 20000.0f);
                    atom_setfloat(x->outputfiltersfreq + cell, hz);
                    e->SetOutputFilterFreq(s, c, hz);
                }
                else if (p == cs.s_gain)
                {
                    // Gain is clamped to ±30 dB and Q to 1..25 before they are stored and sent.
                    const float dB = clampf(f, -30.0f, 30.0f);
                    atom_setfloat(x->outputfiltersgain + cell, dB);
                    e->SetOutputFilterdBGain(s, c, dB);
                }
                else
                {
                    const float q = clampf(f, 1.0f, 25.0f);
                    atom_setfloat(x->outputfiltersQ + cell, q);
                    e->SetOutputFilterQ(s, c, q);
                }
                notify(x);
                return;
            }
        }
        // Reached by any shape, keyword or parameter that none of the rows above accepted.
        velommax::post_error_message(o, argc, argv, "invalid message : channel");
    });
}
