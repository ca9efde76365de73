// A host stand-in with aurn.aurn_~ registered, and helpers to make boxes and read their state.
#pragma once

#include "maxhost/harness.hpp"

#include <map>
#include <string>
#include <vector>

struct aurn_aurn_t;

namespace aurntest
{

/// The configuration entries every box needs, as "@name value" words.
struct Config
{
    long numsources = 2;
    long numspeakers = 4;
    long numinternals = 8;
    long numreverbs = 1;
    long numcascades = 1;
    long stereo = 0;
    std::string panning = "angular";
    std::string decoding = "null";
    std::string extra; // further "@name values" words
    std::string Text() const;

    /// One source on two speakers with binaural panning.
    static Config Binaural();
    /// 16 Ambisonics channels from the panning type on the speakers, with the decoding type.
    static Config Hoa(long speakers, const char* panning, const char* decoding);
};

class AurnHost
{
public:
    AurnHost(double samplerate = 48000.0, long vectorsize = 64);
    ~AurnHost();

    maxhost::Host& host() { return h; }
    /// A box of the configuration, or null (the posts tell why).
    t_object* Create(const Config& config);
    t_object* Create(const std::string& text);
    static aurn_aurn_t* Record(t_object* box);
    static t_object* Object(t_object* box) { return maxhost::Host::object(box); }

    void Send(t_object* box, const std::string& text) { h.send(box, 0, text); }
    /// The posts since the last clear, one line per post as "<level>: <text>" (level post, warning,
    /// error or bug).
    std::vector<std::string> Posts() const;
    std::string PostText() const;
    void Clear() { h.clearCaptures(); }

    std::vector<t_atom> Get(t_object* box, const char* attribute) const;
    std::vector<double> GetNumbers(t_object* box, const char* attribute) const;
    std::vector<std::string> GetSymbols(t_object* box, const char* attribute) const;
    t_max_err Set(t_object* box, const char* attribute, const std::string& values);

    /// Feeds every inlet (input i gets inputs[i]) and records every signal outlet (a recorded
    /// outlet counts as connected).
    void Play(t_object* box, const std::vector<std::vector<double>>& inputs);
    std::vector<std::vector<double>> Recorded(t_object* box) const;

private:
    maxhost::Host h;
};

} // namespace aurntest
