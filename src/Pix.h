#pragma once

/// \file
/// The static PIX payment-code builder, usable without the component or a browser:
///
///     #include <tnuntio/Pix.h>       // links TNuntio::Pix (pkg-config: tnuntio-pix)

#include "Version.h"
#include "pix/PixBuilder.h"
