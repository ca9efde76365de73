#pragma once

namespace MP3Decoder
{
struct Layer2AllocationTable;

// One decoded MPEG audio frame header (MPEG-1, MPEG-2 and MPEG-2.5, layers I to III).
struct MP3Frame
{
    // Header words with a sync word, a layer, a version that is not reserved, a bitrate index other
    // than 15 and rate bits other than 3. The emphasis is not looked at (no de-emphasis is applied,
    // and conforming streams carry the reserved value 2).
    static bool isAcceptable(unsigned int header);

    // Fills every field but channelSelection, subbandLimit and allocationTable.
    void decodeHeader(unsigned int header);
    int getFrequency() const;
    // 384 (layer I), 576 (layer III at the lower sampling rates) or 1152.
    int getSamplesPerFrame() const;
    // The bitrate in kbit/s; 0 for free format.
    int getBitrate() const;
    // The layer II allocation table of this frame and its subband count.
    void selectLayer2Table();

    int layer = 0;
    int bytesAfterHeader = 0; // 0: free format
    int channels = 0;
    int channelSelection = 0;
    bool lowSamplingRate = false;
    bool mpeg25 = false;
    bool hasCrc = false;
    int bitrateIndex = 0;
    int sampleRateIndex = 0;
    int padding = 0;
    int mode = 0;
    int modeExtension = 0;
    int subbandLimit = 0;
    const Layer2AllocationTable* allocationTable = nullptr;
};
} // namespace MP3Decoder
