// Creation and destruction of aurn.aurn_~: the configuration table, the attributes that depend on
// it, default positions, and every way creation can fail (releasing what it had made).
#include "support/AurnHost.h"

#include "aurn_aurn.h"
#include "engine/AurnLowLevelAurnomator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <new>

using aurntest::AurnHost;
using aurntest::Config;

namespace
{

// Allocation failures on demand: the n-th host memory block of the atom arrays, or the n-th
// operator new once armed.
long g_failHostBlock = 0;   // > 0: the n-th sysmem_newptrclear from now fails
// Decremented by every operator new while positive: the call that brings it to zero throws, and it
// then stays at zero, so each arming makes exactly one allocation fail. A value of 1 fails the
// very next call; 3 lets two through and fails the third.
long g_newCountdown = 0;    // > 0: the n-th operator new from now throws
// Counts sysmem_newptrclear calls. When it reaches zero, g_armedNew is copied into g_newCountdown,
// which places the operator new failure after those host blocks. With 5 and g_armedNew 3, the
// third operator new after the fifth block throws.
long g_armNewAfterBlocks = 0; // > 0: arm g_newCountdown after this many host blocks
long g_armedNew = 0;
// This flag is consumed by the first object_obex_store call of any key. That call sets
// g_newCountdown to 1, so the next operator new throws.
bool g_failAfterDumpOutlet = false; // the first operator new after the dump outlet is stored throws
bool g_failObjectAlloc = false;     // the host cannot allocate an aurn.aurn_~ record

} // namespace

// Interposes the host allocator and forwards to its next definition through dlsym(RTLD_NEXT). The
// failure test runs before the arming test and returns early, so a failed block never advances
// g_armNewAfterBlocks.
extern "C" void* sysmem_newptrclear(long size)
{
    using Fn = void* (*)(long);
    // The function-local static resolves the real symbol once, on the first call.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "sysmem_newptrclear"));
    if (g_failHostBlock > 0 && --g_failHostBlock == 0)
        return nullptr;
    if (g_armNewAfterBlocks > 0 && --g_armNewAfterBlocks == 0)
        g_newCountdown = g_armedNew;
    return real(size);
}

// Fails only for aurn_aurn_class, so the host's other classes still allocate normally while the
// flag is set.
extern "C" void* object_alloc(t_class* c)
{
    using Fn = void* (*)(t_class*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "object_alloc"));
    if (g_failObjectAlloc && c == aurn_aurn_class)
        return nullptr;
    return real(c);
}

// The real store runs first, so the store itself always succeeds. Only later allocations are made
// to fail.
extern "C" t_max_err object_obex_store(void* x, t_symbol* key, t_object* val)
{
    using Fn = t_max_err (*)(void*, t_symbol*, t_object*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "object_obex_store"));
    const t_max_err err = real(x, key, val);
    if (g_failAfterDumpOutlet)
    {
        g_failAfterDumpOutlet = false;
        g_newCountdown = 1;
    }
    return err;
}

// The replaced operators pair malloc with free, which g++ cannot tell once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// This global replacement throws before malloc when the countdown reaches zero. A zero-byte
// request becomes 1 byte, so a successful call never returns null.
void* operator new(std::size_t n)
{
    if (g_newCountdown > 0 && --g_newCountdown == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

// The array form goes through the single-object form, so the same countdown covers both.
void* operator new[](std::size_t n)
{
    return operator new(n);
}

// Turns the countdown's bad_alloc, or a real one, into nullptr, as the nothrow contract requires.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try
    {
        return operator new(n);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return operator new(n, std::nothrow);
}

// Every delete form calls free, which matches the malloc in operator new.
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace
{

// `text` is the box text given to Create. `posts` is the exact, ordered list of console lines the
// refusal must produce.
struct FailingCase
{
    const char* name;
    std::string text;
    std::vector<std::string> posts;
};

// Starts from a default Config and applies the lambda, so each case states only how it differs
// from the defaults.
Config with(std::function<void(Config&)> change)
{
    Config c;
    change(c);
    return c;
}

TEST(AurnCreation, RefusedConfigurationsPostTheirReasonAndMakeNoObject)
{
    // The entries the cases below do not vary. Appending them keeps each dictionary complete apart
    // from the fault under test.
    const std::string all = " @numinternals 8 @numreverbs 1 @numcascades 1 @stereo 0";
    const FailingCase cases[] = {
        {"entries missing",
         "aurn.aurn_~ @numsources 2",
         {"error: dictionary doesnt have entry for numspeakers", "error: dictionary doesnt have entry for numinternals",
          "error: dictionary doesnt have entry for numreverbs", "error: dictionary doesnt have entry for numcascades",
          "error: dictionary doesnt have entry for stereo", "error: dictionary doesnt have entry for panning",
          "error: dictionary doesnt have entry for decoding", "error: error parsing dictionary"}},
        {"entry of the wrong kind",
         with([](Config& c) { c.extra = "@panning 3"; }).Text(),
         {"error: error getting sym value from dict for entry \"panning\"", "error: error parsing dictionary"}},
        {"panning cannot drive the speakers",
         "aurn.aurn_~ @numsources 1 @numspeakers 3 @panning xy @decoding null" + all,
         {"error: Panning configuration not supported (xy): 3 pan channels", "error: couldnt create object"}},
        {"unknown panning name",
         "aurn.aurn_~ @numsources 1 @numspeakers 4 @panning foo @decoding null" + all,
         {"error: Panning configuration not supported (foo): unknown panning name",
          "error: couldnt create object"}},
        {"ambisonic panning without numpan",
         "aurn.aurn_~ @numsources 1 @numspeakers 8 @panning hoa3d @decoding hoa3d" + all,
         {"error: numpan missing for hoa3d panning",
          "error: Panning configuration not supported (hoa3d): 0 pan channels",
          "error: couldnt create object"}},
        {"ambisonic panning with a count that is no order",
         "aurn.aurn_~ @numsources 1 @numspeakers 8 @panning hoa3d @decoding hoa3d @numpan 5" + all,
         {"error: Panning configuration not supported (hoa3d): 5 pan channels", "error: couldnt create object"}},
        {"decoder cannot map the channels",
         "aurn.aurn_~ @numsources 1 @numspeakers 4 @panning angular @decoding ms" + all,
         {"error: Panning/decoding configuration not supported (panning angular, decoding ms: 4 pan channels, 4 "
          "speakers)",
          "error: couldnt create object"}},
        {"transaural decoding without binaural panning",
         "aurn.aurn_~ @numsources 1 @numspeakers 2 @panning angular @decoding transaural" + all,
         {"error: unsupported configuration", "error: couldnt create object"}},
        {"odd internal count with stereo sources",
         "aurn.aurn_~ @numsources 1 @numspeakers 8 @numinternals 3 @numreverbs 1 @numcascades 1 @stereo 1 "
         "@panning angular @decoding null",
         {"error: unsupported configuration", "error: couldnt create object"}},
    };
    // A fresh AurnHost for each case keeps one case's posts out of the next case's comparison.
    for (const FailingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        AurnHost h;
        EXPECT_EQ(h.Create(c.text), nullptr);
        EXPECT_EQ(h.Posts(), c.posts);
    }
}

TEST(AurnCreation, WithoutAnObjectRecordNothingIsMade)
{
    AurnHost h;
    // Set only around Create and cleared right after it, so later host objects allocate normally.
    g_failObjectAlloc = true;
    EXPECT_EQ(h.Create(Config{}), nullptr);
    g_failObjectAlloc = false;
    EXPECT_EQ(h.Posts(), (std::vector<std::string>{"error: couldnt allocate memory"}));
}

TEST(AurnCreation, WithoutADictionaryNoObjectIsMade)
{
    AurnHost h;
    // Calling the constructor directly with no arguments gives it no dictionary. The expected post
    // is a "bug:" line, not an "error:" line.
    EXPECT_EQ(aurn_aurn_new(gensym("aurn.aurn_~"), 0, nullptr), nullptr);
    EXPECT_EQ(h.Posts(), (std::vector<std::string>{"bug: couldnt process dictionnary"}));
}

TEST(AurnCreation, FailedAtomArraysReleaseEverything)
{
    // Fails each of the first five host blocks in turn. Every one must roll back with the same
    // three posts.
    for (long block = 1; block <= 5; ++block)
    {
        SCOPED_TRACE(block);
        AurnHost h;
        g_failHostBlock = block;
        EXPECT_EQ(h.Create(Config{}), nullptr);
        g_failHostBlock = 0;
        const auto posts = h.Posts();
        // Exactly three posts, with no further ones from releasing the partly built object.
        ASSERT_EQ(posts.size(), 3u);
        EXPECT_NE(posts[0].find("error: error allocating memory for attribute"), std::string::npos) << posts[0];
        EXPECT_EQ(posts[1], "bug: couldnt create object");
        EXPECT_EQ(posts[2], "error: couldnt create object");
    }
}

TEST(AurnCreation, AllocationFailuresInTheEngineReleaseEverything)
{
    int failed = 0;
    // The counts are spread across the whole engine build. Some may exceed the number of
    // allocations creation makes; the box is then created and the case skipped, so at least three
    // must fail.
    for (long n : {1L, 3L, 10L, 50L, 200L, 1000L})
    {
        SCOPED_TRACE(n);
        AurnHost h;
        g_armedNew = n;
        g_armNewAfterBlocks = 5; // after the last atom array: reading, checking and building
        t_object* box = h.Create(Config{});
        // Both counters are reset even when they were not consumed, so a leftover countdown cannot
        // fire later, for example while the host is torn down.
        g_newCountdown = 0;
        g_armNewAfterBlocks = 0;
        if (box)
            continue;
        ++failed;
        // The toolkit reports its own allocation failures as its exception.
        const auto posts = h.Posts();
        ASSERT_EQ(posts.size(), 3u);
        // `rfind` with position 0 is a prefix test: the post must begin with this text.
        EXPECT_EQ(posts[0].rfind("error: out of memory", 0), 0u) << posts[0];
        EXPECT_EQ(posts[1], "bug: couldnt create object");
        EXPECT_EQ(posts[2], "error: couldnt create object");
    }
    EXPECT_GE(failed, 3);
}

TEST(AurnCreation, FirstConfigurationFailureStillMakesTheObject)
{
    AurnHost h;
    // The failure lands right after the first object_obex_store. Creation must survive it and
    // leave the object not ready.
    g_failAfterDumpOutlet = true;
    t_object* box = h.Create(Config{});
    g_failAfterDumpOutlet = false;
    ASSERT_NE(box, nullptr) << h.PostText();
    const auto posts = h.Posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front().rfind("bug: exception : out of memory", 0), 0u) << posts.front();
    aurn_aurn_t* x = AurnHost::Record(box);
    EXPECT_FALSE(x->ready);

    // Until the DSP method configures again, perform writes zeros.
    std::vector<double> inA(64, 0.5), inB(64, 0.5), outs[4];
    double* ins[2] = {inA.data(), inB.data()};
    double* outPtrs[4];
    for (int i = 0; i < 4; ++i)
    {
        outs[i].assign(64, 1.0);
        outPtrs[i] = outs[i].data();
    }
    // Calls perform directly with 2 inputs, 4 outputs and 64 frames, bypassing the host's DSP
    // chain.
    aurn_aurn_perform(x, nullptr, ins, 2, outPtrs, 4, 64, 0, nullptr);
    for (auto& o : outs)
        EXPECT_EQ(o, std::vector<double>(64, 0.0));

    // The next DSP start configures with force and the object sounds.
    h.Play(box, {std::vector<double>(9600, 0.5), std::vector<double>(9600, 0.5)});
    ASSERT_TRUE(h.host().startDsp(48000, 64));
    EXPECT_TRUE(x->ready);
    // 100 vectors of 64 frames give 6400 frames. The energy window 5760 to 6400 covers the last 10
    // vectors, well after the start.
    h.host().runVectors(100);
    double e = 0;
    for (auto& c : h.Recorded(box))
        for (size_t i = 5760; i < 6400; ++i)
            e += c[i] * c[i];
    EXPECT_GT(e, 0.0);
}

// `signalOutlets` counts only signal outlets, and the box must have exactly one further outlet.
// `present` and `absent` are attribute names that must or must not exist on the object.
struct ShapeCase
{
    const char* name;
    Config config;
    int inlets;
    int signalOutlets;
    long numpan;
    std::vector<const char*> present;
    std::vector<const char*> absent;
};

TEST(AurnCreation, InletsOutletsAndConfigurationAttributes)
{
    const std::vector<const char*> binauralAttrs{"hrtffile", "itdtype", "headradius", "torsoradius", "neckheight"};
    const std::vector<const char*> hoaEncoding{"hoaencoding", "hoamode", "nfchighpass", "nfcspeakersradius"};
    const std::vector<const char*> hoaDecoding{"hoadecoding", "hoadecodermethod", "hoadecodertype", "hoacrossover"};
    // `a` is taken by value, so join returns a new vector and leaves the named lists unchanged.
    auto join = [](std::vector<const char*> a, const std::vector<const char*>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<const char*> everyOne =
        join(join(join(binauralAttrs, hoaEncoding), hoaDecoding), {"transauralfile", "spreadmode"});
    // Keeps the names of everyOne that are not in `keep`. Names are compared as strings, not as
    // pointers.
    auto without = [&](const std::vector<const char*>& keep) {
        std::vector<const char*> out;
        for (const char* n : everyOne)
            if (std::find_if(keep.begin(), keep.end(), [n](const char* k) { return std::string(k) == n; }) == keep.end())
                out.push_back(n);
        return out;
    };
    const ShapeCase cases[] = {
        {"angular without numpan", Config{}, 2, 4, 4, {}, without({})},
        {"stereo sources", with([](Config& c) { c.numsources = 4; c.stereo = 1; }), 8, 4, 4, {}, without({})},
        {"binaural", with([](Config& c) { c.numsources = 1; c.numspeakers = 2; c.panning = "binaural"; }), 1, 2, 2,
         binauralAttrs, without(binauralAttrs)},
        {"binaural with transaural",
         with([](Config& c) { c.numsources = 1; c.numspeakers = 2; c.panning = "binaural"; c.decoding = "transaural"; }),
         1, 2, 2, join(binauralAttrs, {"transauralfile"}), without(join(binauralAttrs, {"transauralfile"}))},
        {"hoa3d on 16 channels decoded on 8 speakers",
         with([](Config& c) { c.numspeakers = 8; c.panning = "hoa3d"; c.decoding = "hoa3d"; c.extra = "@numpan 16"; }),
         2, 8, 16, join(hoaEncoding, hoaDecoding), without(join(hoaEncoding, hoaDecoding))},
        {"nfchoa3d undecoded",
         with([](Config& c) { c.numspeakers = 16; c.panning = "nfchoa3d"; c.extra = "@numpan 16"; }), 2, 16, 16,
         hoaEncoding, without(hoaEncoding)},
        {"dbap", with([](Config& c) { c.panning = "dbap"; }), 2, 4, 4, {"spreadmode"}, without({"spreadmode"})},
    };
    for (const ShapeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        AurnHost h;
        t_object* box = h.Create(c.config);
        ASSERT_NE(box, nullptr) << h.PostText();
        EXPECT_EQ(h.host().numInlets(box), c.inlets);
        int signals = 0;
        for (int o = 0; o < h.host().numOutlets(box); ++o)
            signals += h.host().outletIsSignal(box, o) ? 1 : 0;
        EXPECT_EQ(signals, c.signalOutlets);
        EXPECT_EQ(h.host().numOutlets(box), c.signalOutlets + 1);
        EXPECT_EQ(AurnHost::Record(box)->numpan, c.numpan);
        t_object* x = AurnHost::Object(box);
        for (const char* name : c.present)
            EXPECT_NE(object_attr_get(x, gensym(name)), nullptr) << name;
        for (const char* name : c.absent)
            EXPECT_EQ(object_attr_get(x, gensym(name)), nullptr) << name;
        EXPECT_TRUE(AurnHost::Record(box)->configured);
    }
}

TEST(AurnCreation, DefaultPositionsRingTheSourcesAndKeepTheEngineLayout)
{
    AurnHost h;
    t_object* box = h.Create(with([](Config& c) { c.numsources = 3; }));
    ASSERT_NE(box, nullptr) << h.PostText();
    const auto sources = h.GetNumbers(box, "sourcespositions");
    // Three sources with x, y, z each give 9 values.
    ASSERT_EQ(sources.size(), 9u);
    for (int i = 0; i < 3; ++i)
    {
        // The sources are spaced 120 degrees apart, with x = sin and y = cos, so 0 degrees is +y.
        // For source 2 the azimuth is 120 degrees, giving x ≈ 0.866 and y = -0.5.
        const double az = i * 120.0 * M_PI / 180.0;
        EXPECT_NEAR(sources[3 * i], std::sin(az), 1e-6);
        EXPECT_NEAR(sources[3 * i + 1], std::cos(az), 1e-6);
        EXPECT_NEAR(sources[3 * i + 2], 0.0, 1e-6);
    }
    velomdsp::CartesianArray layout;
    // The attribute is compared with the engine's own layout, not with a fixed table, so it must
    // mirror whatever default the engine chose.
    aurnext::engine(AurnHost::Record(box))->GetLoudspeakersPositions(layout);
    const auto speakers = h.GetNumbers(box, "speakerspositions");
    ASSERT_EQ(speakers.size(), 12u);
    ASSERT_EQ(layout.Size(), 4u);
    for (unsigned i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(speakers[3 * i], layout[i].x);
        EXPECT_FLOAT_EQ(speakers[3 * i + 1], layout[i].y);
        EXPECT_FLOAT_EQ(speakers[3 * i + 2], layout[i].z);
    }
}

TEST(AurnCreation, BinauralExposesNoSpeakerPositionsButPushesThem)
{
    AurnHost h;
    t_object* box = h.Create(with([](Config& c) { c.numsources = 1; c.numspeakers = 2; c.panning = "binaural"; }));
    ASSERT_NE(box, nullptr) << h.PostText();
    // Binaural exposes no speaker attribute values, yet the engine still holds a two-point layout.
    EXPECT_TRUE(h.GetNumbers(box, "speakerspositions").empty());
    velomdsp::CartesianArray layout;
    aurnext::engine(AurnHost::Record(box))->GetLoudspeakersPositions(layout);
    EXPECT_EQ(layout.Size(), 2u);
}

TEST(AurnCreation, CreationArgumentsApplyAfterTheDefaults)
{
    AurnHost h;
    // doppler takes two values here. sourceairabsorption and reverbid are not given, so they must
    // keep their defaults of 1 1.
    t_object* box = h.Create(with([](Config& c) { c.extra = "@interpolationtime 50 @doppler 1 0"; }));
    ASSERT_NE(box, nullptr) << h.PostText();
    EXPECT_EQ(h.GetNumbers(box, "interpolationtime"), std::vector<double>{50.0});
    EXPECT_EQ(h.GetNumbers(box, "doppler"), (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(h.GetNumbers(box, "sourceairabsorption"), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(h.GetNumbers(box, "reverbid"), (std::vector<double>{1.0, 1.0}));
}

} // namespace
