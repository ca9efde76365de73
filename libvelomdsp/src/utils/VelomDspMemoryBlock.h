#pragma once

namespace velomdsp
{
// One heap array of T, null when nothing is held, released through velomdsp::Free.
// Allocation failures throw velomdsp::Exception naming the function that called Allocate or
// Realloc ("out of memory occured in ..."); after a failed Realloc the old block is still held.
template <typename T>
class HeapBlock
{
public:
    HeapBlock() = default;
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    ~HeapBlock() { Clear(); }

    // Frees what is held, then takes count elements (zero-filled when asked).
    [[gnu::noinline]] void Allocate(unsigned long count, bool initialiseToZero);
    // Resizes to count * elementSize bytes keeping the content up to the smaller size.
    [[gnu::noinline]] void Realloc(unsigned long count, unsigned long elementSize);
    void Clear();

    T* Get() const { return pointer; }
    operator T*() const { return pointer; }

private:
    T* pointer = nullptr;
};

// A growable raw byte block; users read data and size directly.
class MemoryBlock
{
public:
    MemoryBlock() = default;
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;
    ~MemoryBlock() = default;

    // Resizes the block keeping its content up to the smaller size; with initialiseToZero the
    // bytes a growth adds are 0. A failed resize throws and keeps the old block and size.
    [[gnu::noinline]] void SetSize(unsigned long newSize, bool initialiseToZero);
    // Grows the block to at least minimumSize bytes; never shrinks.
    void EnsureSize(unsigned long minimumSize, bool initialiseToZero);

    HeapBlock<char> data;
    unsigned long long size = 0;
};
} // namespace velomdsp
