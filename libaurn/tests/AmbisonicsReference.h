#pragma once

// Reader of libaurn/tests/data/ambisonics_reference.txt (written by
// tools/ambisonics_reference.py from numpy and scipy): one record per line, the first word names
// the kind, the rest are its words.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace aurntest
{

struct ReferenceLine
{
    std::string kind;
    std::vector<std::string> words;
    double number(unsigned i) const { return std::stod(words[i]); }
    std::vector<double> numbers(unsigned from) const
    {
        std::vector<double> v;
        for (unsigned i = from; i < words.size(); ++i)
            v.push_back(std::stod(words[i]));
        return v;
    }
};

inline const std::vector<ReferenceLine>& AmbisonicsReference()
{
    static const std::vector<ReferenceLine> lines = []
    {
        std::vector<ReferenceLine> all;
        std::ifstream file(std::string(VELOM_SOURCE_DIR) + "/libaurn/tests/data/ambisonics_reference.txt");
        std::string text;
        while (std::getline(file, text))
        {
            if (text.empty() || text[0] == '#')
                continue;
            std::istringstream words(text);
            ReferenceLine line;
            words >> line.kind;
            std::string w;
            while (words >> w)
                line.words.push_back(w);
            all.push_back(line);
        }
        return all;
    }();
    return lines;
}

} // namespace aurntest
