#pragma once

#include <mutex>

namespace sofa
{

/// The process-wide lock around every use of netCDF (which is not thread-safe, and whose C++
/// layer keeps a global file id). Recursive, so that a caller may hold it across a whole load
/// while the interface takes it again inside. Control threads only: an audio routine never
/// calls this interface nor waits on this lock.
class NetCDFLock
{
public:
    NetCDFLock();
    ~NetCDFLock();
    NetCDFLock(const NetCDFLock&) = delete;
    NetCDFLock& operator=(const NetCDFLock&) = delete;

    static std::recursive_mutex& GetMutex();
};

} // namespace sofa
