#pragma once

#include <cstddef>
#include <vector>

#include "math/VelomDspVector.h"

namespace velomdsp
{

/// The cache lines an object reads in its next block, gathered on the control side whenever it
/// is configured, so that a loop over many such objects can ask for the next ones' memory while
/// it works on the present one. Every line then comes from memory alongside the others instead
/// of one after the other as the code follows its pointers from object to object.
///
/// The addresses are hints only: a prefetch never faults, so a line that has moved since the
/// list was gathered costs nothing but its own miss. Gather (Clear, Add) only while no thread
/// prefetches from the list; Prefetch and PrefetchList only read it and never allocate.
class CacheLines
{
public:
    static constexpr std::size_t LineSize = 64;

    void Clear() { lines.clear(); }
    /// Every line of [p, p + bytes); nothing for a null p or no bytes.
    void Add(const void* p, std::size_t bytes);
    template <class T>
    void AddObject(const T& object)
    {
        Add(&object, sizeof(T));
    }
    template <class T>
    void AddVector(const std::vector<T>& v)
    {
        Add(v.data(), v.size() * sizeof(T));
    }
    /// Every line of other's list.
    void Add(const CacheLines& other);

    /// Asks for every listed line.
    void Prefetch() const noexcept;
    /// Asks for the list itself, a step ahead of Prefetch.
    void PrefetchList() const noexcept;

    std::size_t GetNumLines() const { return lines.size(); }
    const char* GetLine(std::size_t i) const { return lines[i]; }

private:
    Vector<const char*> lines;
};

} // namespace velomdsp
