/*
 * Registers the service messages that the layer's signal externals share on a host class, and
 * documents each one with class_doc_method. It also implements two of the handlers, the version
 * post and the DSP status post. The state handlers are bound here but defined in the state module.
 * class_doc_method_arg only extends an entry that class_doc_method has already created, so each
 * argument note must come after its message's description.
 */
#include "max/VelomMaxMessages.h"

#include "max/VelomMaxAttribute.h"
#include "max/VelomMaxCommonSymbols.h"
#include "max/VelomMaxState.h"
#include "max/VelomMaxXmlDocumentation.h"

namespace velommax
{

namespace
{

// Casts a handler of any signature to the host's generic method type so it can be registered. The
// host calls it with the argument layout implied by the type flags given at registration, so the
// handler's real signature must match those flags.
template <typename F> method asMethod(F f)
{
    return reinterpret_cast<method>(f);
}

// Argument label shared by "postattributes", "dump" and "reset", which all take an optional
// attribute name.
const char* const kAttributeNameArgument = "name of the attribute";

} // namespace

void AddCommonMethods(t_class* c)
{
    class_addmethod(c, asMethod(generatexml), "generatexml", 0);
    class_doc_method(c, "generatexml", "this method is for service use only.");

    class_addmethod(c, asMethod(postversion), "version", 0);
    class_doc_method(c, "version", "post version of the object to the Max window.");

    AddMethodGimme(c, asMethod(postattributes), "postattributes");
    class_doc_method(c, "postattributes",
                     "post the value of an attribute to Max window. <br/> if no attribute name is specified this "
                     "post the value of all attributes.");
    class_doc_method_arg(c, "postattributes", kAttributeNameArgument, "symbol");

    // A_CANT means these can only be called directly by the host with pointer arguments, never by
    // a patcher message, so they get no documentation entry.
    class_addmethod(c, asMethod(velommax_getvalueof), "getvalueof", A_CANT, 0);
    class_addmethod(c, asMethod(velommax_setvalueof), "setvalueof", A_CANT, 0);
    // Takes no arguments; velommax_preset answers it by writing a "recallpreset" line into the
    // preset buffer.
    class_addmethod(c, asMethod(velommax_preset), "preset", 0);

    AddMethodGimme(c, asMethod(velommax_recallpreset), "recallpreset");
    class_doc_method(c, "recallpreset",
                     "this method is provided for compatibility with the Max/MSP <m>preset</m> object. This method "
                     "is called by the preset object when recalling a preset. This should not be used in any other "
                     "situation.");

    AddMethodGimme(c, asMethod(export_dict), "exportdict");
    class_doc_method(c, "exportdict", "export current state as a JSON file.");

    AddMethodGimme(c, asMethod(dump_dict), "dumpdict");
    class_doc_method(c, "dumpdict", "outputs current state as a dictionary (through the dump outlet).");

    // The single symbol is the name of a registered dictionary, which readdict looks up.
    class_addmethod(c, asMethod(readdict), "dictionary", A_SYM, 0);
    class_doc_method(c, "dictionary", "receives and parses a dictionary (of attributes).");
}

void AddDumpMethod(t_class* c)
{
    AddMethodGimme(c, asMethod(dump), "dump");
    class_doc_method(c, "dump",
                     "dump value of an attribute. <br/> if no attribute-name is specified this will dump the value "
                     "of all attributes.");
    class_doc_method_arg(c, "dump", kAttributeNameArgument, "symbol");
}

void AddResetMethod(t_class* c)
{
    AddMethodGimme(c, asMethod(reset), "reset");
    class_doc_method(c, "reset",
                     "reset one attribute to its default value. <br/> if no attribute name is specified this will "
                     "reset the value of all attributes.");
    class_doc_method_arg(c, "reset", kAttributeNameArgument, "symbol");
}

void AddMspMethods(t_class* c)
{
    class_addmethod(c, asMethod(postdspstatus), "postdspstatus", 0);
    class_doc_method(c, "postdspstatus", "post information about the dsp status in the Max window.");
}

void AddAssistMethod(t_class* c, method m)
{
    // A_CANT because the host calls "assist" directly with pointer arguments to get inlet and
    // outlet hover text.
    class_addmethod(c, m, "assist", A_CANT, 0);
}

void AddPostDspInletsStatus(t_class* c, method m)
{
    class_addmethod(c, m, "postdspstate", 0);
    class_doc_method(c, "postdspstate", "post information about the dsp connections.");
}

void AddDspChainMethod(t_class* c, method m)
{
    class_addmethod(c, m, "dsp64", A_CANT, 0);
}

void postversion(t_object* x)
{
    // The version text is read from the "label" of the externalversion attribute, not from its
    // value.
    MaxAttribute version(x, "externalversion");
    if (version.IsNull())
    {
        object_error(x, "Couldnt get external version");
        return;
    }
    long ac = 0;
    t_atom* av = nullptr;
    // av is allocated by the host and is freed after either branch has posted.
    const t_max_err err = object_attr_getvalueof(version.GetHostAttribute(), CommonSymbols().s_label, &ac, &av);
    if (err == MAX_ERR_NONE && ac >= 1 && av && av[0].a_type == A_SYM)
        object_post(x, "Version %s", av[0].a_w.w_sym->s_name);
    else
        object_post(x, "unknown version");
    sysmem_freeptr(av);
}

void postdspstatus(_VelomMspObject* x)
{
    t_object* o = &x->ob.z_ob;
    // A nonzero disabled word also counts as muted, and mute is tested before bypass, so an object
    // that is both muted and bypassed reports muted.
    if (x->mute == 1 || x->ob.z_disabled != 0)
        object_post(o, "dsp processing is muted");
    else if (x->bypass == 1)
        object_post(o, "dsp processing is bypassed");
    else
        object_post(o, "dsp processing is enabled");
    // This is the host's global audio state, independent of this object's mute and bypass.
    if (sys_getdspstate())
        object_post(o, "dsp is on");
    else
        object_post(o, "dsp is off");
}

} // namespace velommax
