// The signal side of aurn.aurn_~: DSP method, perform routine, signal attributes, assistance.
#include "aurn_aurn.h"

#include "engine/AurnLowLevelAurnomator.h"
#include "max/VelomMaxAttribute.h"
#include "max/VelomMaxCommonSymbols.h"

#include <atomic>
#include <cstring>

namespace
{

// Null channel pointers are skipped, and nothing is written when frames is zero or negative.
void zeroOutputs(double** outs, long numouts, long frames)
{
    if (!outs || frames <= 0)
        return;
    for (long i = 0; i < numouts; ++i)
        if (outs[i])
            std::memset(outs[i], 0, static_cast<size_t>(frames) * sizeof(double));
}

// The control side writes the flag under EntryLock, while the perform routine reads it without a
// lock. The release stores paired with acquire loads make the engine state written before a
// successful configure visible to perform.
std::atomic_ref<bool> readyFlag(aurn_aurn_t* x)
{
    return std::atomic_ref<bool>(x->ready);
}

} // namespace

// Returns false without touching the flag when there is no engine. Ready is set only after
// Configure returns. An exception clears it, so perform writes silence until a later configuration
// succeeds.
bool aurn_aurn_configure(aurn_aurn_t* x, double samplerate, long vectorsize, bool force, bool asBug)
{
    Aurn::LowLevelAurnomator* e = aurnext::engine(x);
    if (!e)
        return false;
    try
    {
        e->Configure(static_cast<float>(samplerate), static_cast<unsigned>(vectorsize), force);
        readyFlag(x).store(true, std::memory_order_release);
        return true;
    }
    catch (...)
    {
        readyFlag(x).store(false, std::memory_order_release);
        aurnext::PostCaughtException(x, asBug);
        return false;
    }
}

// Runs under the lock. A negative maximum vector size is passed on as 0. The perform routine is
// added even when configuration fails, so the outputs still receive zeros.
void aurn_aurn_dsp(aurn_aurn_t* x, t_object* dsp64, short* count, double samplerate, long maxvectorsize, long)
{
    aurnext::EntryLock lock(x);
    if (Aurn::LowLevelAurnomator* e = aurnext::engine(x))
    {
        // While the last configuration failed, the next one rebuilds everything.
        const bool force = !readyFlag(x).load(std::memory_order_acquire);
        aurn_aurn_configure(x, samplerate, maxvectorsize < 0 ? 0 : maxvectorsize, force, false);
        try
        {
            // count is the host's per-inlet connection status, handed to the engine so it knows
            // which inputs are connected.
            if (count)
                e->SetInletsAndOutletsStatus(count);
        }
        catch (...)
        {
            aurnext::PostCaughtException(x, false);
        }
    }
    object_method(dsp64, velommax::CommonSymbols().s_dsp_add64, x, reinterpret_cast<void*>(aurn_aurn_perform), 0L,
                  nullptr);
}

// Takes no lock. Without an engine, before a successful configuration, or for an empty block it
// zeroes the outputs. An exception from Perform is caught and turns that block into silence.
void aurn_aurn_perform(aurn_aurn_t* x, t_object*, double** ins, long numins, double** outs, long numouts,
                       long sampleframes, long, void*)
{
    (void)numins;
    Aurn::LowLevelAurnomator* e = aurnext::engine(x);
    if (!e || !readyFlag(x).load(std::memory_order_acquire) || sampleframes <= 0)
    {
        zeroOutputs(outs, numouts, sampleframes);
        return;
    }
    try
    {
        e->Perform(outs, const_cast<const double**>(ins), static_cast<unsigned long>(sampleframes), x->header.mute,
                   x->header.bypass, x->header.ob.z_disabled);
    }
    catch (...)
    {
        zeroOutputs(outs, numouts, sampleframes);
    }
}

// A missing argument, a different attribute or a missing engine returns 0 without changing
// anything. The value is clamped to 0..500 seconds, so -3 becomes 0 and 900 becomes 500. It is
// stored in the header before the engine call, so it stays even if the engine throws.
t_max_err set_automute_attr(aurn_aurn_t* x, t_object* attr, long argc, t_atom* argv)
{
    aurnext::EntryLock lock(x);
    if (argc < 1 || !argv || velommax::get_attr_name(attr) != gensym("automute") || !aurnext::engine(x))
        return 0;
    if (!aurnext::IsNumber(argv[0]))
    {
        velommax::post_error_message(aurnext::self(x), argc, argv, "invalid automute parameters");
        return MAX_ERR_GENERIC;
    }
    float seconds = aurnext::ReadFloat(argv[0]);
    seconds = seconds < 0.0f ? 0.0f : (seconds > 500.0f ? 500.0f : seconds);
    x->header.automute = seconds;
    try
    {
        aurnext::engine(x)->SetAutoMuteThreshold(seconds);
    }
    catch (...)
    {
        aurnext::PostCaughtException(x, false);
        return MAX_ERR_GENERIC;
    }
    return 0;
}

// While DSP is on, only the value already set is accepted. With DSP off, the engine is rebuilt at
// the current sample rate and block size, and the header changes only if that succeeds. A failure
// clears ready and is posted through object_bug.
t_max_err set_downsampling2x_attr(aurn_aurn_t* x, t_object* attr, long argc, t_atom* argv)
{
    aurnext::EntryLock lock(x);
    if (argc < 1 || !argv || velommax::get_attr_name(attr) != gensym("downsampling2x"))
        return 0;
    if (!aurnext::IsNumber(argv[0]))
    {
        velommax::post_error_message(aurnext::self(x), argc, argv, "invalid downsampling2x parameters");
        return MAX_ERR_GENERIC;
    }
    const t_atom_long on = aurnext::ReadSwitch(argv[0]);
    if (sys_getdspstate())
    {
        if (on != x->header.downsampling2x)
        {
            object_error(aurnext::self(x), "please swith dsp off to change the downsampling2x attribute");
            return MAX_ERR_GENERIC;
        }
        return 0;
    }
    Aurn::LowLevelAurnomator* e = aurnext::engine(x);
    if (!e)
        return 0;
    const long vs = sys_getblksize();
    try
    {
        e->UseDownSampling(on != 0, static_cast<float>(sys_getsr()), static_cast<unsigned>(vs < 0 ? 0 : vs));
        x->header.downsampling2x = on;
        readyFlag(x).store(true, std::memory_order_release);
    }
    catch (...)
    {
        readyFlag(x).store(false, std::memory_order_release);
        aurnext::PostCaughtException(x, true);
        return MAX_ERR_GENERIC;
    }
    return 0;
}

// Copies the engine's description of the hovered inlet or outlet into the host's text buffer,
// truncated by snprintf at 512 bytes.
void aurn_aurn_assist(aurn_aurn_t* x, void*, long io, long index, char* text)
{
    aurnext::EntryLock lock(x);
    Aurn::LowLevelAurnomator* e = aurnext::engine(x);
    if (!e || !text)
        return;
    try
    {
        if (io == ASSIST_INLET)
            snprintf(text, 512, "%s", e->GetInputDescription(static_cast<int>(index)).C_Str());
        else if (io == ASSIST_OUTLET)
            snprintf(text, 512, "%s", e->GetOutputDescription(static_cast<int>(index)).C_Str());
    }
    catch (...)
    {
        aurnext::PostCaughtException(x, false);
    }
}

// Asks the engine for its DSP status and posts each line as its own console message.
void post_dsp_inlets_outlets_status(aurn_aurn_t* x)
{
    aurnext::EntryLock lock(x);
    Aurn::LowLevelAurnomator* e = aurnext::engine(x);
    if (!e)
        return;
    try
    {
        velomdsp::StringArray lines;
        e->PrintDspStatus(lines);
        for (unsigned long i = 0; i < lines.Size(); ++i)
            object_post(aurnext::self(x), "%s", lines[i].C_Str());
    }
    catch (...)
    {
        aurnext::PostCaughtException(x, false);
    }
}
