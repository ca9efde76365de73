#pragma once

#include "text/VelomDspString.h"

namespace velommax
{

// Texts the host parses into the "minvalue", "maxvalue" and "default" attribute attributes.
// Numbers use the default stream form (C locale, 6 significant digits, no trailing zeros).

/// One value in the default stream form.
template <typename T> velomdsp::String float2string(T value);
/// A long in decimal.
velomdsp::String long2string(long value);
/// n times the value in decimal, each followed by one blank.
velomdsp::String longarray2str(long value, unsigned int n);
/// n times the value in the default stream form, each followed by one blank.
velomdsp::String floatarray2str(float value, unsigned int n);
/// n times the text, each followed by one blank.
velomdsp::String symarray2str(const velomdsp::String& text, unsigned int n);

} // namespace velommax
