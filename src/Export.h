#pragma once

/// \file
/// The export mark of the public API.

/// Marks the public API of the installed libraries (libtnuntio, libtnuntio-qrcode,
/// libtnuntio-pix). Everything is built with hidden symbols; only what carries this mark
/// is visible to programs that link a shared library. Inside the build, where programs
/// and tests link the layers statically, the mark changes nothing.
#define NUNTIO_EXPORT __attribute__((visibility("default")))
