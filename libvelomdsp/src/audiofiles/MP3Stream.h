#pragma once

#include "audiofiles/MP3BitReader.h"
#include "audiofiles/MP3Frame.h"
#include "audiofiles/MP3Layer3SideInfo.h"
#include "audiofiles/MP3VBRTagData.h"
#include "files/VelomDspFileReader.h"

#include <vector>

namespace MP3Decoder
{
// An MPEG audio bit stream (MPEG-1, MPEG-2, MPEG-2.5, layers I to III) over a file: finds the frame
// headers, steps through each frame (header, side information, data, rest of the frame), keeps the
// frame bytes in two buffers that serve the layer III bit reservoir, recognises a Xing/Info tag in
// the first frame and records a seek table (the file position of every fourth audio frame).
// Samples are floats at full scale 1.0. One thread at a time.
class MP3Stream
{
public:
    static constexpr int bufferSize = 3904;
    static constexpr int dataOffset = 512;

    // Reads through its own copy of reader (same open file, own position).
    explicit MP3Stream(velomdsp::FileReader& reader);
    MP3Stream(const MP3Stream&) = delete;
    MP3Stream& operator=(const MP3Stream&) = delete;

    // One step of frame parsing. 0: a frame's data step ran; with out0 given its samples were written
    // from index done on to out0 (and out1 for two channels) and done grew by the samples per channel
    // (nothing or zeros for a layer III frame whose reservoir is missing, see below). 1: a step that
    // produced no samples. -1: no further frame. With out0 null the frame is parsed, not decoded.
    int decodeNextBlock(float* out0, float* out1, int& done);
    // Distance from the current position to the next acceptable header, or -1; the position stays.
    int scanForNextFrameHeader(bool checkAgainstCurrent);
    // At the start of a file: passes over an ID3v2 tag (its 10-byte header and the body its size
    // gives, a footer not included) unless its revision byte is 0xFF or a size byte has its top
    // bit set; otherwise the position stays. True when a tag was passed over.
    bool skipID3();
    // Drops everything that ties decoding to earlier frames; the frame counter, the seek table and
    // the tag stay.
    void reset();

    const MP3Frame& getCurrentFrame() const { return currentFrame; }
    const VBRTagData& getVBRTag() const { return vbrTag; }
    int getTaggedFrameCount() const { return taggedFrameCount; }
    bool isTagFound() const { return tagFound; }
    // Audio frames whose headers were found since construction (tag frames not counted), or the
    // index set by positioning.
    int getFrameCounter() const { return frameCounter; }
    void setFrameCounter(int frame) { frameCounter = frame; }
    // Entry k: the file position of the header of audio frame 4k.
    const std::vector<long long>& getSeekTable() const { return seekTable; }
    velomdsp::FileReader& getReader() { return reader; }
    // True once a frame since construction or reset produced samples; before that, layer III
    // frames without their reservoir yield no samples (afterwards they yield silence).
    bool hasStartedOutput() const { return outputStarted; }

    // Building blocks, public for their tests.
    void synthesise(const float* subbandSamples, int channel, float* out, int& done);
    Layer3SideInfo& getLayer3SideInfo() { return sideInfo; }

private:
    bool readHeaderStep(int& result);
    bool readBytes(unsigned char* destination, int count);
    bool testForTag();
    int paddingBytes() const { return currentFrame.layer == 1 ? 4 * currentFrame.padding : currentFrame.padding; }
    unsigned char* currentBuffer() { return frameBuffers[bufferIndex]; }

    // Layers I and II.
    void decodeLayer1Frame(float* out0, float* out1, int& done);
    void decodeLayer2Frame(float* out0, float* out1, int& done);
    void layer1Step1();
    void layer1Step2(float (*samples)[32]);
    void layer2Step1();
    void layer2Step2(int part, float (*samples)[3][32]);

    // Layer III.
    void getLayer3SideInfo1(int channels, bool msStereo, int sampleRateIndex);
    void getLayer3SideInfo2(int channels, bool msStereo, int sampleRateIndex);
    void setRegionsAndGains(Layer3SideInfo::Info& info, int region0Count, int region1Count, int sampleRateIndex,
                            bool msStereo);
    void placeReservoir();
    void decodeLayer3Frame(float* out0, float* out1, int& done);
    int getLayer3ScaleFactors1(int* scaleFactors, const Layer3SideInfo::Info& info, int granule);
    int getLayer3ScaleFactors2(int* scaleFactors, Layer3SideInfo::Info& info, bool intensityRight);
    bool layer3DequantizeSample(float* spectrum, const int* scaleFactors, Layer3SideInfo::Info& info,
                                int sampleRateIndex, int part2Bits);
    void layer3Hybrid(float* spectrum, float (*timeSlots)[32], int channel, const Layer3SideInfo::Info& info);

    MP3Frame currentFrame;
    VBRTagData vbrTag;
    velomdsp::FileReader reader;
    int taggedFrameCount = 0;
    int frameCounter = 0;
    bool tagFound = false;

    bool headerRead = false;
    bool sideInfoRead = false;
    bool dataRead = false;
    bool resyncPending = false;
    bool freeFormat = false;
    bool previousFreeFormat = false;
    bool ended = false;
    bool outputStarted = false;
    bool frameDecodable = false;

    int sideInfoBytes = 0;
    int dataBytes = 0;
    int frameBytes = 0;
    int previousFrameBytes = -1;
    int freeFormatBytes = 0;
    // Bytes of real main data that end where the previous frame's held bytes end.
    int reservoirBytes = 0;
    int reservoirCopied = 0;

    unsigned char frameBuffers[2][bufferSize + 8] = {};
    int bufferIndex = 0;
    int bufferPosition = dataOffset; // the byte part of the bit pointer
    MP3BitReader bits;

    // Layers I and II.
    int allocation[2][32] = {};
    int scaleFactorIndex[2][3][32] = {};
    int bound = 32;

    // Layer III.
    Layer3SideInfo sideInfo;
    int scaleFactors[2][61] = {};
    float spectrum[2][576] = {};
    float timeSlots[2][18][32] = {};
    float overlap[2][32][18] = {};

    // Synthesis.
    float synthesisBuffers[2][16][64] = {};
    int synthesisPosition = 1;

    std::vector<long long> seekTable;
    unsigned char scanBuffer[4096] = {};
};
} // namespace MP3Decoder
