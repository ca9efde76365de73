/*
 * Shortens a positive delay, one float step at a time, until its round trip to samples stays
 * within maxMs.
 */
#include "room/AurnBlockChunks.h"

#include <cmath>

namespace Aurn
{

float ClampDelayToLine(float ms, float maxMs, float samplerate)
{
    if (!(ms > 0.0f))
        return ms;
    if (ms > maxMs)
        ms = maxMs;
    if (samplerate > 0.0f)
        while (ms > 0.0f && (ms * 0.001f * samplerate) * 1000.0f / samplerate > maxMs)
            ms = std::nextafter(ms, 0.0f);
    return ms;
}

} // namespace Aurn
