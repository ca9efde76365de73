// HRTF and transaural sets, the "info" message and "clear" of aurn.aurn_~.
#include "aurn_aurn.h"

#include "engine/AurnLowLevelAurnomator.h"
#include "files/VelomDspFile.h"
#include "hrtf/AurnHrtfHeaderInfos.h"
#include "max/VelomMaxCommonSymbols.h"
#include "max/VelomMaxMessages.h"
#include "max/VelomMaxState.h"
#include "text/VelomDspException.h"

#include <memory>
#include <string>

using namespace aurnext;

namespace
{

// rfind starting at position 0 can only find a match that begins at index 0, so this is true
// exactly when s begins with prefix.
bool startsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// A string shorter than the suffix is false before compare runs; otherwise the last suffix-length
// characters are compared, so "a.sofa" ends with ".sofa".
bool endsWith(const std::string& s, const char* suffix)
{
    const std::string t(suffix);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Each line becomes its own console message, and the "%s" format keeps any '%' inside the text
// from being read as a conversion.
void postLines(aurn_aurn_t* x, const velomdsp::StringArray& lines)
{
    for (unsigned long i = 0; i < lines.Size(); ++i)
        object_post(self(x), "%s", lines[i].C_Str());
}

/// What a file load needs to know of its kind.
struct LoadKind
{
    // The attribute member that loadSet overwrites with the request and writes back to the earlier
    // value when loading fails.
    t_symbol* aurn_aurn_t::*field;
    // The check on the current rendering mode; when it answers false, loadSet posts refusal and
    // makes no engine call.
    bool (*applies)(aurn_aurn_t*);
    const char* refusal;
    // The engine loader for this kind; it answers false when the file did not load, and loadSet
    // then posts the path as an error.
    bool (Aurn::LowLevelAurnomator::*load)(const velomdsp::File&);
    // A format with one %s that receives the path of the loaded file.
    const char* loaded;
};

// Declared here so that loadSet, which comes first, can call it.
bool LocateHrtfFileFromSymbol(aurn_aurn_t* x, t_symbol* s, velomdsp::String& path);

/// Loads a set; on any failure the attribute returns to the set in use before.
void loadSet(aurn_aurn_t* x, t_symbol* s, const LoadKind& kind)
{
    const auto& cs = velommax::CommonSymbols();
    t_object* o = self(x);
    // Remembered before the attribute is overwritten so a failed load can write it back; a null
    // attribute is kept as s_none so the restore sets an explicit none.
    t_symbol* previous = x->*kind.field;
    if (!previous)
        previous = cs.s_none;
    // A missing symbol or s_nothing asks for no set and is stored as s_none.
    t_symbol* requested = (!s || s == cs.s_nothing) ? cs.s_none : s;
    x->*kind.field = requested;
    if (!kind.applies(x))
    {
        object_error(o, "%s", kind.refusal);
        return;
    }
    // A request for none stops here, after the mode check: the attribute stays s_none and the
    // engine is not called.
    if (requested == cs.s_none)
        return;
    // The engine may be null; then nothing loads, loaded stays false and the earlier set is
    // written back.
    Aurn::LowLevelAurnomator* e = engine(x);
    bool loaded = false;
    // A velomdsp::Exception posts its own message; any other exception is posted as a file that
    // could not be located.
    try
    {
        velomdsp::String path;
        if (LocateHrtfFileFromSymbol(x, requested, path) && e)
        {
            if ((e->*kind.load)(velomdsp::File(path)))
            {
                object_post(o, kind.loaded, path.C_Str());
                loaded = true;
            }
            else
                object_error(o, "Error loading file : %s", path.C_Str());
        }
    }
    catch (const velomdsp::Exception& ex)
    {
        object_error(o, "%s", ex.GetMessage().C_Str());
    }
    catch (...)
    {
        object_error(o, "Couldnt locate file :  %s", requested->s_name);
    }
    // Reached with loaded false when the file was not found, the engine was missing, the loader
    // answered false or threw.
    if (!loaded)
        x->*kind.field = previous;
}

bool LocateHrtfFileFromSymbol(aurn_aurn_t* x, t_symbol* s, velomdsp::String& path)
{
    const auto& cs = velommax::CommonSymbols();
    // Both spellings of kemar map to the path "kemar" without any file search.
    if (s == cs.s_kemar || s == cs.s_KEMAR)
    {
        path = "kemar";
        return true;
    }
    const std::string name = s->s_name;
    // An http address ending in ".sofa" is passed on as the path unchanged, with no local search.
    if (startsWith(name, "http://") && endsWith(name, ".sofa"))
    {
        path = name.c_str();
        return true;
    }
    path = velommax::FindFile(name.c_str());
    // FindFile gives an empty path when nothing is found; the error is posted here, so loadSet
    // adds no second message for this case.
    if (path.C_Str()[0] == '\0')
    {
        object_error(self(x), "Couldnt locate file :  %s", name.c_str());
        return false;
    }
    return true;
}

// Serves as LoadKind.applies for HRTF sets: true only while the panning is binaural.
bool binauralPanning(aurn_aurn_t* x)
{
    return IsPanning(x, velommax::CommonSymbols().s_binaural);
}

// Serves as LoadKind.applies for transaural sets: true only while the decoding is transaural.
bool transauralDecoding(aurn_aurn_t* x)
{
    return IsDecoding(x, velommax::CommonSymbols().s_transaural);
}

void post_hrtf_xml_infos(aurn_aurn_t* x, const Aurn::HrtfHeaderInfos* h, const char* prefix)
{
    // A null header posts nothing at all.
    if (!h)
        return;
    t_object* o = self(x);
    // Each field goes out as one prefixed line, e.g. "Binaural info : filename : ...".
    object_post(o, "%s : filename : %s ", prefix, h->fileName.C_Str());
    object_post(o, "%s : owner : %s ", prefix, h->owner.C_Str());
    object_post(o, "%s : subject : %s", prefix, h->subject.C_Str());
    object_post(o, "%s : copyright : %s", prefix, h->copyright.C_Str());
    object_post(o, "%s : hrtf type : %s", prefix, Aurn::Hrtfs::GetArchitectureName(h->architecture).C_Str());
    object_post(o, "%s : filter type : %s", prefix, Aurn::Hrtfs::GetFilterTypeName(h->filterType).C_Str());
    object_post(o, "%s : symmetrization : %s", prefix, h->symmetrization.C_Str());
    object_post(o, "%s : spatial interpolation : %s", prefix, h->spatialInterpolation.C_Str());
    object_post(o, "%s : original measurement set : %s ", prefix, h->originalMeasurementSet.C_Str());
    object_post(o, "%s : interpolation set : %s ", prefix, h->interpolationSet.C_Str());
    // The counts are cast to int to match the %d conversions.
    object_post(o, "%s : coefficients : %d", prefix, static_cast<int>(h->numCoefficients));
    object_post(o, "%s : channels : %d", prefix, static_cast<int>(h->numChannels));
    object_post(o, "%s : sampling rate : %d", prefix, static_cast<int>(h->samplingRate));
    object_post(o, "%s : points : %d", prefix, static_cast<int>(h->numPoints));
}

void post_hoa_infos(aurn_aurn_t* x, const Aurn::HOADecoder::HOADecoderInfos& i, const char* prefix)
{
    t_object* o = self(x);
    object_post(o, "%s : order : %d ", prefix, static_cast<int>(i.order));
    object_post(o, "%s : subtype : %s ", prefix, i.dimension.C_Str());
    object_post(o, "%s : decoding method : %s", prefix,
                Aurn::HOADecodingMatrix::GetDecoderMethodName(i.decodingMethod).C_Str());
    object_post(o, "%s : decoding type : %s", prefix,
                Aurn::HOADecodingMatrix::GetHOADecoderTypeName(i.decoderType).C_Str());
    object_post(o, "%s : decoding convention : %s", prefix,
                velomdsp::SphericalHarmonic::GetNormalizationName(i.normalization).C_Str());
    // The conditioning is shown with two decimals, followed by how many singular values count as
    // significant out of the total.
    object_post(o, "%s : decoder mode matching conditionning : %.2f dB (%d significant singular values out of %d)",
                prefix, i.conditioning, static_cast<int>(i.significantSingularValues),
                static_cast<int>(i.totalSingularValues));
}

void post_hoa_infos(aurn_aurn_t* x, const Aurn::HOAEncodingInfos& i, const char* prefix)
{
    t_object* o = self(x);
    object_post(o, "%s : order : %d ", prefix, static_cast<int>(i.order));
    object_post(o, "%s : encoding convention : %s", prefix,
                velomdsp::SphericalHarmonic::GetNormalizationName(i.normalization).C_Str());
    // The boolean flags are printed as the words true and false.
    object_post(o, "%s : nfc compensation : %s ", prefix, i.nfcCompensation ? "true" : "false");
    object_post(o, "%s : nfc high pass : %s ", prefix, i.nfcHighPass ? "true" : "false");
    object_post(o, "%s : nfc speaker radius : %f", prefix, static_cast<double>(i.nfcSpeakersRadius));
    object_post(o, "%s : computation mode : %s", prefix,
                velomdsp::HoaEncodingVector::GetModeName(i.computationMode).C_Str());
}

// Posts the engine's general text, then the DSP status, then one section for each active mode;
// several sections can appear together, e.g. binaural panning with HOA encoding.
void postGeneralInfo(aurn_aurn_t* x, Aurn::LowLevelAurnomator* e)
{
    const auto& cs = velommax::CommonSymbols();
    t_object* o = self(x);
    velomdsp::StringArray lines;
    e->PrintGeneralInfo(lines);
    postLines(x, lines);
    velommax::postdspstatus(&x->header);
    if (binauralPanning(x))
    {
        // The shared_ptr holds the header alive while its fields are posted.
        if (const std::shared_ptr<const Aurn::HrtfHeaderInfos> h = e->GetHrtfHeaderInfos())
            post_hrtf_xml_infos(x, h.get(), "Binaural info");
        else
            object_error(o, "no hrtf info available");
    }
    if (transauralDecoding(x))
    {
        if (const std::shared_ptr<const Aurn::HrtfHeaderInfos> h = e->GetTransauralInfo())
            post_hrtf_xml_infos(x, h.get(), "Transaural info");
        else
            object_error(o, "couldnt get hrtf info");
    }
    if (IsHoaPanning(x))
    {
        Aurn::HOAEncodingInfos infos;
        // When the engine cannot fill the infos, an error is posted in place of the section.
        if (e->GetHOAPanningInfos(infos))
            post_hoa_infos(x, infos, "HOA Encoding");
        else
            object_error(o, "couldnt get HOA Encoding infos");
    }
    if (IsHoaDecoding(x))
    {
        Aurn::HOADecoder::HOADecoderInfos infos;
        if (e->GetHOADecoderInfos(infos))
            post_hoa_infos(x, infos, "HOA Decoding");
        else
            object_error(o, "couldnt get HOA Decoding infos");
    }
    (void)cs;
}

} // namespace

void aurn_aurn_load(aurn_aurn_t* x, t_symbol* s)
{
    // The lock is held for the whole load, and notify runs after the try block even when an
    // exception was caught.
    EntryLock lock(x);
    try
    {
        // Built once, on the first call, and reused for every later load.
        static const LoadKind kind{&aurn_aurn_t::hrtffile, binauralPanning, "message only supported for binaural rendering",
                                   &Aurn::LowLevelAurnomator::LoadHrtfFile, "Loaded hrtf from %s"};
        loadSet(x, s, kind);
        // Source positions are sent again after every attempt, whether or not the set changed.
        aurn_aurn_update_sourcespositions(x, -1);
    }
    catch (...)
    {
        PostCaughtException(x, false);
    }
    notify(x);
}

void aurn_aurn_loadtrans(aurn_aurn_t* x, t_symbol* s)
{
    EntryLock lock(x);
    try
    {
        // Same as the HRTF case, but applies only while decoding is transaural and writes
        // transauralfile.
        static const LoadKind kind{&aurn_aurn_t::transauralfile, transauralDecoding,
                                   "message only supported by transaural", &Aurn::LowLevelAurnomator::LoadTransauralFile,
                                   "Loaded transaural filters from %s"};
        loadSet(x, s, kind);
        // Loudspeaker positions are sent again after every attempt.
        aurn_aurn_update_speakerspositions(x);
    }
    catch (...)
    {
        PostCaughtException(x, false);
    }
    notify(x);
}

void aurn_aurn_postinfo(aurn_aurn_t* x, t_symbol*, long argc, t_atom* argv)
{
    EntryLock lock(x);
    const auto& cs = velommax::CommonSymbols();
    t_object* o = self(x);
    try
    {
        Aurn::LowLevelAurnomator* e = engine(x);
        // Without an engine the message posts nothing.
        if (!e)
            return;
        if (argc <= 0)
        {
            postGeneralInfo(x, e);
            return;
        }
        // The "sl" form is a symbol followed by an integer, e.g. "info source 3".
        if (MatchesSignature("sl", argc, argv))
        {
            t_symbol* what = argv[0].a_w.w_sym;
            const t_atom_long n = argv[1].a_w.w_long;
            velomdsp::StringArray lines;
            if (what == cs.s_source)
            {
                // The index is 1-based: "source 3" asks the engine for source 2; 0 or anything
                // above numsources is refused.
                if (n < 1 || n > x->numsources)
                    object_error(o, "invalid source index %ld", static_cast<long>(n));
                else
                {
                    e->PrintSourceInfos(static_cast<unsigned>(n - 1), lines);
                    postLines(x, lines);
                }
                return;
            }
            if (what == cs.s_room)
            {
                // Rooms use the same 1-based check against numreverbs.
                if (n < 1 || n > x->numreverbs)
                    object_error(o, "invalid room index %ld", static_cast<long>(n));
                else
                {
                    e->PrintRoomInfos(static_cast<unsigned>(n - 1), lines);
                    postLines(x, lines);
                }
                return;
            }
        }
        // Reached by any other argument shape and by an "sl" whose symbol is neither source nor
        // room.
        velommax::post_error_message(o, argc, argv, "invalid message : info");
    }
    catch (...)
    {
        PostCaughtException(x, false);
    }
}

void aurn_aurn_clear(aurn_aurn_t* x)
{
    EntryLock lock(x);
    try
    {
        // Nothing happens without an engine; unlike the loads, clear calls no notify.
        if (Aurn::LowLevelAurnomator* e = engine(x))
            e->Clear();
    }
    catch (...)
    {
        PostCaughtException(x, false);
    }
}
