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

    /// Every line of object but those of [skipBegin, skipEnd), a part of it that a block never
    /// reads (a base's members for other callers, say).
    template <class T>
    void AddObjectExcept(const T& object, const void* skipBegin, const void* skipEnd)
    {
        const char* begin = reinterpret_cast<const char*>(&object);
        const char* end = begin + sizeof(T);
        const char* from = static_cast<const char*>(skipBegin);
        const char* to = static_cast<const char*>(skipEnd);
        if (from < begin || to > end || to <= from)
        {
            AddObject(object);
            return;
        }
        Add(begin, static_cast<std::size_t>(from - begin));
        Add(to, static_cast<std::size_t>(end - to));
    }
    /// Drops the spare capacity gathering left (control side; the list is final until the next Clear).
    void Compact() { lines.shrink_to_fit(); }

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
