/*
 * Builds the message "<variable> holds no data" and keeps the bare name for GetVariable.
 */
#include "sofa/SOFANoDataException.h"

namespace sofa
{

NoDataException::NoDataException(const std::string& variable_, const std::string& file_, std::uint64_t line_)
    : Exception(variable_ + " holds no data", file_, line_), variable(variable_)
{
}

NoDataException::~NoDataException() = default;

} // namespace sofa
