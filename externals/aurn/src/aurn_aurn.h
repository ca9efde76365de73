// aurn.aurn_~: the rendering engine as a signal object of the host.
//
// One record per box; its fields are the storage of the class's attributes. Every host entry
// point (creation and free, message handlers, attribute setters and getters, the DSP method,
// assist, "postdspstate") takes the object's control lock; the perform routine never does.
#pragma once

#include "max/VelomMaxObject.h"

#include "geometry/VelomDspCartesianArray.h"
#include "geometry/VelomDspCoordinatesConverter.h"

#include <mutex>
#include <string>

namespace Aurn
{
class LowLevelAurnomator;
}

namespace aurnext
{

constexpr long MaxSources = 250;
constexpr long MaxSpeakers = 128;
constexpr long MaxRooms = 8;
constexpr long MaxCascades = 6;
constexpr long MaxCells = MaxSpeakers * MaxCascades;

} // namespace aurnext

struct aurn_aurn_t
{
    velommax::_VelomMspObject header;
    bool configured;
    t_atom_long speakerspositions_count;
    t_atom_long sourcespositions_count;
    t_atom_long numsources;
    t_atom_long numspeakers;
    t_atom_long numreverbs;
    t_atom_long numinternals;
    t_atom_long numpan;
    t_atom_long numcascades;
    t_symbol* panning;
    t_symbol* decoding;
    t_atom_long speakerseq;
    t_atom_long speakerstimealignment;
    t_atom_long sourcemute[aurnext::MaxSources];
    t_atom_long sourceairabsorption[aurnext::MaxSources];
    t_atom_long doppler[aurnext::MaxSources];
    t_atom* pan_rev;
    t_atom* early_width;
    t_atom_long reverbid[aurnext::MaxSources];
    float sourcespositions[3 * aurnext::MaxSources];
    float speakerspositions[3 * aurnext::MaxSpeakers];
    t_atom_long roomactive[aurnext::MaxRooms];
    t_atom_long roomairabsorption[aurnext::MaxRooms];
    float roomairrolloff[aurnext::MaxRooms];
    float reverbfreqlow[aurnext::MaxRooms];
    float reverbfreqhigh[aurnext::MaxRooms];
    t_atom_long infinite[aurnext::MaxRooms];
    t_atom_long outputfilters_count;
    float delays[aurnext::MaxSpeakers];
    t_atom* outputfiltersfreq;
    t_atom* outputfiltersQ;
    t_atom* outputfiltersgain;
    t_symbol* outputfilterstype[aurnext::MaxCells];
    t_atom_long stereo;
    t_atom_long parallel;
    t_symbol* transauralfile;
    float interpolationtime;
    t_symbol* hrtffile;
    t_symbol* itdtype;
    float headradius;
    float torsoradius;
    float neckheight;
    t_symbol* hoaencoding;
    t_symbol* hoamode;
    t_symbol* hoadecoding;
    t_symbol* hoadecodertype;
    t_symbol* hoadecodermethod;
    float hoacrossover;
    t_atom_long nfchighpass;
    float nfcspeakersradius;
    t_symbol* spreadmode;

    // Not attribute storage.
    /// The control lock (constructed in place at creation, destroyed by free).
    std::recursive_mutex* control;
    alignas(std::recursive_mutex) unsigned char controlStorage[sizeof(std::recursive_mutex)];
    /// False while no engine exists or its last configuration threw: perform writes zeros.
    bool ready;
};

extern t_class* aurn_aurn_class;

extern "C" void aurn_aurn_setup(void);

// Creation and destruction.
void* aurn_aurn_new(t_symbol* name, long argc, t_atom* argv);
void aurn_aurn_free(aurn_aurn_t* x);

// Signal side.
void aurn_aurn_dsp(aurn_aurn_t* x, t_object* dsp64, short* count, double samplerate, long maxvectorsize,
                   long flags);
void aurn_aurn_perform(aurn_aurn_t* x, t_object* dsp64, double** ins, long numins, double** outs, long numouts,
                       long sampleframes, long flags, void* userparam);
t_max_err set_automute_attr(aurn_aurn_t* x, t_object* attr, long argc, t_atom* argv);
t_max_err set_downsampling2x_attr(aurn_aurn_t* x, t_object* attr, long argc, t_atom* argv);
void aurn_aurn_assist(aurn_aurn_t* x, void* box, long io, long index, char* text);
void post_dsp_inlets_outlets_status(aurn_aurn_t* x);
/// Configures the engine; true on success (failures posted at the bug level when asBug).
bool aurn_aurn_configure(aurn_aurn_t* x, double samplerate, long vectorsize, bool force, bool asBug);

// Positions.
bool atoms2coordinates(velomdsp::CartesianVector& point, const velomdsp::CoordinatesConverter::CoordinatesFormat& format,
                       int argc, const t_atom* argv);
bool get_source_coordinates_from_atoms(aurn_aurn_t* x, unsigned numSources, unsigned long argc, const t_atom* argv,
                                       unsigned& index, velomdsp::CartesianVector& point,
                                       velomdsp::CoordinatesConverter::CoordinatesFormat& format);
bool get_source_coordinates_from_atoms(aurn_aurn_t* x, unsigned numSources, unsigned long argc, const t_atom* argv,
                                       unsigned& index, velomdsp::CartesianVector& point);
bool get_speakers_coordinates_from_atoms(aurn_aurn_t* x, unsigned long numSpeakers, unsigned long argc,
                                         const t_atom* argv, velomdsp::CartesianArray& layout,
                                         velomdsp::CoordinatesConverter::CoordinatesFormat& format);
bool get_speakers_coordinates_from_atoms(aurn_aurn_t* x, unsigned long numSpeakers, unsigned long argc,
                                         const t_atom* argv, velomdsp::CartesianArray& layout);
bool get_speaker_coordinates_from_atoms(aurn_aurn_t* x, unsigned numSpeakers, unsigned long argc, const t_atom* argv,
                                        velomdsp::CartesianVector& point, unsigned& index);
void aurn_aurn_loudspeakers(aurn_aurn_t* x, t_symbol* s, long argc, t_atom* argv);
void aurn_aurn_loudspeaker(aurn_aurn_t* x, t_symbol* s, long argc, t_atom* argv);
/// The position form of "source" (the caller holds the lock).
void aurn_aurn_source_position(aurn_aurn_t* x, long argc, t_atom* argv);
void aurn_aurn_update_sourcespositions(aurn_aurn_t* x, int index);
void aurn_aurn_update_speakerspositions(aurn_aurn_t* x);
/// Points of the loudspeaker layout: one per speaker, or one per pan channel when a panner other
/// than the Ambisonics encoders feeds a decoder that takes loudspeaker feeds of their own count
/// (surround, uhj2bformat, trans2bin).
long aurn_aurn_layout_points(aurn_aurn_t* x);

// Source, room and channel messages.
bool atoms2hlshelf(float& G0, float& Gl, float& Gm, float& Gh, float& fl, float& fh, long argc, const t_atom* argv);
void aurn_aurn_source(aurn_aurn_t* x, t_symbol* s, long argc, t_atom* argv);
void aurn_aurn_room(aurn_aurn_t* x, t_symbol* s, long argc, t_atom* argv);
void aurn_aurn_channel(aurn_aurn_t* x, t_symbol* s, long argc, t_atom* argv);

// Attributes.
t_max_err aurn_aurn_attr_set(aurn_aurn_t* x, t_object* attr, long argc, t_atom* argv);
t_max_err aurn_aurn_attr_get_ptr(aurn_aurn_t* x, t_object* attr, long* argc, t_atom** argv);
t_max_err aurn_aurn_attr_set_dbap(aurn_aurn_t* x, t_object* attr, long argc, t_atom* argv);
t_max_err aurn_aurn_attr_set_hoa(aurn_aurn_t* x, t_object* attr, long argc, t_atom* argv);
t_max_err aurn_aurn_attr_set_binaural(aurn_aurn_t* x, t_object* attr, long argc, t_atom* argv);
/// Adds the attributes that exist only for some configurations (creation step 9).
void aurn_aurn_add_configuration_attributes(aurn_aurn_t* x);

// Files, information and clear.
void aurn_aurn_load(aurn_aurn_t* x, t_symbol* s);
void aurn_aurn_loadtrans(aurn_aurn_t* x, t_symbol* s);
void aurn_aurn_postinfo(aurn_aurn_t* x, t_symbol* s, long argc, t_atom* argv);
void aurn_aurn_clear(aurn_aurn_t* x);

namespace aurnext
{

/// The engine the object drives, or null.
Aurn::LowLevelAurnomator* engine(aurn_aurn_t* x);
t_object* self(aurn_aurn_t* x);
/// The change notification to the box.
void notify(aurn_aurn_t* x);

/// The control lock of every host entry point.
class EntryLock
{
public:
    explicit EntryLock(aurn_aurn_t* x);
    ~EntryLock();
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;

private:
    std::recursive_mutex* mutex;
};

/// A long, or a float that is finite and within the single-precision range.
bool IsNumber(const t_atom& a);
/// True when the atoms match the signature ("l" long, "f" float, "s" symbol, "n" number);
/// surplus atoms are ignored.
bool MatchesSignature(const char* signature, long argc, const t_atom* argv);
/// A number atom as a single-precision value; any other atom reads as 0.
float ReadFloat(const t_atom& a);
/// A switch: 1 when the long (a float truncated) is non-zero, else 0.
t_atom_long ReadSwitch(const t_atom& a);
bool Is(const t_atom& a, t_symbol* s);
/// Posts a caught exception as an error ("%s", "out of memory : %s", "unknown exception"), or at
/// the bug level with the prefix "exception : " for toolkit exceptions when asBug.
void PostCaughtException(aurn_aurn_t* x, bool asBug);

// What a configuration offers follows the type its panning and decoding names map to, so that an
// alias ("HOA3D", "DBAP", "trans") behaves as its canonical name; the stored symbols stay as typed.

/// True when the panning (decoding) name maps to the same type as the given name.
bool IsPanning(aurn_aurn_t* x, t_symbol* name);
bool IsDecoding(aurn_aurn_t* x, t_symbol* name);
/// Panning types "hoa2d", "hoa3d", "nfchoa2d", "nfchoa3d"; decoding types "hoa2d", "hoa3d".
bool IsHoaPanning(aurn_aurn_t* x);
bool IsHoaDecoding(aurn_aurn_t* x);
/// True for the 2-D Ambisonics panning types ("hoa2d", "nfchoa2d").
bool IsHoa2DPanning(aurn_aurn_t* x);

/// A name as posts quote it: as typed, or in double quotes when it is empty or holds a blank, a
/// comma or a quote (as the host shows such symbols), so that the reader sees where it ends.
std::string QuotedName(const char* name);

/// Posts the error "unknown <what> <name>, using <used>" when the name map does not hold the name
/// (a setter then goes on with the fallback); true when it posted.
template <typename Map>
bool PostUnknownName(aurn_aurn_t* x, const Map& names, const char* what, const char* name, const char* used)
{
    if (names.find(name) != names.end())
        return false;
    object_error(reinterpret_cast<t_object*>(x), "unknown %s %s, using %s", what, QuotedName(name).c_str(), used);
    return true;
}

/// The same for an equaliser cell type (unknown names give the flat "Null" cell).
void PostUnknownFilterType(aurn_aurn_t* x, const char* what, t_symbol* name);
/// An equaliser cell given a number in place of a type name: posted as an unknown name with the
/// number as typed; the cell becomes "Null".
void PostFilterTypeNumber(aurn_aurn_t* x, const char* what, const t_atom& number);

/// What the two configuration refusals of creation append to their texts: why the panning name
/// cannot drive the pan channels (": unknown panning name" or ": " panCount), and the pair that the
/// decoding cannot map (" (panning <name>, decoding <name>: " panCount ", <numSpeakers> speakers)").
/// panCount is "<n> pan channels", or "numpan <value as typed>" when the typed numpan was out of
/// the attribute's range and n is what the range made of it.
std::string PanningRefusalDetail(aurn_aurn_t* x, const std::string& panCount);
std::string DecodingRefusalDetail(aurn_aurn_t* x, const std::string& panCount);

} // namespace aurnext
