/*
 * Turns numbers and repeated values into the text forms used for attribute attributes. Every form
 * goes through an ostringstream fixed to the classic C locale, so the decimal separator stays '.'
 * whatever locale the process runs in. The array forms repeat one value n times through one shared
 * helper.
 */
#include "max/VelomMaxTextForms.h"

#include <locale>
#include <sstream>

namespace velommax
{

namespace
{

// A fresh stream with the default settings whatever the process locale is.
class DefaultStream
{
public:
    DefaultStream() { stream.imbue(std::locale::classic()); }
    template <typename T> DefaultStream& operator<<(const T& value)
    {
        stream << value;
        return *this;
    }
    velomdsp::String Text() const { return velomdsp::String(stream.str()); }

private:
    std::ostringstream stream;
};

template <typename T> velomdsp::String repeated(const T& value, unsigned int n)
{
    DefaultStream s;
    for (unsigned int i = 0; i < n; ++i)
        s << value << ' ';
    return s.Text();
}

} // namespace

template <typename T> velomdsp::String float2string(T value)
{
    DefaultStream s;
    s << value;
    return s.Text();
}

// The template is defined only in this file, so only these four argument types can be linked from
// other files.
template velomdsp::String float2string<long>(long);
template velomdsp::String float2string<float>(float);
template velomdsp::String float2string<unsigned int>(unsigned int);
template velomdsp::String float2string<int>(int);

velomdsp::String long2string(long value)
{
    return float2string<long>(value);
}

velomdsp::String longarray2str(long value, unsigned int n)
{
    return repeated(value, n);
}

velomdsp::String floatarray2str(float value, unsigned int n)
{
    return repeated(value, n);
}

velomdsp::String symarray2str(const velomdsp::String& text, unsigned int n)
{
    return repeated(text, n);
}

} // namespace velommax
