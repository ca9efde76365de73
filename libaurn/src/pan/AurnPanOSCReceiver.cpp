/*
 * Turns OSC messages into calls on one panner. ProcessMessage reads the first address part and
 * hands the message to a handler for sources, loudspeakers or file loading, or passes it whole to
 * the panner's dsp handling. Each handler checks the address depth and the argument shape before
 * it calls a panner setter, so a refused message leaves the panner unchanged. Every refusal goes
 * through refuse, which throws and never returns.
 */
#include "pan/AurnPanOSCReceiver.h"

#include <cmath>
#include <cstdlib>

#include "files/VelomDspFile.h"
#include "geometry/VelomDspCoordinatesConverter.h"
#include "pan/AurnPan.h"
#include "text/VelomDspException.h"

namespace Aurn
{

namespace
{
const char* const UnitName = "AurnPanOSCReceiver";

// The exception text is the prefix followed by the message's own text, tagged with this unit's
// name and the caller's line.
[[noreturn]] void refuse(const char* prefix, const velomdsp::OSCReceivedMessage& message, int line)
{
    throw velomdsp::Exception(velomdsp::String(prefix) + message.StringRepresentation(), UnitName, line, true,
                              false);
}
} // namespace

PanOSCReceiver::PanOSCReceiver(Pan& panner) : panner(&panner) {}

// The receiver never owns the panner, so clearing the pointer releases nothing.
PanOSCReceiver::~PanOSCReceiver()
{
    panner = nullptr;
}

bool PanOSCReceiver::ProcessMessage(const velomdsp::OSCReceivedMessage& message)
{
    const velomdsp::String head = message.GetPatternSelector(0);
    if (head == "source")
        return processSource(message);
    if (head == "speakers")
        return processSpeakers(message);
    if (head == "load")
        return processLoad(message);
    if (head == "dsp")
        return panner->ProcessDspMessage(message);
    // No return follows because refuse is noreturn; an unknown head such as "/volume" ends here.
    refuse("invalid message : ", message, __LINE__);
}

bool PanOSCReceiver::processSource(const velomdsp::OSCReceivedMessage& message)
{
    const velomdsp::String indexText = message.GetPatternSelector(1);
    if (message.GetNumHierarchyInAddressPattern() < 2 || !indexText.IsUnsignedInt())
        refuse("invalid message : ", message, __LINE__);
    const double oneBased = std::strtod(indexText.C_Str(), nullptr);
    // Indices count from 1: with 8 inputs, "/source/1/..." to "/source/8/..." pass and become
    // indices 0 to 7, while 0 or 9 throw.
    if (oneBased < 1.0 || oneBased > static_cast<double>(panner->GetNumInputs()))
        throw velomdsp::Exception(velomdsp::String("invalid /source index : ") +
                                      static_cast<unsigned long>(oneBased),
                                  UnitName, __LINE__, true, false);
    const unsigned index = static_cast<unsigned>(oneBased) - 1u;
    if (message.GetNumHierarchyInAddressPattern() < 3)
        refuse("invalid /source message : ", message, __LINE__);

    const velomdsp::String formatName = message.GetPatternSelector(2);
    if (velomdsp::CoordinatesConverter::IsValidCoordinatesFormat(formatName))
    {
        velomdsp::Vector<float> values;
        if (message.GetNumArguments() == 0 || !message.AllArgumentsAreNumber() || !message.GetArguments(values))
            refuse("invalid /source message : ", message, __LINE__);
        // Starting from the current position lets a format with fewer values change only the
        // coordinates it names.
        velomdsp::CartesianVector position = panner->GetSourcePositions()[index];
        if (!velomdsp::CoordinatesConverter::Float2Coordinates(
                position, velomdsp::CoordinatesConverter::GetCoordinatesFormat(formatName), values))
            refuse("invalid /source message : ", message, __LINE__);
        panner->SetSourcePosition(index, position, false, false);
        return true;
    }
    // Any other third part must be exactly "spread", with a single numeric argument.
    if (!message.PatternMatches("/source/*/spread") || !message.CheckArgumentsFormat("n", true))
        refuse("invalid /source message : ", message, __LINE__);
    float spread = static_cast<float>(message.GetArgumentAsNumber(0));
    // NaN and negative values become 0 and values above 100 become 100, so -3 gives 0 and 250
    // gives 100.
    if (std::isnan(spread) || spread < 0.0f)
        spread = 0.0f;
    else if (spread > 100.0f)
        spread = 100.0f;
    panner->SetOmniSpreadFactor(index, spread);
    return true;
}

bool PanOSCReceiver::processSpeakers(const velomdsp::OSCReceivedMessage& message)
{
    const velomdsp::String formatName = message.GetPatternSelector(1);
    if (message.GetNumHierarchyInAddressPattern() < 2 ||
        !velomdsp::CoordinatesConverter::IsValidCoordinatesFormat(formatName))
        refuse("invalid /speakers message : ", message, __LINE__);
    velomdsp::Vector<float> values;
    if (message.GetNumArguments() == 0 || !message.AllArgumentsAreNumber() || !message.GetArguments(values))
        refuse("invalid /speakers message : ", message, __LINE__);
    // The layout starts empty, so it holds only the points that the arguments spell out.
    velomdsp::CartesianArray layout;
    if (!velomdsp::CoordinatesConverter::Float2Coordinates(
            layout, velomdsp::CoordinatesConverter::GetCoordinatesFormat(formatName), values))
        refuse("invalid /speakers message : ", message, __LINE__);
    panner->SetLoudspeakerPositions(layout);
    return true;
}

bool PanOSCReceiver::processLoad(const velomdsp::OSCReceivedMessage& message)
{
    // Only the bare "/load" address with exactly one string or char argument is accepted.
    if (message.GetNumHierarchyInAddressPattern() != 1 || message.GetNumArguments() != 1 ||
        !message.ArgumentIsStringOrChar(0))
        refuse("invalid /load message : ", message, __LINE__);
    const velomdsp::File file(message.GetArgumentAsString(0));
    // A set the panner refuses (or a panner that loads no sets) is reported, in the external's
    // own words, rather than taken as success.
    if (!panner->LoadHrtfFromFile(file))
        throw velomdsp::Exception(velomdsp::String("Error loading file : ") + file.GetFullPathName(), UnitName,
                                  __LINE__, true, false);
    return true;
}

} // namespace Aurn
