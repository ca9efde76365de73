#include "hrtf/AurnMaxMSPCollFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "files/VelomDspTextFileReader.h"

namespace Aurn
{

namespace
{
/// A stream over the text that reads numbers in the classic "C" locale.
std::istringstream classicStream(const std::string& text)
{
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    return stream;
}
/// The next number of the stream: a decimal float by stream extraction, or one of the words
/// "nan", "inf" and "infinity" (any case, with an optional sign), which some platforms' stream
/// extraction reads too; a loader can then refuse them by name. False at the first text that is
/// neither, as at the end.
bool readNumber(std::istringstream& stream, float& value)
{
    stream >> std::ws;
    const std::streampos start = stream.tellg();
    if (stream >> value)
        return true;
    stream.clear();
    stream.seekg(start);
    std::string word;
    char c = 0;
    while (word.size() < 9 && stream.get(c))
    {
        if (!std::isalpha(static_cast<unsigned char>(c)) && !(word.empty() && (c == '+' || c == '-')))
        {
            stream.unget();
            break;
        }
        word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    const bool negative = !word.empty() && word[0] == '-';
    const std::string name = !word.empty() && (word[0] == '-' || word[0] == '+') ? word.substr(1) : word;
    if (name == "nan")
        value = std::numeric_limits<float>::quiet_NaN();
    else if (name == "inf" || name == "infinity")
        value = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    else
        return false;
    return true;
}

} // namespace

MaxMSPCollFileParser::MaxMSPCollFileParser(std::istream& stream)
{
    std::int32_t lastIndex = 0;
    velomdsp::String line;
    while (velomdsp::TextFileReader::GetLine(stream, line, false))
    {
        line.RemoveLeadingAndTrailingSpaces();
        const std::string text = line.Str();
        // the numbers run from the first comma to the semicolon that follows it
        const std::size_t comma = text.find(',');
        const std::size_t semicolon = comma == std::string::npos ? comma : text.find(';', comma + 1);
        if (text.empty() || comma == std::string::npos || semicolon == std::string::npos)
            continue;

        std::istringstream indexStream = classicStream(text.substr(0, comma));
        std::int32_t index = 0;
        if (!(indexStream >> index) || index != lastIndex + 1)
            continue;

        velomdsp::String numbers(text.substr(comma + 1, semicolon - comma - 1));
        numbers.RemoveLeadingAndTrailingSpaces();
        std::istringstream numberStream = classicStream(numbers.Str());
        std::vector<float> values;
        float value = 0.0f;
        while ((index == 1 || values.size() < static_cast<std::size_t>(numbersPerEntry)) &&
               readNumber(numberStream, value))
            values.push_back(value);
        if (index == 1)
            numbersPerEntry = static_cast<std::int32_t>(values.size());
        entries[index] = std::move(values);
        lastIndex = index;
    }
    numEntries = lastIndex;
}

unsigned int GetSamplingRateFromCollFileName(const velomdsp::File& file, unsigned int defaultRate)
{
    const std::string name = file.GetFileName().Str();
    // the rate ends where the ".col" or ".coll" extension (any case) starts, or with the name
    std::size_t end = name.size();
    for (const char* extension : {".col", ".coll"})
    {
        const std::size_t length = std::strlen(extension);
        if (name.size() >= length &&
            std::equal(name.end() - static_cast<std::ptrdiff_t>(length), name.end(), extension,
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            end = name.size() - length;
    }
    const std::size_t dash = name.rfind('-', end == 0 ? 0 : end - 1);
    if (dash == std::string::npos || dash >= end)
        return defaultRate;
    std::istringstream stream = classicStream(name.substr(dash + 1, end - dash - 1));
    int rate = 0;
    if (!(stream >> rate) || rate <= 0)
        return defaultRate;
    return static_cast<unsigned int>(rate);
}

velomdsp::String GetSubjectFromCollFilename(const velomdsp::File& file, const velomdsp::String& defaultSubject)
{
    const std::string name = file.GetFileName().Str();
    const std::size_t first = name.find('-');
    if (first == std::string::npos)
        return defaultSubject;
    const std::size_t second = name.find('-', first + 1);
    if (second == std::string::npos)
        return defaultSubject;
    return velomdsp::String(name.substr(first + 1, second - first - 1));
}

} // namespace Aurn
