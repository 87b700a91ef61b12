// SPDX-License-Identifier: Apache-2.0
// How a page's character set is found: from the reply header, from the
// page's own <meta>, or from its bytes; and the page body kept for the pane.
#pragma once

#include "app/Charset.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <optional>
#include <string>
#include <string_view>

// The charset parameter of the reply header's Content-Type, or empty.
std::string charsetOfContentType(std::string_view header);
// The character set a page declares in a <meta charset> or <meta
// http-equiv="Content-Type"> within its first 1024 bytes, or empty.
std::string charsetOfMeta(std::string_view body);

// A page body on its way to the pane. It is read in the character set that
// the reply's Content-Type names, else the one the page declares in a <meta>,
// else UTF-8 when the bytes are UTF-8 (a few malformed bytes, shown as
// U+FFFD each, do not make a UTF-8 page Windows-1252), else Windows-1252. A
// name that Qt does not know is read as Windows-1252 as well.
//
// Only the leading part of the body can ever reach the pane, so the bytes
// are kept just until that part is complete: a page without end costs a
// bounded amount of memory, and the pane shows the same text as it would
// for the whole body.
class TPageText
{
public:
    // capacity: characters the pane can hold.
    explicit TPageText(qsizetype capacity);

    // Forgets the bytes of an earlier page.
    void Clear();
    // Keeps the next bytes of the body whose reply header is given; false
    // once nothing that arrives later could reach the pane.
    bool Add(std::string_view header, const char *data, size_t size);
    // The characters of what arrived, in the page's character set.
    QString Text(std::string_view header);
    // The same, with the bytes that the reading did not keep as they came.
    // A character set other than UTF-8 and Windows-1252 gives no marks.
    QString Text(std::string_view header, TByteMarks &marks);

    size_t KeptBytes() const { return FBytes.size(); }

    // How many leading bytes decide between UTF-8 and Windows-1252, and so
    // how many are kept at least: enough for a full pane in either (a
    // character is one to four bytes, and one or two units of the pane).
    qsizetype SniffBytes() const { return 4 * FCapacity + 4; }

private:
    // How the body is read: a character set Qt knows by name, or one of the
    // two read without a name lookup.
    struct TReading {
        enum TKind { Utf8, Windows1252, Named } Kind = Windows1252;
        QByteArray Name;
    };
    TReading Choose(std::string_view header, bool complete) const;
    bool Full(const char *data, size_t size);

    qsizetype FCapacity;
    std::string FBytes;
    std::optional<TReading> FReading;
    // Counts the characters of a page in a character set where bytes per
    // character are not bounded (escape sequences, UTF-7).
    std::optional<QStringDecoder> FCounter;
    qsizetype FCounted = 0;
    bool FFull = false;
};
