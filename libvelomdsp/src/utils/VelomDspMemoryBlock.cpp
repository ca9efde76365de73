/*
 * Allocates and resizes raw heap arrays for HeapBlock and grows byte blocks for MemoryBlock. Every
 * failure, size overflow included, becomes the toolkit's storage-failure exception naming the
 * caller.
 */
#include "utils/VelomDspMemoryBlock.h"

#include "math/VelomDspBacktrace.h"
#include "math/VelomDspVectorImplementation.h"
#include "text/VelomDspException.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace velomdsp
{
template <typename T>
void HeapBlock<T>::Clear()
{
    Free(pointer);
    pointer = nullptr;
}

template <typename T>
void HeapBlock<T>::Allocate(unsigned long count, bool initialiseToZero)
{
    try
    {
        // The old block is freed first, so after a failed Allocate nothing is held.
        Clear();
        // Keeps count * sizeof(T) from wrapping; a count this large is reported as a memory
        // failure.
        if (count > static_cast<unsigned long>(-1) / sizeof(T))
            throw std::bad_alloc();
        const unsigned long bytes = count * sizeof(T);
        void* fresh = initialiseToZero ? std::calloc(count, sizeof(T)) : Malloc(bytes);
        if (fresh == nullptr && bytes != 0)
            throw std::bad_alloc();
        pointer = static_cast<T*>(fresh);
    }
    catch (...)
    {
        ThrowStorageFailure(Backtrace::GetCallerFunctionName());
    }
}

template <typename T>
void HeapBlock<T>::Realloc(unsigned long count, unsigned long elementSize)
{
    try
    {
        if (elementSize != 0 && count > static_cast<unsigned long>(-1) / elementSize)
            throw std::bad_alloc();
        const unsigned long bytes = count * elementSize;
        void* fresh = pointer == nullptr ? Malloc(bytes) : velomdsp::Realloc(pointer, bytes);
        if (fresh == nullptr && bytes != 0)
            throw std::bad_alloc();
        pointer = static_cast<T*>(fresh);
    }
    catch (...)
    {
        ThrowStorageFailure(Backtrace::GetCallerFunctionName());
    }
}

// The member definitions live in this file, so only HeapBlock<char>, the type MemoryBlock uses, is
// built here.
template class HeapBlock<char>;

void MemoryBlock::SetSize(unsigned long newSize, bool initialiseToZero)
{
    if (newSize == size)
        return;
    if (newSize == 0)
    {
        data.Clear();
        size = 0;
        return;
    }
    // A block that is null, for example after SetSize(0), is allocated afresh rather than
    // reallocated, so calloc can do the zeroing.
    if (data.Get() == nullptr)
        data.Allocate(newSize, initialiseToZero);
    else
    {
        data.Realloc(newSize, 1);
        // The bytes that Realloc adds are not set, so a zeroing growth clears only [size,
        // newSize).
        if (initialiseToZero && newSize > size)
            std::memset(data.Get() + size, 0, newSize - size);
    }
    size = newSize;
}

void MemoryBlock::EnsureSize(unsigned long minimumSize, bool initialiseToZero)
{
    if (size < minimumSize)
        SetSize(minimumSize, initialiseToZero);
}
} // namespace velomdsp
