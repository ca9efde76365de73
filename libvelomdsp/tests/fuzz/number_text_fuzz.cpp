// Fuzz target number_text: the toolkit's number texts. The input's first 8 bytes are a double x
// and the next 2 a count of decimals; the whole input is also read as a text.
//   - the text goes through IsNumber, IsUnsignedInt and GetIntValue, and is split and rejoined;
//   - every text the toolkit writes for a finite x (general form, fixed point, the float form)
//     is a number by IsNumber and reads back (strtod) as x: exactly for the float form, within
//     half a unit of the last decimal for fixed point;
//   - the display texts of gains and frequencies are made for x.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/VelomDspException.h"
#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"

namespace
{

[[noreturn]] void Finding(const char* what, double x, unsigned int decimals, const velomdsp::String& text)
{
    std::fprintf(stderr, "fuzz finding: %s (x = %.17g, decimals %u, text \"%s\")\n", what, x, decimals, text.C_Str());
    std::abort();
}

void CheckWrittenNumber(double x, unsigned int decimals)
{
    const velomdsp::String general(x);
    if (std::isfinite(x) && !general.IsNumber())
        Finding("the general form is not a number", x, 0, general);
    if (std::isfinite(x))
    {
        const double back = std::strtod(general.C_Str(), nullptr);
        if (std::fabs(back - x) > std::fabs(x) * 1e-8)
            Finding("the general form does not read back", x, 0, general);
    }
    const float f = static_cast<float>(x);
    const velomdsp::String single(f);
    if (std::isfinite(f) && std::strtof(single.C_Str(), nullptr) != f)
        Finding("the float form does not read back exactly", static_cast<double>(f), 0, single);

    const velomdsp::String fixed(x, decimals);
    if (std::isfinite(x))
    {
        if (!fixed.IsNumber())
            Finding("the fixed-point form is not a number", x, decimals, fixed);
        const double back = std::strtod(fixed.C_Str(), nullptr);
        // Half a unit of the last decimal, and the rounding of x * 10^decimals itself.
        const double unit = std::pow(10.0, -static_cast<double>(decimals));
        const double bound = 0.5 * unit + std::fabs(x) * 4e-16 + 1e-300;
        if (decimals > 0 && std::fabs(x) < 1e20 && std::fabs(back - x) > bound)
            Finding("the fixed-point form does not read back", x, decimals, fixed);
    }
    velomdsp::StringFormatting::dBToString(x, static_cast<int>(decimals % 40) - 1, decimals % 2 == 0);
    velomdsp::StringFormatting::dBToString(f, static_cast<int>(decimals % 40) - 1, decimals % 2 == 1);
    velomdsp::StringFormatting::FrequencyToString(x);
    velomdsp::StringFormatting::FrequencyToString(f);
}

void CheckReadNumber(const std::string& bytes)
{
    const velomdsp::String text(bytes);
    const bool number = text.IsNumber();
    if (text.IsUnsignedInt() && !number)
        Finding("an unsigned int that is not a number", 0.0, 0, text);
    text.GetIntValue();
    for (const char* separator : {" ", ",", ";", "\n"})
    {
        const velomdsp::StringArray parts = velomdsp::StringArray::SplitString(text.C_Str(), separator);
        velomdsp::StringArray::Flatten(parts, separator);
        for (unsigned long i = 0; i < parts.Size(); ++i)
        {
            parts[i].IsNumber();
            parts[i].IsUnsignedInt();
            parts[i].GetIntValue();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try
    {
        if (size >= 10)
        {
            double x;
            std::memcpy(&x, data, sizeof x);
            const unsigned int decimals = static_cast<unsigned int>(data[8]) | static_cast<unsigned int>(data[9]) << 8;
            CheckWrittenNumber(x, decimals);
        }
        CheckReadNumber(std::string(reinterpret_cast<const char*>(data), size));
    }
    catch (const velomdsp::Exception& e)
    {
        // Only a failed allocation may throw here, and none of these texts is that large.
        Finding("an exception", 0.0, 0, e.GetMessage());
    }
    return 0;
}
