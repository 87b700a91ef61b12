#include "http/RequestKinds.h"

#include "http/NMHttp.h"

#include <algorithm>

namespace
{

using U = const std::string &;

// Constant-initialised, so that tables of other files may refer to its rows
// during their own initialisation.
constexpr TRequestKind Kinds[] = {
    {cmdGet, "GET", "GET", false, nullptr, nullptr, false, [](TNMHTTP &h, U u, U) { h.Get(u); }},
    {cmdOptions, "OPTIONS", "OPTIONS", false, nullptr, nullptr, false,
     [](TNMHTTP &h, U u, U) { h.Options(u); }},
    {cmdHead, "HEAD", "HEAD", false, nullptr, nullptr, false, [](TNMHTTP &h, U u, U) { h.Head(u); }},
    {cmdPost, "POST", "POST", true, nullptr, nullptr, true, [](TNMHTTP &h, U u, U d) { h.Post(u, d); }},
    {cmdPut, "PUT", "PUT", true, nullptr, nullptr, true, [](TNMHTTP &h, U u, U d) { h.Put(u, d); }},
    {cmdPatch, "PATCH", "PATCH", true, nullptr, nullptr, true, [](TNMHTTP &h, U u, U d) { h.Patch(u, d); }},
    {cmdDelete, "DELETE", "DELETE", false, nullptr, nullptr, false, [](TNMHTTP &h, U u, U) { h.Delete(u); }},
    {cmdTrace, "TRACE", "TRACE", true, nullptr, nullptr, true, [](TNMHTTP &h, U u, U d) { h.Trace(u, d); }},
    {cmdCopy, "COPY", "COPY", false, "URI-header", "destination URI", true,
     [](TNMHTTP &h, U u, U d) { h.Copy(u, d); }},
    {cmdMove, "MOVE", "MOVE", false, "URI-header", "destination URI", true,
     [](TNMHTTP &h, U u, U d) { h.Move(u, d); }},
    {cmdLink, "LINK", "LINK", false, "Link", "link value", true, [](TNMHTTP &h, U u, U d) { h.Link(u, d); }},
    {cmdUnlink, "UNLINK", "UNLINK", false, "Link", "link value", true,
     [](TNMHTTP &h, U u, U d) { h.Unlink(u, d); }},
    {cmdBare, "BARE", "", true, nullptr, nullptr, true, [](TNMHTTP &h, U u, U d) { h.BareRequest(u, d); }},
};

// One row per CmdType; a kind takes data exactly when it carries a body or
// names a target.
constexpr bool wellFormed()
{
    for (int cmd = cmdGet; cmd <= cmdBare; ++cmd)
        if (std::count_if(std::begin(Kinds), std::end(Kinds),
                          [cmd](const TRequestKind &k) { return k.Cmd == cmd; }) != 1)
            return false;
    for (const TRequestKind &k : Kinds)
        if (k.TakesData != (k.CarriesBody || k.TargetField) || !k.TargetField != !k.TargetName)
            return false;
    return std::size(Kinds) == cmdBare + 1;
}
static_assert(wellFormed());

} // namespace

std::span<const TRequestKind> requestKinds()
{
    return Kinds;
}

const TRequestKind &requestKind(CmdType cmd)
{
    // Every CmdType has its row (wellFormed), so the search always ends on one.
    return *std::find_if(std::begin(Kinds), std::end(Kinds),
                         [cmd](const TRequestKind &k) { return k.Cmd == cmd; });
}
