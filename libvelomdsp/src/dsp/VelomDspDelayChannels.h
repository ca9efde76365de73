#pragma once

#include <cstring>
#include <new>

#include "dsp/VelomDspSignalProcessing.h"
#include "math/VelomDspVector.h"
#include "text/VelomDspException.h"

namespace velomdsp::delaychannels
{

/// Fills list[first .. count) with make(), or leaves it at first entries: a failure deletes
/// what was made and passes on as Exception ("out of memory occured in " + caller).
template <typename T, typename Make>
void BuildOwned(Vector<T*>& list, unsigned long first, unsigned long count, const char* caller, Make make)
{
    try
    {
        for (unsigned long i = first; i < count; ++i)
            list[i] = make();
    }
    catch (const Exception&)
    {
        list.ResizeAndDelete(first);
        throw;
    }
    catch (const std::bad_alloc&)
    {
        list.ResizeAndDelete(first);
        throw Exception(String("out of memory occured in ") + caller, "", 0, false, false);
    }
}

/// One line per channel of a multichannel block: a connected channel runs its line's
/// one-channel Process; an unconnected one gets zeros and leaves its line alone; a channel that
/// comes back empties its line first (clear(line)), so old audio is not played again.
template <typename Line, typename ClearLine>
void ProcessChannels(const SignalProcessing& block, Vector<Line*>& lines, Vector<unsigned char>& wasConnected,
                     float** out, const float** in, unsigned long n, ClearLine clear) noexcept
{
    for (unsigned int i = 0; i < lines.size(); ++i)
    {
        if (!block.IsChannelConnected(i))
        {
            if (n != 0)
                std::memset(out[i], 0, n * sizeof(float));
            wasConnected[i] = 0;
            continue;
        }
        if (!wasConnected[i])
        {
            clear(*lines[i]);
            wasConnected[i] = 1;
        }
        lines[i]->Process(out[i], in[i], n);
    }
}

} // namespace velomdsp::delaychannels
