// SPDX-License-Identifier: Apache-2.0
// The thirteen request kinds of the HTTP client, one row each: the word
// that names it, the method word of its request line, what its data is, and
// the operation that sends it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

enum CmdType : uint8_t {
    cmdGet,
    cmdOptions,
    cmdHead,
    cmdPost,
    cmdPut,
    cmdPatch,
    cmdCopy,
    cmdMove,
    cmdDelete,
    cmdLink,
    cmdUnlink,
    cmdTrace,
    cmdBare
};

class TNMHTTP;

// Sends a request of one kind with the client's operation for it; data is
// the operation's second argument, for a kind that takes one.
using TKindCall = void (*)(TNMHTTP &http, const std::string &url, const std::string &data);

struct TRequestKind {
    CmdType Cmd;
    // The kind's name as a user writes it (httpget's -X).
    const char *Name;
    // The request line's first word; empty for a bare request, which has no
    // request line of its own.
    const char *Method;
    // The data is the request's body, sent with its length.
    bool CarriesBody;
    // The header line that carries the target of a kind that names one
    // (COPY and MOVE a destination, LINK and UNLINK a link value), and what
    // a message calls that target; null for the other kinds.
    const char *TargetField;
    const char *TargetName;
    // The operation takes a second argument: the body or the target.
    bool TakesData;
    TKindCall Call;
};

// Every kind, in the order a user is shown them.
std::span<const TRequestKind> requestKinds();
const TRequestKind &requestKind(CmdType cmd);
