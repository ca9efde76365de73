#include "text/VelomDspCLocale.h"

namespace velomdsp
{

locale_t GetCLocale()
{
    // uselocale((locale_t)0) only queries, so a failed newlocale leaves the thread's locale alone.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return cLocale;
}

} // namespace velomdsp
