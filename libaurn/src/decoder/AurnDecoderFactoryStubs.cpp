// Creators of the decoder classes that this library does not provide yet: each serves a
// pass-through NullDecoder with the asked counts. A class that arrives replaces its entry here by
// its own creator next to the class.
#include "decoder/AurnDecoder.h"

namespace Aurn::DecoderClasses
{

namespace
{
[[maybe_unused]] Decoder* passThrough(unsigned numInputs, unsigned numOutputs)
{
    return new NullDecoder(numInputs, numOutputs);
}
} // namespace

} // namespace Aurn::DecoderClasses
