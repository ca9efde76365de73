#pragma once

#include <locale.h>

namespace velomdsp
{

/// The "C" locale object under which every number text and every character class of the toolkit
/// is made, whatever the process locale is. Made once, never freed; the toolkit never changes the
/// process locale.
locale_t GetCLocale();

/// Makes the "C" locale the calling thread's locale for the life of the object.
class ScopedCLocale
{
public:
    ScopedCLocale() : previous(uselocale(GetCLocale())) {}
    ~ScopedCLocale() { uselocale(previous); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous;
};

} // namespace velomdsp
