/*
 * Implements the text helpers, component ownership, string list and byte streams that the
 * components stand on. CompareText is the list's one ordering: sorting, binary search and linear
 * lookup use it, so they agree on which lines are equal. Owner and child share the owner's list,
 * which the child joins in its constructor and leaves in its destructor. The memory stream keeps
 * its own position, while the file stream leaves it to the system's descriptor. Raw stream calls
 * report a shortfall by their result, and ReadBuffer and WriteBuffer turn it into exceptions.
 */
#include "platform/Classes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------- helpers

int32_t StrToInt(const std::string &text)
{
    // Declared to return a value only so that callers can write "return fail()"; it always throws.
    auto fail = [&]() -> int32_t { throw EConvertError("'" + text + "' is not a valid integer value"); };
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Catches the empty text and a lone sign.
    if (i == text.size())
        return fail();
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < '0' || c > '9')
            return fail();
        value = value * 10 + (c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        // The limit is one above INT32_MAX to let "-2147483648" through; the same digits without
        // the minus fail the range check below.
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            return fail();
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return fail();
    return static_cast<int32_t>(value);
}

// Folding goes to upper case, which decides where the characters between the cases sort: '_' (95)
// comes after every letter, as 'a' counts as 65.
static unsigned char foldAscii(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

// Bytes compare as unsigned, so those from 0x80 up sort after ASCII. When one text is the start of
// the other, the shorter comes first: "ab" before "abc".
int CompareText(const std::string &a, const std::string &b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int d =
            foldAscii(static_cast<unsigned char>(a[i])) - foldAscii(static_cast<unsigned char>(b[i]));
        if (d != 0)
            return d;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::string UpperCase(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return text;
}

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 characters stay intact.
std::string LowerCase(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

// ---------------------------------------------------------------- components

TComponent::TComponent(TComponent *AOwner) : FOwner(AOwner)
{
    // Appending keeps the list in order of creation, which DestroyComponents relies on to free the
    // newest first.
    if (FOwner)
        FOwner->FComponents.push_back(this);
}

TComponent::~TComponent()
{
    // Must happen while FComponents still exists, because each child's destructor edits that list
    // through its FOwner.
    DestroyComponents();
    if (FOwner) {
        auto &list = FOwner->FComponents;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void TComponent::DestroyComponents()
{
    // Each child removes itself from FComponents in its destructor.
    while (!FComponents.empty()) {
        // The last entry is fetched anew on each pass, since a deletion changes the vector and a
        // child's destructor may free siblings as well.
        TComponent *child = FComponents.back();
        delete child;
    }
}

// ---------------------------------------------------------------- string list

const std::string &TStringList::operator[](int index) const
{
    if (index < 0 || index >= Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    return FItems[static_cast<size_t>(index)];
}

// Refused on a sorted list, because a line replaced in place could break the order that Find
// needs.
void TStringList::Put(int index, const std::string &s)
{
    if (FSorted)
        throw EStringListError("Operation not allowed on sorted list");
    if (index < 0 || index >= Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems[static_cast<size_t>(index)] = s;
}

int TStringList::Add(const std::string &s)
{
    if (!FSorted) {
        FItems.push_back(s);
        return Count() - 1;
    }
    int index = 0;
    // Find sets the index even when the text is absent: adding "b" to "a", "c" gives 1. Duplicates
    // are kept, and a new one goes in front of its equals.
    Find(s, index);
    FItems.insert(FItems.begin() + index, s);
    return index;
}

void TStringList::Insert(int index, const std::string &s)
{
    if (FSorted)
        throw EStringListError("Operation not allowed on sorted list");
    // An index equal to Count() is allowed and appends.
    if (index < 0 || index > Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems.insert(FItems.begin() + index, s);
}

void TStringList::Delete(int index)
{
    if (index < 0 || index >= Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems.erase(FItems.begin() + index);
}

// Ignores ASCII case on both paths and returns the first of several equal lines, or -1.
int TStringList::IndexOf(const std::string &s) const
{
    if (FSorted) {
        int index = 0;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareText(FItems[static_cast<size_t>(i)], s) == 0)
            return i;
    return -1;
}

void TStringList::SetSorted(bool value)
{
    // The stable sort leaves lines that differ only in case in their former order. Turning sorting
    // off just clears the flag and leaves the lines where they are.
    if (value && !FSorted)
        std::stable_sort(FItems.begin(), FItems.end(),
                         [](const std::string &a, const std::string &b) { return CompareText(a, b) < 0; });
    FSorted = value;
}

// Binary search that needs the lines in CompareText order. A match does not stop it but moves the
// upper bound down, so the index ends at the first equal line, or at the insertion point if there
// is none. Looking for "b" in "a", "B", "b", "c" gives 1.
bool TStringList::Find(const std::string &s, int &index) const
{
    int lo = 0;
    int hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = CompareText(FItems[static_cast<size_t>(mid)], s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0)
                found = true;
        }
    }
    index = lo;
    return found;
}

std::string TStringList::Text() const
{
    std::string out;
    for (const auto &line : FItems) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// A break at the very end adds no empty line, but one between two breaks is kept: "a\r\n\r\nb"
// gives "a", "" and "b".
void TStringList::SetText(const std::string &text)
{
    FItems.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            FItems.push_back(text.substr(start));
            break;
        }
        FItems.push_back(text.substr(start, end - start));
        // CR LF counts as one break; without this step the LF would produce an extra empty line.
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    if (FSorted) {
        // SetSorted sorts only when the flag goes from false to true, so it is cleared first.
        FSorted = false;
        SetSorted(true);
    }
}

// ---------------------------------------------------------------- streams

int64_t TStream::Size()
{
    // The size is found by moving to the end, so the old position is noted first and restored
    // afterwards.
    const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void *buffer, int64_t count)
{
    // A short read throws too, not just a failed one, and the bytes already read stay consumed.
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void *buffer, int64_t count)
{
    if (count != 0 && Write(buffer, count) != count)
        throw EWriteError("Stream write error");
}

int64_t TMemoryStream::Read(void *buffer, int64_t count)
{
    const int64_t size = Size();
    // The position may lie beyond the end, as Seek sets no upper limit; reading there gives 0
    // bytes.
    if (count <= 0 || FPosition >= size)
        return 0;
    const int64_t n = std::min(count, size - FPosition);
    std::copy_n(FData.data() + FPosition, n, static_cast<char *>(buffer));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void *buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    // Growing fills any gap with NUL bytes: with 3 bytes and position 5, writing 2 makes the size
    // 7 and bytes 3 and 4 zero. A write inside the data leaves the rest in place.
    if (FPosition + count > Size())
        FData.resize(static_cast<size_t>(FPosition + count));
    std::copy_n(static_cast<const char *>(buffer), count, FData.data() + FPosition);
    FPosition += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case TSeekOrigin::soBeginning:
        FPosition = offset;
        break;
    case TSeekOrigin::soCurrent:
        FPosition += offset;
        break;
    case TSeekOrigin::soEnd:
        FPosition = Size() + offset;
        break;
    }
    // A target before the start becomes 0, whereas the file stream returns -1 for it.
    if (FPosition < 0)
        FPosition = 0;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t size)
{
    FData.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    // Shrinking pulls the position back to the new end; growing leaves it alone.
    FPosition = std::min(FPosition, Size());
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPosition = 0;
}

TFileStream::TFileStream(const std::string &fileName, uint16_t mode) : FFileName(fileName)
{
    // Only the high byte is compared, so sharing bits in the low byte do not hide fmCreate.
    if ((mode & 0xFF00) == fmCreate) {
        FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0)
            throw EFCreateError("Cannot create file " + fileName);
        return;
    }
    int flags = O_RDONLY;
    if ((mode & 3) == fmOpenWrite)
        flags = O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite)
        flags = O_RDWR;
    FHandle = ::open(fileName.c_str(), flags | O_CLOEXEC);
    struct stat st = {};
    // The system lets a directory be opened for reading, so it is turned away here and not at the
    // first read.
    if (FHandle >= 0 && (::fstat(FHandle, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(FHandle);
        // Makes the test below throw. The handle had to be closed by hand, since no destructor
        // runs for an object whose constructor throws.
        FHandle = -1;
    }
    if (FHandle < 0)
        throw EFOpenError("Cannot open file " + fileName);
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

// read(2) and write(2) may move fewer bytes than asked or be interrupted by
// a signal; a file stream moves as much as the file allows in one call.
template <typename Byte, typename Call>
static int64_t transferAll(Call call, int handle, Byte *buffer, int64_t count)
{
    int64_t total = 0;
    while (total < count) {
        // Continues where the last call stopped: after 60 of 100 bytes it asks for 40 at buffer +
        // 60.
        const ssize_t n = call(handle, buffer + total, static_cast<size_t>(count - total));
        if (n < 0 && errno == EINTR)
            continue;
        // An error after some bytes hands those over; the next call reports it.
        if (n < 0)
            return total > 0 ? total : -1;
        // For a read, zero means end of file, so the caller gets the shorter count.
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

int64_t TFileStream::Read(void *buffer, int64_t count)
{
    return transferAll(::read, FHandle, static_cast<char *>(buffer), count);
}

int64_t TFileStream::Write(const void *buffer, int64_t count)
{
    return transferAll(::write, FHandle, static_cast<const char *>(buffer), count);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}
