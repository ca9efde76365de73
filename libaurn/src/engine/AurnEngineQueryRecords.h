#pragma once

// The information records the engine's queries fill: the HOA encoder summary and the HOA
// decoder summary live with their classes.
#include "decoder/AurnHOADecoder.h"
#include "pan/AurnHOAEncodingInfos.h"
