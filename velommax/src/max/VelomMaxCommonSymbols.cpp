/*
 * Fills one static table with an interned symbol for each name in the shared list, and publishes
 * the table's address. The list is expanded twice, once into texts and once into pointers to
 * members. Index k therefore names the same entry in both arrays. The static asserts tie both
 * lengths to Count.
 */
#include "max/VelomMaxCommonSymbols.h"

namespace velommax
{

namespace
{

t_velommax_common_symbols_table the_velommax_common_symbols_table;

constexpr const char* kNames[] = {
#define VELOMMAX_SYMBOL_TEXT(ident, text) text,
    VELOMMAX_COMMON_SYMBOLS(VELOMMAX_SYMBOL_TEXT)
#undef VELOMMAX_SYMBOL_TEXT
};

constexpr t_symbol* t_velommax_common_symbols_table::*kFields[] = {
#define VELOMMAX_SYMBOL_FIELD(ident, text) &t_velommax_common_symbols_table::s_##ident,
    VELOMMAX_COMMON_SYMBOLS(VELOMMAX_SYMBOL_FIELD)
#undef VELOMMAX_SYMBOL_FIELD
};

static_assert(sizeof(kNames) / sizeof(kNames[0]) == t_velommax_common_symbols_table::Count);
static_assert(sizeof(kFields) / sizeof(kFields[0]) == t_velommax_common_symbols_table::Count);

} // namespace

t_velommax_common_symbols_table* _velommax_common_symbols = nullptr;

// Reads field k through the pointer-to-member array. For example, Entry(1) yields s_add. A k below
// 0 or at Count or above gives null.
t_symbol* t_velommax_common_symbols_table::Entry(long k) const
{
    if (k < 0 || k >= Count)
        return nullptr;
    return this->*kFields[k];
}

const char* t_velommax_common_symbols_table::Name(long k)
{
    return (k < 0 || k >= Count) ? nullptr : kNames[k];
}

t_velommax_common_symbols_table* velommax_common_symbols_gettable()
{
    t_velommax_common_symbols_table& table = the_velommax_common_symbols_table;
    // Each field is set from gensym of its text. Calling this again interns the same texts, so the
    // table keeps the same symbol pointers.
    for (long k = 0; k < t_velommax_common_symbols_table::Count; ++k)
        table.*kFields[k] = gensym(kNames[k]);
    return &table;
}

void InitCommonSymbols()
{
    common_symbols_init();
    _velommax_common_symbols = velommax_common_symbols_gettable();
}

} // namespace velommax
