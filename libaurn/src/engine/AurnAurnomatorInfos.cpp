/*
 * Builds RoomIRParameters, whose default constructor takes every value from DefaultParameters, and
 * prints the three info records. Each record's stream Print writes labelled lines ending in a
 * newline. Each StringArray Print renders that same text to a string stream and splits it on
 * newlines, so both forms always carry the same content.
 */
#include "engine/AurnAurnomatorInfos.h"

#include <sstream>

#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

RoomIRParameters::RoomIRParameters()
    : RoomIRParameters(DefaultParameters::DefaultEarlyStart, DefaultParameters::DefaultEarlyEnd,
                       DefaultParameters::DefaultEarlyDistr, DefaultParameters::DefaultEarlyShape,
                       DefaultParameters::DefaultClusterStart, DefaultParameters::DefaultClusterEnd,
                       DefaultParameters::DefaultClusterDistr, DefaultParameters::DefaultReverbStart,
                       DefaultParameters::DefaultReverbModalDensity)
{
}

RoomIRParameters::RoomIRParameters(float earlyStart, float earlyEnd, float earlyDistribution, float earlyShape,
                                   float clusterStart, float clusterEnd, float clusterDistribution,
                                   float reverbStart, float reverbModalDensity)
    : earlyStart(earlyStart), earlyEnd(earlyEnd), earlyDistribution(earlyDistribution), earlyShape(earlyShape),
      clusterStart(clusterStart), clusterEnd(clusterEnd), clusterDistribution(clusterDistribution),
      reverbStart(reverbStart), reverbModalDensity(reverbModalDensity)
{
}

namespace AurnomatorInfos
{

namespace
{

// The lines array is cleared first, so entries from an earlier record never remain.
template <typename Record> void printToLines(const Record& record, velomdsp::StringArray& lines)
{
    lines.Clear();
    std::ostringstream stream;
    record.Print(stream);
    velomdsp::StringArray::SplitString(lines, stream.str().c_str(), "\n");
}

// Writes the label followed by each delay formatted with velomdsp::String(d, 2u) and a single
// space, all on one line. An empty list gives just the label and the newline.
void printDelays(std::ostream& stream, const char* label, const velomdsp::Vector<float>& delays)
{
    stream << label;
    for (float d : delays)
        stream << velomdsp::String(d, 2u) << " ";
    stream << "\n";
}

} // namespace

// Counts of processed items are printed next to their totals as "processed / total".
void GeneralInfo::Print(std::ostream& stream) const
{
    stream << "sources processed : " << numProcessedSources << " / " << numSources << " (" << sourceMode << ")\n";
    stream << "reverbs processed : " << numProcessedReverbs << " / " << numReverbs << "\n";
    stream << "speakers : " << numSpeakers << "\n";
    stream << "internals channels : " << numInternals << "\n";
    stream << "panning type : " << panType << "\n";
    stream << "panning channels : " << numPanChannels << "\n";
    stream << "eq cascades processed : " << numProcessedCascades << " / " << numCascades << "\n";
    stream << "decoder type : " << decoderType << "\n";
}

void GeneralInfo::Print(velomdsp::StringArray& lines) const { printToLines(*this, lines); }

// Each set of shelf parameters is joined with a single blank, and the reverb gain goes through
// dBToString with 2 and true.
void SourceInfo::Print(std::ostream& stream) const
{
    const velomdsp::String blank(" ");
    stream << "direct params : " << directParameters.ConvertToString(blank) << "\n";
    stream << "room params : " << roomParameters.ConvertToString(blank) << "\n";
    stream << "early params : " << earlyParameters.ConvertToString(blank) << "\n";
    stream << "cluster params : " << clusterParameters.ConvertToString(blank) << "\n";
    stream << "reverb gain : " << velomdsp::StringFormatting::dBToString(reverbGain, 2, true) << "\n";
}

void SourceInfo::Print(velomdsp::StringArray& lines) const { printToLines(*this, lines); }

// All three delay lists always end up the same length n.
void RoomInfo::Resize(unsigned int n)
{
    velomdsp::ResizeVector(earlyDelays, n);
    velomdsp::ResizeVector(clusterDelays, n);
    velomdsp::ResizeVector(reverbDelays, n);
}

// The three decay values come first, then one line per delay list in early, cluster and reverb
// order.
void RoomInfo::Print(std::ostream& stream) const
{
    stream << "tr0 = " << velomdsp::String(decayTime, 2u) << "\n";
    stream << "trl = " << velomdsp::String(relativeDecayLow, 2u) << "\n";
    stream << "trh = " << velomdsp::String(relativeDecayHigh, 2u) << "\n";
    printDelays(stream, "early delays = ", earlyDelays);
    printDelays(stream, "cluster delays = ", clusterDelays);
    printDelays(stream, "reverb delays = ", reverbDelays);
}

void RoomInfo::Print(velomdsp::StringArray& lines) const { printToLines(*this, lines); }

} // namespace AurnomatorInfos

} // namespace Aurn
