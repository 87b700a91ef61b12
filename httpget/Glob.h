// SPDX-License-Identifier: Apache-2.0
// curl's address globs: "{a,b}" sets and "[1-9]", "[01-10:2]", "[a-z]"
// ranges, each address of a glob made on demand from its number, so that a
// glob of a million addresses costs no more memory than the text it came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TGlob
{
public:
    // The addresses that the text stands for. A bad glob is a TFailure with
    // ExitMalformedAddress whose message names the fault and points at it,
    // in curl's words ("bad range in URL position 21:").
    explicit TGlob(const std::string &pattern);
    // The text as the one address it is (-g): nothing in it is special.
    static TGlob literal(const std::string &address);

    // At least 1; the product of the globs' sizes.
    uint64_t Count() const { return FCount; }
    // Address number `index` (below Count()), in curl's order: the last glob
    // changes fastest.
    std::string Address(uint64_t index) const;
    // An -o name with each "#N" (N from 1 to the number of globs) replaced by
    // the N-th glob's text in address number `index`; any other '#' stays.
    std::string FillName(const std::string &name, uint64_t index) const;

private:
    TGlob() = default;

    struct TPiece {
        enum TKind { Text, Set, Numbers, Letters } Kind = Text;
        std::string Literal;             // Text
        std::vector<std::string> Values; // Set
        uint64_t First = 0;              // Numbers and Letters
        uint64_t Step = 1;
        uint64_t Size = 1; // how many values; 1 for Text
        size_t Width = 0;  // Numbers: zero-padded to this many digits

        std::string Value(uint64_t k) const;
    };
    // The value of each glob (not the text between them) in address number `index`.
    std::vector<std::string> Choices(uint64_t index) const;

    std::vector<TPiece> FPieces;
    uint64_t FCount = 1;
};
