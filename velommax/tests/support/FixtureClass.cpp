/*
 * Builds and registers three test classes with the host: a signal object carrying many kinds of
 * attributes, documentation and callbacks; a plain object with a long and an atom array; and an
 * object whose only attribute is invisible. SetUpTestClasses registers them once, guarded by the
 * fixture class pointer. Fixture creation takes its box from "#B", sets the array counts, resets
 * attributes, then applies the creation dictionary before making outlets. The "flaky" and "big"
 * attributes read through custom getters driven by counters and a vector held in t_fixture, which
 * the tests set to force failures and oversized states.
 */
#include "FixtureClass.h"

#include "max/VelomMaxAttribute.h"
#include "max/VelomMaxCommonSymbols.h"
#include "max/VelomMaxMessages.h"

#include <cstddef>
#include <cstring>

using namespace velommax;

namespace velommax_test
{

namespace
{

// Filled in by the set-up routines. Each creation routine allocates from its class, so
// SetUpTestClasses must run before any object is created.
t_class* s_fixture_class = nullptr;
t_class* s_ab_class = nullptr;
t_class* s_empty_class = nullptr;

template <typename F> method asMethod(F f)
{
    return reinterpret_cast<method>(f);
}

t_object* self(t_fixture* x)
{
    return reinterpret_cast<t_object*>(x);
}

// Each call is counted. In mode 1 every call after flaky_after fails; in mode 2 the n-th call
// returns n atoms, so the third call gives 3; otherwise one atom holding flaky is returned.
t_max_err flaky_get(t_fixture* x, t_object*, long* ac, t_atom** av)
{
    ++x->flaky_calls;
    if (x->flaky_mode == 1 && x->flaky_calls > x->flaky_after)
        return MAX_ERR_GENERIC;
    const long n = x->flaky_mode == 2 ? static_cast<long>(x->flaky_calls) : 1;
    char alloc = 0;
    // atom_alloc_array may reuse a caller array in *av; its failure is reported as out of memory.
    if (atom_alloc_array(n, ac, av, &alloc) != MAX_ERR_NONE)
        return MAX_ERR_OUT_OF_MEM;
    for (long i = 0; i < n; ++i)
        atom_setlong(*av + i, x->flaky);
    *ac = n;
    return MAX_ERR_NONE;
}

t_max_err big_get(t_fixture* x, t_object*, long* ac, t_atom** av)
{
    // An object that never got the big vector reports zero atoms.
    const long n = x->big ? static_cast<long>(x->big->size()) : 0;
    char alloc = 0;
    if (atom_alloc_array(n, ac, av, &alloc) != MAX_ERR_NONE)
        return MAX_ERR_OUT_OF_MEM;
    for (long i = 0; i < n; ++i)
        atom_setlong(*av + i, (*x->big)[static_cast<size_t>(i)]);
    *ac = n;
    return MAX_ERR_NONE;
}

// The vector is resized to exactly ac and each atom is read as a long. Without the vector the set
// fails.
t_max_err big_set(t_fixture* x, t_object*, long ac, t_atom* av)
{
    if (!x->big)
        return MAX_ERR_GENERIC;
    x->big->assign(static_cast<size_t>(ac), 0);
    for (long i = 0; i < ac; ++i)
        (*x->big)[static_cast<size_t>(i)] = atom_getlong(av + i);
    return MAX_ERR_NONE;
}

void* fixture_new(t_symbol*, long argc, t_atom* argv)
{
    auto* x = static_cast<t_fixture*>(ObjectAlloc(s_fixture_class));
    if (!x)
        return nullptr;
    // The box is read from "#B" at creation time and is used by the notification at the end of
    // this routine.
    t_symbol* boxBinding = gensym("#B");
    x->header.box = boxBinding->s_thing;
    // The arrays hold their full count from creation on, so the reset below fills them.
    x->weights_count = 4;
    x->tags_count = 3;
    reset_attributes(self(x));
    // If the creation arguments fail, the half-built object is freed and creation returns null.
    if (!dictionary_process_all(self(x), static_cast<short>(argc), argv, true))
    {
        object_free(x);
        return nullptr;
    }
    // The dump outlet is made before the signal outlet so that it ends up rightmost. The true flag
    // sets Z_NO_INPLACE.
    AddDumpOutlet(self(x));
    CreateDspInletsAndOutlets(&x->header, 1, 1, true);
    object_notify(x->header.box, CommonSymbols().s_attr_modified, nullptr);
    return x;
}

// The object leaves the DSP chain before its extra vector is deleted. Deleting a null big is
// harmless.
void fixture_free(t_fixture* x)
{
    RemoveFromDspChain(&x->header);
    delete x->big;
}

void fixture_perform64(t_fixture*, t_object*, double** ins, long, double** outs, long, long frames, long, void*)
{
    // The perform routine copies the input straight to the output, one block of frames.
    std::memcpy(outs[0], ins[0], static_cast<size_t>(frames) * sizeof(double));
}

void fixture_dsp64(t_fixture* x, t_object* dsp64, short*, double, long, long)
{
    object_method(dsp64, gensym("dsp_add64"), x, reinterpret_cast<void*>(fixture_perform64), 0L, nullptr);
}

void fixture_assist(t_fixture*, void*, long io, long, char* text)
{
    strncpy_zero(text, io == ASSIST_INLET ? "(signal) input" : "(signal) output", 512);
}

void fixture_postdspstate(t_fixture* x)
{
    object_post(self(x), "1 inlet, 1 outlet");
}

void fixture_bang(t_fixture* x)
{
    object_post(self(x), "bang");
}

void fixture_move(t_fixture* x, t_symbol* s, long argc, t_atom* argv)
{
    post_message(self(x), argc, argv, s->s_name);
}

// One class attribute with its attribute attributes given as (name, text) pairs.
void addAttribute(t_class* c, t_object* attr, std::initializer_list<std::pair<const char*, const char*>> attrattrs)
{
    class_addattr(c, attr);
    t_symbol* name = attr_getname(attr);
    for (const auto& [aa, text] : attrattrs)
    {
        t_symbol* type = gensym("symbol");
        if (!std::strcmp(aa, "default") || !std::strcmp(aa, "minvalue") || !std::strcmp(aa, "maxvalue"))
            type = attr_gettype(attr);
        else if (!std::strcmp(aa, "invisible") || !std::strcmp(aa, "dontreset") || !std::strcmp(aa, "order"))
            type = gensym("long");
        class_attr_addattr_parse(c, name->s_name, aa, type, 0, text);
    }
}

t_object* longAttribute(const char* name, long flags, long offset)
{
    return attr_offset_new(name, gensym("long"), flags, nullptr, nullptr, offset);
}

// Documentation attributes are opaque to the user for both get and set, and hidden in the
// documentation category.
void documentationAttribute(t_class* c, const char* name, long offset, const char* label)
{
    addAttribute(c,
                 attr_offset_new(name, gensym("symbol"), ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER, nullptr,
                                 nullptr, offset),
                 {{"invisible", "1"}, {"category", "documentation"}, {"label", label}});
}

void setUpFixtureClass()
{
    // Must come before any routine below that reads CommonSymbols.
    InitCommonSymbols();
    t_class* c = class_new("velommax.fixture~", asMethod(fixture_new), asMethod(fixture_free),
                           sizeof(t_fixture), nullptr, A_GIMME, 0);
    AddClassFlagNewDictionary(c);

    documentationAttribute(c, "classdigest", offsetof(_VelomMspObject, classdigest), "A fixture of the layer.");
    documentationAttribute(c, "classdescription", offsetof(_VelomMspObject, classdescription),
                           "velommax.fixture~ exercises the shared messages; velommax.fixture~ is not a product.");
    documentationAttribute(c, "classseealso", offsetof(_VelomMspObject, classseealso),
                           "aurn.aurn_~ ,aurn.oper_ , aurn.aurn~");
    documentationAttribute(c, "externalversion", offsetof(_VelomMspObject, externalversion),
                           "1.2.3 (Build test) (32 bits float)");

    addAttribute(c, longAttribute("mute", 0, offsetof(_VelomMspObject, mute)),
                 {{"default", "0"}, {"label", "mute dsp"}, {"style", "onoff"}});
    addAttribute(c, longAttribute("bypass", 0, offsetof(_VelomMspObject, bypass)),
                 {{"default", "0"}, {"label", "bypass dsp"}, {"style", "onoff"}});
    addAttribute(c,
                 attr_offset_new("automute", gensym("float32"), 0, nullptr, nullptr,
                                 offsetof(_VelomMspObject, automute)),
                 {{"default", "20"}, {"label", "threshold for auto-muting"}, {"units", "sec"}});
    addAttribute(c, longAttribute("downsampling2x", 0, offsetof(_VelomMspObject, downsampling2x)),
                 {{"default", "0"}, {"label", "downsampling dsp"}});

    AddCommonMethods(c);
    AddResetMethod(c);
    AddMspMethods(c);
    AddDspChainMethod(c, asMethod(fixture_dsp64));
    AddPostDspInletsStatus(c, asMethod(fixture_postdspstate));
    AddAssistMethod(c, asMethod(fixture_assist));
    AddDumpMethod(c);

    AddMethodNoArgument(c, asMethod(fixture_bang), "bang");
    class_doc_method(c, "bang", "posts <m>bang</m> and nothing else.");
    AddMethodGimme(c, asMethod(fixture_move), "move");
    class_doc_method(c, "move", "moves one point.");
    class_doc_method_arg(c, "move", "point index", "int");
    class_doc_method_arg(c, "move", "position", "list of float");

    t_object* gain = longAttribute("gain", 0, offsetof(t_fixture, gain));
    // The clip filter holds gain between 0 and 10 on both sides, so a dictionary value of 40 lands
    // on 10.
    attr_addfilter_clip(gain, 0, 10, 1, 1);
    addAttribute(c, gain, {{"minvalue", "0"}, {"maxvalue", "10"}, {"default", "3"}, {"label", "gain in steps"}});
    class_attr_addattr_parse(c, "gain", "units", gensym("symbol"), ATTR_GET_OPAQUE_USER, "steps");

    // Array attributes store their live count in a separate field, which fixture_new sets to the
    // full length.
    addAttribute(c,
                 attr_offset_array_new("weights", gensym("float32"), 4, 0, nullptr, nullptr,
                                       offsetof(t_fixture, weights_count), offsetof(t_fixture, weights)),
                 {{"default", "0.5 0.5 0.5 0.5"}, {"label", "weights \"<&>\""}});
    addAttribute(c,
                 attr_offset_array_new("tags", gensym("atom"), 3, 0, nullptr, nullptr, offsetof(t_fixture, tags_count),
                                       offsetof(t_fixture, tags)),
                 {{"default", "alpha 2 0.5"}, {"label", "tags"}, {"description", "a list of <m>anything</m>"}});
    addAttribute(c, attr_offset_new("mode", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_fixture, mode)),
                 {{"default", "linear"}, {"label", "interpolation mode"}, {"style", "enum"},
                  {"enumvals", "linear cubic spline"}});
    // Invisible, so it stays out of the state but can still be named in dumpdict.
    addAttribute(c, longAttribute("secret", 0, offsetof(t_fixture, secret)), {{"invisible", "1"}, {"default", "5"}});
    addAttribute(c, longAttribute("readonly", ATTR_SET_OPAQUE_USER, offsetof(t_fixture, readonly)),
                 {{"default", "4"}});
    // dontreset makes a reset leave size as it is.
    addAttribute(c, longAttribute("size", 0, offsetof(t_fixture, size)),
                 {{"default", "2"}, {"dontreset", "1"}, {"label", "size"}});
    // Given no default, so it keeps whatever value the reset leaves.
    addAttribute(c, longAttribute("nodefault", 0, offsetof(t_fixture, nodefault)), {{"label", "no default"}});
    // Only a getter is given, so reads go through flaky_get and its failure counters.
    addAttribute(c,
                 attr_offset_new("flaky", gensym("long"), 0, asMethod(flaky_get), nullptr, offsetof(t_fixture, flaky)),
                 {{"default", "7"}});

    // The class must be set up for DSP before it is registered in the box namespace.
    class_dspinit(c);
    class_register(gensym("box"), c);
    s_fixture_class = c;
}

struct t_ab
{
    t_object ob;
    t_atom_long a;
    t_atom b[2];
    t_atom_long b_count;
};

void* ab_new(t_symbol*, long, t_atom*)
{
    auto* x = static_cast<t_ab*>(ObjectAlloc(s_ab_class));
    if (x)
        AddDumpOutlet(&x->ob);
    return x;
}

void setUpAbClass()
{
    // No free routine is given because t_ab owns nothing beyond its fields.
    t_class* c = class_new("velommax.ab~", asMethod(ab_new), nullptr, sizeof(t_ab), nullptr, A_GIMME, 0);
    AddCommonMethods(c);
    AddDumpMethod(c);
    AddResetMethod(c);
    class_addattr(c, longAttribute("a", 0, offsetof(t_ab, a)));
    class_addattr(c, attr_offset_array_new("b", gensym("atom"), 2, 0, nullptr, nullptr, offsetof(t_ab, b_count),
                                           offsetof(t_ab, b)));
    class_register(gensym("box"), c);
    s_ab_class = c;
}

struct t_empty
{
    t_object ob;
    t_atom_long hidden;
};

void* empty_new(t_symbol*, long, t_atom*)
{
    auto* x = static_cast<t_empty*>(ObjectAlloc(s_empty_class));
    if (x)
        AddDumpOutlet(&x->ob);
    return x;
}

void setUpEmptyClass()
{
    t_class* c = class_new("velommax.empty~", asMethod(empty_new), nullptr, sizeof(t_empty), nullptr, A_GIMME, 0);
    AddCommonMethods(c);
    AddDumpMethod(c);
    // Its only attribute is invisible, so the object has no state and its preset reports an error.
    addAttribute(c, longAttribute("hiddenvalue", 0, offsetof(t_empty, hidden)), {{"invisible", "1"}});
    class_register(gensym("box"), c);
    s_empty_class = c;
}

} // namespace

void SetUpTestClasses()
{
    // The classes are registered only once, however many times this is called.
    if (s_fixture_class)
        return;
    setUpFixtureClass();
    setUpAbClass();
    setUpEmptyClass();
}

void AddBigAttribute(t_object* fixture)
{
    auto* x = reinterpret_cast<t_fixture*>(fixture);
    // The vector is made once per object and deleted in fixture_free. Calling this again reuses
    // it.
    if (!x->big)
        x->big = new std::vector<t_atom_long>(40000, 1);
    // The offsets are 0 because big_get and big_set do all the storage through the vector.
    object_addattr(fixture, attr_offset_array_new("big", gensym("long"), 40000, 0, asMethod(big_get),
                                                  asMethod(big_set), 0, 0));
}

} // namespace velommax_test
