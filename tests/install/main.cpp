#include <iostream>

#include "text/VelomDspString.h"

int main()
{
    std::cout << velomdsp::String(0.1f) << std::endl;
    return 0;
}
