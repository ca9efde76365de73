#pragma once

#include <cstdint>

#include "math/VelomDspVector.h"
#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"

namespace velomdsp
{

/// Receiving side of Open Sound Control 1.0. Packets are validated and read in place: messages,
/// bundles and arguments are pointers into the caller's bytes and stay valid only as long as
/// those bytes do. Numbers are big-endian. Every failure throws Exception with a fixed text.

struct OSCHelper
{
    /// The OSC time tag meaning "immediately".
    static const std::uint64_t BeginBundleImmediate;
};

class OSCReceivedPacket
{
public:
    /// size when it is a valid packet size, else throws.
    static int validateSize(int size);
};

/// One argument: its tag character and its bytes (typeTag null for a missing argument).
class OSCReceivedMessageArgument
{
public:
    OSCReceivedMessageArgument(const char* typeTag = nullptr, const char* value = nullptr)
        : typeTag(typeTag), value(value)
    {
    }

    bool AsBool() const;             // T or F
    char AsChar() const;             // c
    std::int32_t AsInt32() const;    // i
    std::int64_t AsInt64() const;    // h
    float AsFloat() const;           // f
    double AsDouble() const;         // d
    std::uint64_t AsTimeTag() const; // t
    String AsString() const;         // s
    double AsNumber() const;         // i, h, f or d

    const char* typeTag;
    const char* value;
};

class OSCReceivedMessage
{
public:
    OSCReceivedMessage() = default;
    OSCReceivedMessage(const char* data, int size) { init(data, size); }

    /// Parses and validates size bytes at data as one message.
    void init(const char* data, int size);

    /// Array brackets and the tags T, F, N and I count as arguments.
    unsigned long GetNumArguments() const
    {
        return typeTagsBegin == nullptr ? 0 : static_cast<unsigned long>(typeTagsEnd - typeTagsBegin);
    }
    /// Argument index, or a missing argument past the last.
    OSCReceivedMessageArgument GetArgument(unsigned long index) const;

    /// The address followed by the text of each argument.
    String StringRepresentation() const;
    unsigned int GetNumHierarchyInAddressPattern() const;
    /// The levels of an address: one leading and one trailing "/" removed, split at "/".
    static StringArray getPatternHierarchy(const String& address);
    /// Level by level; a pattern level "*" matches any text at that level.
    bool PatternMatches(const String& pattern) const;
    /// One level of the address; the empty text past the last level.
    String GetPatternSelector(unsigned int level) const;
    bool AllArgumentsAreNumber() const;
    /// format letters: b (T, F, h, i), d, f, i or l (h, i), n (i, h, f, d), s (s, c).
    bool CheckArgumentsFormat(const char* format, bool exact) const;
    bool ArgumentIsStringOrChar(unsigned long index) const;
    /// Every argument as a float; false at the first one that is not a number.
    bool GetArguments(Vector<float>& values) const;
    double GetArgumentAsNumber(unsigned long index) const;
    /// The text of a c or s argument; the empty text otherwise.
    String GetArgumentAsString(unsigned long index) const;

    const char* address = nullptr;
    const char* typeTagsBegin = nullptr;
    const char* typeTagsEnd = nullptr;
    const char* arguments = nullptr;
    /// Just past the message.
    const char* end = nullptr;
};

class OSCReceivedBundle
{
public:
    OSCReceivedBundle() = default;
    OSCReceivedBundle(const char* data, int size) { init(data, size); }

    /// Parses and validates size bytes at data as one bundle (its elements are checked for
    /// their sizes only).
    void init(const char* data, int size);
    /// The first element's size field.
    const char* FirstElement() const { return timeTag + 8; }

    const char* timeTag = nullptr;
    const char* end = nullptr;
    unsigned long elementCount = 0;
};

/// Turns packets into calls of ProcessBundle and ProcessMessage, which derived classes implement.
class OSCPacketReceiver
{
public:
    /// Bundles nested deeper than this are refused.
    static const unsigned int MaxBundleDepth; // 32

    virtual ~OSCPacketReceiver();
    /// Validates and dispatches one packet; stops at the first failure (elements of a bundle
    /// handled before it stay handled).
    void ProcessPacket(const char* data, int size);
    /// Every element in order, nested bundles recursively; true when every call returned true.
    virtual bool ProcessBundle(const OSCReceivedBundle& bundle);
    virtual bool ProcessMessage(const OSCReceivedMessage& message) = 0;

private:
    unsigned int bundleDepth = 0;
};

} // namespace velomdsp
