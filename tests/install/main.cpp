// Calls one function of every exported library and prints what each gave, one line each.
#include <iostream>

#include "hrtf/AurnMaxMSPCollFile.h"
#include "jxm/jxm.h"
#include "kelvory.h"
#include "max/VelomMaxTextForms.h"
#include "maxhost/maxapi.h"
#include "sdif/Sdif.h"
#include "sofa/SOFAApiInfos.h"
#include "text/VelomDspString.h"
#include "wovel/units.h"

// Calls one function from each exported library and prints each result on its own line, so the
// program needs every library's headers and binaries to build and run.
int main()
{
    std::cout << velomdsp::String(0.1f) << '\n';
    std::cout << sofa::ApiInfos::GetAPIVersion() << '\n';
    std::cout << Aurn::GetSamplingRateFromCollFileName(velomdsp::File("set-48000.coll"), 44100) << '\n';
    std::cout << velommax::long2string(42) << '\n';
    std::cout << gensym("consumer")->s_name << '\n';
    // The class pointer is read only after jxmlib_init has run, so the printed word shows its
    // state after that call.
    jxmlib_init();
    std::cout << (jxk_number_class != nullptr ? "number class" : "none") << '\n';
    std::cout << kelvory_number_of_arguments("ff") << '\n';
    std::cout << wovel_unit_from_name("ms") << '\n';
    // Converts the text to a signature and back, so the line shows the round trip.
    std::cout << SdifSignatureToString(SdifStringToSignature("1NVTx")) << '\n';
    return 0;
}
