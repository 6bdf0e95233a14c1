#pragma once

/// \file
/// Everything a program that hosts the messaging component includes:
///
///     #include <tnuntio/TNuntio.h>   // links TNuntio::TNuntio (pkg-config: tnuntio)
///
/// TNuntioRuntime starts the browser runtime in main(); TNuntio drives one session and
/// reports through its On… events with the response classes of model/Classes.h.

#include "Version.h"
#include "base/DialogService.h"
#include "base/NuntioException.h"
#include "base/Types.h"
#include "component/Nuntio.h"
#include "component/NuntioRuntime.h"
#include "model/Classes.h"
#include "settings/AdjustNumber.h"
#include "settings/Config.h"
