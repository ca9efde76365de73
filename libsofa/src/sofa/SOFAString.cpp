/*
 * Writes an int as decimal text through a classic-locale stream.
 */
#include "sofa/SOFAString.h"

#include <sstream>

namespace sofa
{

std::string String::Int2String(int value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

} // namespace sofa
