#pragma once
// Internal to the library: the text scanners written once over two sources, a stdio stream
// (which counts the characters it consumes) and a growable text. Every character is handed out
// as 0..255, so a byte 0xFF is data; the end of the input is EOF.
#include <cctype>
#include <cstring>

#include "sdif/Sdif.h"

namespace sdifscan
{

struct StreamSource
{
    std::FILE* stream;
    size_t* count;

    int Get()
    {
        if (!stream)
            return EOF;
        const int c = std::getc(stream);
        if (c != EOF && count)
            ++*count;
        return c;
    }
    void Unget(int c)
    {
        if (c == EOF || !stream)
            return;
        std::ungetc(c, stream);
        if (count)
            --*count;
    }
    static constexpr bool isText = false;
};

struct TextSource
{
    SdifStringT* text;

    int Get()
    {
        if (SdifStringIsEOS(text))
            return EOF;
        return static_cast<unsigned char>(SdifStringGetC(text));
    }
    void Unget(int c)
    {
        if (c != EOF)
            SdifStringUngetC(text);
    }
    static constexpr bool isText = true;
};

inline bool IsSpace(int c)
{
    return c != EOF && std::isspace(static_cast<unsigned char>(c));
}

inline bool IsStop(int c, const char* stops)
{
    return c != EOF && c != 0 && std::strchr(stops, c) != nullptr;
}

/// White space; the first other character is put back. Answers the count of white space read,
/// or -1 at the end of the input.
template <typename S>
int ReadSpace(S& source)
{
    int n = 0;
    for (;;)
    {
        const int c = source.Get();
        if (c == EOF)
            return -1;
        if (!IsSpace(c))
        {
            source.Unget(c);
            return n;
        }
        ++n;
    }
}

template <typename S>
int GetSignature(S& source, SdifSignature* signature)
{
    *signature = 0;
    int c;
    do
        c = source.Get();
    while (IsSpace(c));
    int n = 0;
    SdifSignature s = 0;
    for (;;)
    {
        if (c == EOF)
        {
            // A stream that ends inside a signature gives none; a text keeps what it read.
            *signature = S::isText && n ? (s << (8 * (4 - n))) : 0;
            return eEof;
        }
        if (SdifIsAReservedChar(c) || IsSpace(c))
        {
            *signature = n ? (s << (8 * (4 - n))) : 0;
            return c;
        }
        s = (s << 8) | static_cast<unsigned char>(c);
        if (++n == 4)
        {
            *signature = s;
            return c;
        }
        c = source.Get();
    }
}

template <typename S>
int GetWordUntil(S& source, char* word, size_t room, const char* stops)
{
    size_t i = 0;
    word[0] = '\0';
    for (;;)
    {
        int c = source.Get();
        if (c == EOF)
        {
            word[i] = '\0';
            return eEof;
        }
        if (IsStop(c, stops))
        {
            word[i] = '\0';
            return c;
        }
        if (IsSpace(c))
        {
            word[i] = '\0';
            do
                c = source.Get();
            while (IsSpace(c));
            if (c == EOF)
                return eEof;
            return IsStop(c, stops) ? c : -1;
        }
        if (c == 0 || i + 1 >= room)
        {
            word[i] = '\0';
            return 0;
        }
        word[i++] = static_cast<char>(c);
    }
}

template <typename S>
int GetStringUntil(S& source, char* word, size_t room, const char* stops)
{
    ReadSpace(source);
    return GetWordUntil(source, word, room, stops);
}

template <typename S>
int GetStringWeakUntil(S& source, char* word, size_t room, const char* stops)
{
    size_t i = 0;
    for (;;)
    {
        const int c = source.Get();
        if (c == EOF)
        {
            word[i] = '\0';
            return eEof;
        }
        if (IsStop(c, stops))
        {
            word[i] = '\0';
            return c;
        }
        if (i + 1 >= room)
        {
            word[i] = '\0';
            return 0;
        }
        word[i++] = static_cast<char>(c);
    }
}

template <typename S>
int SkipUntil(S& source, const char* stops)
{
    for (;;)
    {
        const int c = source.Get();
        if (c == EOF)
            return eEof;
        if (IsStop(c, stops))
            return c;
        if (IsSpace(c) || std::isprint(c))
            continue;
        return c;
    }
}

/// The room of the word readers.
constexpr size_t wordRoom = 1024;

} // namespace sdifscan
