#pragma once

#include "sdif/Sdif.h"

namespace Aurn
{

/// Owns an open SDIF file handle until it goes out of scope, on every path out of a reader.
class SdifFileGuard
{
public:
    explicit SdifFileGuard(SdifFileT* file_) : file(file_) {}
    SdifFileGuard(const SdifFileGuard&) = delete;
    SdifFileGuard& operator=(const SdifFileGuard&) = delete;
    ~SdifFileGuard()
    {
        if (file != nullptr)
            SdifFClose(file);
    }

    SdifFileT* Get() const { return file; }
    /// Hands the handle to the caller, who closes it.
    SdifFileT* Release()
    {
        SdifFileT* released = file;
        file = nullptr;
        return released;
    }

private:
    SdifFileT* file;
};

} // namespace Aurn
