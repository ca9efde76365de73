#pragma once

namespace MP3Decoder
{
// A Xing or Info tag in the first frame of a stream.
struct VBRTagData
{
    // Parses the tag from the first 194 bytes of a frame (the header included). True when the bytes
    // start with an acceptable layer III header and hold "Xing" or "Info" where the header's version
    // and mode put it, with every flagged field inside that frame. A free-format frame (bitrate index
    // 0) needs its size from elsewhere: freeFormatSize, header included (0: unknown, no tag).
    bool read(const unsigned char* data, int freeFormatSize = 0);

    unsigned char toc[100] = {};
    int sampleRate = 0;
    int flags = 0;
    int frames = 0;
    int bytes = 0;
    int vbrScale = 0;
    int headerSize = 0; // the tag frame's byte count, header and padding included
};
} // namespace MP3Decoder
