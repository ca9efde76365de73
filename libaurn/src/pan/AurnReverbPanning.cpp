/*
 * Mixes inputs into outputs through one fixed gain matrix that depends only on the counts.
 * ComputeReverbMixingMatrix derives the gains from the channel shuffle permutation. update builds
 * a signal matrix from those gains and records the audible input-output pairs, and ProcessAdding
 * walks only those pairs while Process runs the matrix itself. Source and loudspeaker positions
 * are ignored.
 */
#include "pan/AurnReverbPanning.h"

#include <cmath>

#include "math/VelomDspArray.h"
#include "pan/AurnPanFactory.h"
#include "pan/AurnShuffle.h"

namespace Aurn
{

ReverbPanning::ReverbPanning(unsigned numInputs, unsigned numOutputs) : Pan(numInputs, numOutputs), matrix(nullptr)
{
    update();
}

ReverbPanning::~ReverbPanning()
{
    delete matrix;
}

Pan* ReverbPanning::Create(unsigned numInputs, unsigned numOutputs)
{
    return new ReverbPanning(numInputs, numOutputs);
}

velomdsp::Matrix<float> ReverbPanning::ComputeReverbMixingMatrix(unsigned numInputs, unsigned numOutputs)
{
    velomdsp::Matrix<float> m(numInputs, numOutputs);
    velomdsp::Vector<unsigned int> permutation;
    Shuffle::GetPermutationForChannels(permutation, numOutputs);
    double s = 0.0;
    for (unsigned j = 0; j < numOutputs; ++j)
    {
        double columnSum = 0.0;
        for (unsigned i = 0; i < numInputs; ++i)
        {
            // Input i feeds output j when i % 4 = 3 - permutation[j] % 4, so with exactly 4 inputs
            // every column has one partner at 0.5.
            const bool partner = permutation[j] % 4 == 3 - i % 4;
            m(i, j) = partner ? 0.5f : 0.0f;
            columnSum += m(i, j);
        }
        s += columnSum * columnSum;
    }
    // s is 0 only when no column has a partner, for example with no inputs.
    if (s > 0.0)
    {
        // Scaling makes the root of the summed squared column sums equal numInputs / 2: with 4
        // inputs and 4 outputs, s = 1 and scale = 2, so every partner gain becomes 1.
        const float scale = static_cast<float>(numInputs / 2.0 * std::sqrt(1.0 / s));
        for (unsigned i = 0; i < numInputs; ++i)
            for (unsigned j = 0; j < numOutputs; ++j)
                m(i, j) *= scale;
    }
    else if (numOutputs > 0)
    {
        // No input has an output of its partner group: each goes to one output, in turn.
        for (unsigned i = 0; i < numInputs; ++i)
            m(i, i % numOutputs) = 1.0f;
    }
    return m;
}

void ReverbPanning::update()
{
    // The new matrix is built fully before the old one is replaced, so a throw leaves the matrix
    // and the pair lists as they were.
    auto* fresh = new velomdsp::StaticSignalMatrix(numInputs, numOutputs);
    try
    {
        fresh->SetSamplerate(samplerate);
        fresh->SetMaxBlockSize(maxBlockSize);
        const velomdsp::Matrix<float> gains = ComputeReverbMixingMatrix(numInputs, numOutputs);
        fresh->SetGains(gains);
        buildPairs(gains);
    }
    catch (...)
    {
        delete fresh;
        throw;
    }
    delete matrix;
    matrix = fresh;
}

void ReverbPanning::buildPairs(const velomdsp::Matrix<float>& gains)
{
    // The pairs the matrix itself would not skip (gains above 0.0001 in magnitude).
    constexpr float silent = 0.0001f;
    // The pairs of input i occupy entries rowStarts[i] to rowStarts[i + 1] - 1 of pairOutputs and
    // pairGains; the extra last entry closes the final row.
    velomdsp::Vector<unsigned> starts(numInputs + 1);
    velomdsp::Vector<unsigned> outputs;
    velomdsp::Vector<float> values;
    velomdsp::Vector<unsigned char> used(numOutputs);
    for (unsigned i = 0; i < numInputs; ++i)
    {
        starts[i] = static_cast<unsigned>(outputs.size());
        for (unsigned j = 0; j < numOutputs; ++j)
            if (std::fabs(gains(i, j)) > silent)
            {
                outputs.PushBack(j);
                values.PushBack(gains(i, j));
                used[j] = 1;
            }
    }
    starts[numInputs] = static_cast<unsigned>(outputs.size());
    velomdsp::Vector<unsigned> columns;
    for (unsigned j = 0; j < numOutputs; ++j)
        if (used[j] != 0)
            columns.PushBack(j);
    rowStarts = std::move(starts);
    pairOutputs = std::move(outputs);
    pairGains = std::move(values);
    usedOutputs = std::move(columns);
}

void ReverbPanning::Process(float** out, const float** in, unsigned long n)
{
    matrix->Process(out, in, n);
}

void ReverbPanning::ProcessAdding(float** out, const float** in, unsigned long n)
{
    // The matrix's own sums, over its audible pairs only.
    if (n == 0)
        return;
    for (unsigned i = 0; i < numInputs; ++i)
    {
        // Inactive inputs and unconnected outputs are skipped, and n = 0 has already returned.
        if (!matrix->IsInletActive(i))
            continue;
        for (unsigned k = rowStarts[i]; k < rowStarts[i + 1]; ++k)
        {
            const unsigned j = pairOutputs[k];
            if (matrix->IsOutletConnected(j))
                velomdsp::Array::MulAdd(out[j], in[i], pairGains[k], n);
        }
    }
}

bool ReverbPanning::MarkActiveOutputs(unsigned char* flags)
{
    // Only outputs with at least one audible pair are flagged; the other flags stay as the caller
    // set them.
    for (unsigned j : usedOutputs)
        flags[j] = 1;
    return true;
}

void ReverbPanning::ProcessAddingToOutputs(float** out, const float** in, unsigned long n, const unsigned*, unsigned)
{
    // The given output list is not consulted, so this adds the same sums as ProcessAdding.
    ProcessAdding(out, in, n);
}

void ReverbPanning::SetSamplerate(float rate)
{
    // The base settings are kept too, because update reads samplerate and maxBlockSize when it
    // builds a matrix.
    Pan::SetSamplerate(rate);
    matrix->SetSamplerate(rate);
}

void ReverbPanning::SetMaxBlockSize(unsigned int blockSize)
{
    Pan::SetMaxBlockSize(blockSize);
    matrix->SetMaxBlockSize(blockSize);
}

void ReverbPanning::Clear()
{
    matrix->Clear();
}

// Positions never enter the matrix, so these setters change nothing.
void ReverbPanning::SetSourcePosition(unsigned, const velomdsp::CartesianVector&, bool, bool) {}
void ReverbPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

bool ReverbPanning::Is2DPanner() const
{
    return false;
}

Pan* PanClasses::CreateReverbPanning(unsigned numInputs, unsigned numOutputs)
{
    return ReverbPanning::Create(numInputs, numOutputs);
}

} // namespace Aurn
