#pragma once

/// \file
/// The QR Code encoder and its symbol painter, usable without the component or a browser:
///
///     #include <tnuntio/QrCode.h>    // links TNuntio::QrCode (pkg-config: tnuntio-qrcode)

#include "Version.h"
#include "qrcode/MQrcode.h"
#include "qrcode/QREncoder.h"
