/*
 * Each instance holds the single static recursive mutex from construction to destruction.
 */
#include "sofa/SOFANetCDFLock.h"

namespace sofa
{

std::recursive_mutex& NetCDFLock::GetMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

NetCDFLock::NetCDFLock()
{
    GetMutex().lock();
}

NetCDFLock::~NetCDFLock()
{
    GetMutex().unlock();
}

} // namespace sofa
