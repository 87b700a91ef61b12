// SPDX-License-Identifier: Apache-2.0
// Encodes a stream into Base64 (uuMime) or uuencode (uuCode) lines of 45
// source bytes each.
#pragma once

#include "platform/Classes.h"

#include <cstdint>

enum UUMethods : uint8_t { uuMime = 0, uuCode = 1 };

class TNMUUProcessor : public TComponent
{
public:
    explicit TNMUUProcessor(TComponent *AOwner);

    // Encodes all of SourceStream onto TargetStream at its position; leaves
    // SourceStream at its end and TargetStream at 0.
    void EncodeStream();

    TNotifyEvent OnBeginEncode;
    TNotifyEvent OnEndEncode;
    TNotifyEvent OnBeginDecode; // never raised
    TNotifyEvent OnEndDecode;   // never raised
    char Alphabet[64] = {};
    TStream *SourceStream = nullptr; // not owned
    TStream *TargetStream = nullptr; // not owned
    UUMethods Method = uuMime;
};
