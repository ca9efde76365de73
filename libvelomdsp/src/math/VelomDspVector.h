#pragma once

#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "math/VelomDspVectorImplementation.h"

namespace velomdsp
{

/// The toolkit's list: a standard vector with a virtual destructor, so it passes wherever a
/// std::vector<T>& is taken. Every change of size other than PushBack goes through ResizeVector.
/// The destructor frees the storage only: a list of pointers never deletes what they point to
/// (owners call ResizeAndDelete(0) first).
template <typename T>
class Vector : public std::vector<T>
{
public:
    Vector() = default;

    explicit Vector(unsigned long count) { ResizeVector(*this, count); }

    [[gnu::noinline]] Vector(const Vector& other) : std::vector<T>()
    {
        ResizeVector(*this, other.size());
        copyElements(other.data(), other.size());
    }

    Vector(Vector&& other) noexcept = default;

    Vector& operator=(const Vector& other)
    {
        if (this != &other)
            assign(other);
        return *this;
    }

    Vector& operator=(Vector&& other) noexcept = default;

    virtual ~Vector() {}

    unsigned long Size() const { return this->size(); }
    T* Data() { return this->data(); }
    const T* Data() const { return this->data(); }

    /// Appends a copy of value (amortised constant time).
    void PushBack(const T& value);

    /// Makes the list a copy of count elements read from source; reads nothing when count is 0.
    [[gnu::noinline]] void CopyFrom(const T* source, unsigned long count)
    {
        if (count != this->size())
            ResizeVector(*this, count);
        if (count != 0)
            copyElements(source, count);
    }

    /// For lists of owned pointers: deletes the objects at index count and above, then resizes;
    /// new entries are null.
    [[gnu::noinline]] void ResizeAndDelete(unsigned long count)
    {
        static_assert(std::is_pointer_v<T>, "ResizeAndDelete is for lists of owned pointers");
        for (unsigned long i = count; i < this->size(); ++i)
        {
            delete (*this)[i];
            (*this)[i] = nullptr;
        }
        ResizeVector(*this, count);
    }

private:
    [[gnu::noinline]] void assign(const Vector& other)
    {
        ResizeVector(*this, other.size());
        copyElements(other.data(), other.size());
    }

    void copyElements(const T* source, unsigned long count)
    {
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (count != 0)
                std::memcpy(static_cast<void*>(this->data()), source, count * sizeof(T));
        }
        else
        {
            try
            {
                for (unsigned long i = 0; i < count; ++i)
                    (*this)[i] = source[i];
            }
            catch (...)
            {
                ThrowStorageFailure(Backtrace::GetCallerFunctionName());
            }
        }
    }
};

template <typename T>
void Vector<T>::PushBack(const T& value)
{
    try
    {
        this->push_back(value);
    }
    catch (const Exception&)
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        throw Exception("out of memory occured", "VelomDspVectorImplementation", 963, true, false);
    }
    catch (const std::exception& e)
    {
        throw Exception(String("exception ") + e.what() + " occured", "VelomDspVectorImplementation", 969, true,
                        false);
    }
    catch (...)
    {
        throw UnknownException("VelomDspVectorImplementation", 973, true, false);
    }
}

/// A list of flags, one 16-bit element per flag (0 or 1).
class VectorBoolean
{
public:
    VectorBoolean();
    /// count false flags
    explicit VectorBoolean(unsigned long count);
    ~VectorBoolean();

    /// New flags are false; surviving flags keep their values.
    void Resize(unsigned long count);
    void Fill(bool value);

    unsigned long Size() const { return flags.size(); }
    bool operator[](unsigned long i) const { return flags[i] != 0; }
    void Set(unsigned long i, bool value) { flags[i] = value ? 1 : 0; }
    const Vector<short>& GetFlags() const { return flags; }

private:
    Vector<short> flags;
};

} // namespace velomdsp
