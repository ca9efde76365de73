/*
 * Turns whatever exception is being handled into an Exception, and keeps the flag list's size
 * changes on ResizeVector.
 */
#include "math/VelomDspVectorImplementation.h"

#include <new>
#include <stdexcept>

#include "math/VelomDspVector.h"

namespace velomdsp
{

void ThrowStorageFailure(const String& caller)
{
    try
    {
        // The bare throw rethrows the active exception so the handlers below can sort it by type;
        // without an active exception it calls std::terminate.
        throw;
    }
    catch (const Exception&)
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        throw Exception(String("out of memory occured in ") + caller, "", 0, false, false);
    }
    catch (const std::exception& e)
    {
        throw Exception(String("exception ") + e.what() + " occured in " + caller, "", 0, false, false);
    }
    catch (...)
    {
        throw Exception(String("unknown exception occured in ") + caller, "", 0, false, false);
    }
}

VectorBoolean::VectorBoolean() = default;

VectorBoolean::VectorBoolean(unsigned long count)
{
    ResizeVector(flags, count);
}

VectorBoolean::~VectorBoolean() = default;

void VectorBoolean::Resize(unsigned long count)
{
    ResizeVector(flags, count);
}

void VectorBoolean::Fill(bool value)
{
    // Flags are stored as short 0 or 1, the same encoding Set writes.
    const short flag = value ? 1 : 0;
    for (short& f : flags)
        f = flag;
}

} // namespace velomdsp
