/*
 * Exercises component ownership, string lists, memory and file streams, and the number and text
 * conversions, comparing whole results with literal values. The component tests read the order of
 * destruction from a vector that outlives the components writing to it. The string list tests copy
 * the lines out through linesOf, so that one comparison covers content and order together. The
 * stream tests check content through readAll, which starts at the current position, so they move
 * to the start before calling it. Where a call must fail, errorOf turns the exception into its
 * message and the exact text is compared.
 */
#include "platform/Classes.h"
#include "support/TempFiles.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

// ---------------------------------------------------------------- components

// Notes its own destruction in a shared log.
class Logged : public TComponent
{
public:
    Logged(TComponent *owner, std::string name, std::vector<std::string> &log) : TComponent(owner), FLog(log)
    {
        // Name comes from the base class, so it is assigned here and cannot be set in the
        // initialiser list.
        Name = std::move(name);
    }
    ~Logged() override { FLog.push_back(Name); }

private:
    // Held by reference: the log must be declared before the owner in a test, because destructors
    // still write to it while the owner goes.
    std::vector<std::string> &FLog;
};

TEST(Component, OwnerFreesOwnedComponentsNewestFirst)
{
    std::vector<std::string> log;
    auto owner = std::make_unique<Logged>(nullptr, "owner", log);
    auto *a = new Logged(owner.get(), "a", log);
    auto *b = new Logged(owner.get(), "b", log);
    // This one belongs to b, not to owner, so owner counts three components and not four.
    new Logged(b, "b.child", log);
    new Logged(owner.get(), "c", log);

    EXPECT_EQ(owner->Owner(), nullptr);
    EXPECT_EQ(a->Owner(), owner.get());
    ASSERT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(owner->Components(1), b);
    EXPECT_EQ(b->ComponentCount(), 1);

    owner.reset();
    // The owner logs itself first because its own destructor body runs before the base class frees
    // the children. Then c goes, then b, whose child follows it at once for the same reason, and
    // a, the oldest, goes last.
    EXPECT_EQ(log, (std::vector<std::string>{"owner", "c", "b", "b.child", "a"}));
}

TEST(Component, ComponentFreedEarlyLeavesOwnersList)
{
    std::vector<std::string> log;
    auto owner = std::make_unique<Logged>(nullptr, "owner", log);
    auto *a = new Logged(owner.get(), "a", log);
    auto *b = new Logged(owner.get(), "b", log);
    auto *c = new Logged(owner.get(), "c", log);

    // Deleting an owned component by hand is allowed: it takes itself off the owner's list, so the
    // later reset does not free it a second time. The log shows "b" once.
    delete b;
    ASSERT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(owner->Components(1), c);

    owner.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"b", "owner", "c", "a"}));
}

// An owner whose children use its members while they are freed must free
// them in its own destructor, before those members go.
class Host : public TComponent
{
public:
    explicit Host(std::vector<std::string> &out) : TComponent(nullptr), FOut(out) {}
    ~Host() override
    {
        DestroyComponents();
        // Copied only after the children have gone, since their destructors are what fill Seen.
        // The copy lets the test read the names after the host has ended.
        FOut = Seen;
    }
    std::vector<std::string> Seen;

private:
    std::vector<std::string> &FOut;
};

// Writes to a member of its host on destruction, so it depends on the host's derived part still
// being alive at that moment.
class Guest : public TComponent
{
public:
    Guest(Host *host, std::string name) : TComponent(host), FHost(host) { Name = std::move(name); }
    ~Guest() override { FHost->Seen.push_back(Name); }

private:
    Host *FHost;
};

TEST(Component, DestroyComponentsFreesChildrenWhileOwnerIsWhole)
{
    std::vector<std::string> seen;
    {
        Host host(seen);
        new Guest(&host, "first");
        new Guest(&host, "second");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"second", "first"}));
}

// ---------------------------------------------------------------- string list

std::vector<std::string> linesOf(const TStringList &list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list[i]);
    return lines;
}

TEST(StringList, EditsLinesInPlace)
{
    TStringList list;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Add("one"), 0);
    EXPECT_EQ(list.Add("three"), 1);
    list.Insert(1, "two");
    list.Insert(0, "zero");
    // The list holds four lines here, so index 4 equals the count and the insert appends. One
    // further would be out of bounds.
    list.Insert(4, "four");
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"zero", "one", "two", "three", "four"}));
    list.Put(2, "TWO");
    list.Delete(0);
    // Deleting index 0 moved the rest down, so index 3 is now "four" and no longer "three".
    list.Delete(3);
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"one", "TWO", "three"}));
    EXPECT_EQ(list.Get(1), "TWO");
    // The stored line is "TWO": the search ignores case even though the list is not sorted.
    EXPECT_EQ(list.IndexOf("two"), 1);
    EXPECT_EQ(list.IndexOf("four"), -1);

    // The length is given because the literal holds a zero byte; without it the string would stop
    // after "a".
    const std::string with_nul("a\0b", 3);
    list.Add(with_nul);
    EXPECT_EQ(list[3], with_nul);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(StringList, RejectsIndexesOutOfBounds)
{
    TStringList list;
    list.Add("only");
    EXPECT_EQ(errorOf([&] { (void)list[1]; }), "List index out of bounds (1)");
    EXPECT_EQ(errorOf([&] { (void)list[-1]; }), "List index out of bounds (-1)");
    EXPECT_EQ(errorOf([&] { list.Put(1, "x"); }), "List index out of bounds (1)");
    EXPECT_EQ(errorOf([&] { list.Insert(2, "x"); }), "List index out of bounds (2)");
    EXPECT_EQ(errorOf([&] { list.Delete(5); }), "List index out of bounds (5)");
    EXPECT_THROW(list.Delete(1), EStringListError);
    // None of the rejected calls may have changed the list on its way to failing.
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"only"}));
}

TEST(StringList, TextEndsEveryLineWithCrLf)
{
    TStringList list;
    EXPECT_EQ(list.Text(), "");
    list.Add("GET / HTTP/1.0");
    list.Add("");
    list.Add("Host: a");
    EXPECT_EQ(list.Text(), "GET / HTTP/1.0\r\n\r\nHost: a\r\n");

    // SetText takes CR LF, a lone LF and a lone CR as line ends. An end at the very end of the
    // text adds no empty line, so "a\r\n" is one line, while "\r\n" is one empty line. In "a\n\r
    // b" the order is LF then CR, which is two ends, not one, so an empty line stands between "a"
    // and " b".
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"\r\n", {""}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\nb\r\n\r\n", {"a", "", "b", ""}},
        {"a\n\r b", {"a", "", " b"}},
    };
    for (const auto &c : cases) {
        list.SetText(c.text);
        EXPECT_EQ(linesOf(list), c.lines) << "'" << c.text << "'";
    }
}

TEST(StringList, SortedModeKeepsCaseInsensitiveOrder)
{
    TStringList list;
    list.Add("pear");
    list.Add("Apple");
    list.Add("fig");
    // Turning the mode on sorts the lines already present; from then on Add picks the place itself
    // and returns the index it chose.
    list.SetSorted(true);
    EXPECT_TRUE(list.Sorted());
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"Apple", "fig", "pear"}));
    EXPECT_EQ(list.Add("Banana"), 1);
    EXPECT_EQ(list.Add("zucchini"), 4);
    // Goes after "Apple" and before "Banana": the first difference from "Apple" is the third
    // letter, where p comes before r.
    EXPECT_EQ(list.Add("apricot"), 1);
    EXPECT_EQ(linesOf(list),
              (std::vector<std::string>{"Apple", "apricot", "Banana", "fig", "pear", "zucchini"}));

    int index = -1;
    EXPECT_TRUE(list.Find("FIG", index));
    EXPECT_EQ(index, 3);
    EXPECT_FALSE(list.Find("grape", index));
    // On a miss, Find still sets the index to where the text would belong: "grape" falls between
    // "fig" at 3 and "pear" at 4.
    EXPECT_EQ(index, 4);
    EXPECT_EQ(list.IndexOf("PEAR"), 4);
    EXPECT_EQ(list.IndexOf("grape"), -1);

    EXPECT_EQ(errorOf([&] { list.Insert(0, "x"); }), "Operation not allowed on sorted list");
    EXPECT_EQ(errorOf([&] { list.Put(0, "x"); }), "Operation not allowed on sorted list");
    // Unlike Insert and Put, Delete cannot break the order, so it stays allowed.
    list.Delete(0);
    EXPECT_EQ(list[0], "apricot");

    list.SetText("b\r\nC\r\na");
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"a", "b", "C"}));
    list.SetSorted(false);
    list.Insert(0, "z");
    EXPECT_EQ(list[0], "z");
}

// ---------------------------------------------------------------- streams

std::string readAll(TStream &stream)
{
    // Sized to what is left after the current position, so ReadBuffer asks for exactly the bytes
    // that exist and does not fail for being short.
    std::string bytes(static_cast<size_t>(stream.Size() - stream.Position()), '\0');
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

TEST(MemoryStream, TracksPositionAndSize)
{
    TMemoryStream stream;
    EXPECT_EQ(stream.Size(), 0);
    stream.WriteBuffer("hello world", 11);
    EXPECT_EQ(stream.Position(), 11);
    EXPECT_EQ(stream.Size(), 11);

    stream.SetPosition(6);
    stream.WriteBuffer("WORLD!", 6); // overwrites, then grows
    EXPECT_EQ(stream.Data(), "hello WORLD!");
    // The overwrite from 6 made the stream 12 bytes long, and 12 - 7 = 5.
    EXPECT_EQ(stream.Seek(-7, TSeekOrigin::soEnd), 5);
    EXPECT_EQ(stream.Seek(1, TSeekOrigin::soCurrent), 6);

    char buffer[16] = {};
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "WORLD!");
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
    stream.SetPosition(10);
    // Only 2 of the 3 bytes are left at position 10. Read would return the smaller count, but
    // ReadBuffer takes all or raises.
    EXPECT_EQ(errorOf([&] { stream.ReadBuffer(buffer, 3); }), "Stream read error");

    stream.SetPosition(14); // past the end: the gap reads as zero bytes
    stream.WriteBuffer("x", 1);
    EXPECT_EQ(stream.Data(), std::string("hello WORLD!\0\0x", 15));

    stream.SetSize(5);
    // The position was 15, past the new end, so shrinking pulled it back to 5.
    EXPECT_EQ(stream.Position(), 5);
    stream.SetPosition(0);
    EXPECT_EQ(readAll(stream), "hello");
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
}

class FileStream : public ::testing::Test
{
protected:
    TempDir temp{"vellumo-classes"};
    // Must stay below temp: members are initialised in the order of declaration, and this one
    // reads temp.
    const std::string dir = temp.path();
};

TEST_F(FileStream, WritesReadsAndSeeks)
{
    const std::string name = dir + "/data.bin";
    {
        TFileStream file(name, fmCreate);
        EXPECT_EQ(file.FileName(), name);
        file.WriteBuffer("0123456789", 10);
        EXPECT_EQ(file.Position(), 10);
        EXPECT_EQ(file.Size(), 10);
        file.SetPosition(2);
        file.WriteBuffer("ab", 2);
        EXPECT_EQ(file.Seek(-1, TSeekOrigin::soEnd), 9);
        file.SetPosition(0);
        EXPECT_EQ(readAll(file), "01ab456789");
    }
    {
        TFileStream file(name, fmOpenRead | fmShareDenyWrite);
        char buffer[4] = {};
        file.SetPosition(8);
        // The file has 10 bytes, so 2 remain from position 8; the next read returns 0 for the end.
        EXPECT_EQ(file.Read(buffer, 4), 2);
        EXPECT_EQ(file.Read(buffer, 4), 0);
        // Read-only: the write fails as a whole.
        EXPECT_EQ(errorOf([&] { file.WriteBuffer("x", 1); }), "Stream write error");
    }
    {
        // A failing read says so (-1) rather than looking like the end.
        TFileStream file(name, fmOpenWrite);
        char buffer[4] = {};
        EXPECT_EQ(file.Read(buffer, 4), -1);
    }
    {
        TFileStream file(name, fmOpenReadWrite);
        file.Seek(0, TSeekOrigin::soEnd);
        file.WriteBuffer("!", 1);
        file.SetPosition(0);
        EXPECT_EQ(readAll(file), "01ab456789!");
    }
    {
        TFileStream file(name, fmCreate); // empties an existing file
        EXPECT_EQ(file.Size(), 0);
    }
}

TEST_F(FileStream, ReportsFilesItCannotCreateOrOpen)
{
    // Tests run as root: a folder in the file's place or a missing folder is
    // what stops the call, not permissions.
    const std::string missing_folder = dir + "/no/such/file.txt";
    const std::string missing_file = dir + "/absent.txt";
    EXPECT_EQ(errorOf([&] { TFileStream f(dir, fmCreate); }), "Cannot create file " + dir);
    EXPECT_EQ(errorOf([&] { TFileStream f(missing_folder, fmCreate); }),
              "Cannot create file " + missing_folder);
    EXPECT_EQ(errorOf([&] { TFileStream f(missing_file, fmOpenRead); }), "Cannot open file " + missing_file);
    EXPECT_EQ(errorOf([&] { TFileStream f(dir, fmOpenRead); }), "Cannot open file " + dir);
    EXPECT_EQ(errorOf([&] { TFileStream f(dir, fmOpenWrite); }), "Cannot open file " + dir);
    EXPECT_THROW(TFileStream(dir, fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream(missing_file, fmOpenReadWrite), EFOpenError);
    // A failed open for reading and writing must not leave a new file behind.
    EXPECT_FALSE(std::filesystem::exists(missing_file));
}

// ---------------------------------------------------------------- conversions

TEST(Conversions, StrToIntAcceptsOnlyDecimal32BitNumbers)
{
    // Includes both ends of the 32-bit range; the rejected texts further down include the numbers
    // one step beyond each end.
    const std::pair<std::string, int32_t> valid[] = {
        {"0", 0},
        {"42", 42},
        {"-17", -17},
        {"+5", 5},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
    };
    for (const auto &[text, value] : valid)
        EXPECT_EQ(StrToInt(text), value) << text;

    for (const std::string text :
         {"x", "", "-", "12a", "1.5", "2147483648", "-2147483649", "99999999999999999999"}) {
        EXPECT_EQ(errorOf([&] { StrToInt(text); }), "'" + text + "' is not a valid integer value");
        EXPECT_THROW(StrToInt(text), EConvertError);
    }
}

TEST(Conversions, CaseFoldingIsAsciiOnly)
{
    EXPECT_EQ(CompareText("Content-Length", "content-LENGTH"), 0);
    EXPECT_LT(CompareText("a", "B"), 0);
    EXPECT_GT(CompareText("b", "A"), 0);
    // When one text is the start of the other, ignoring case, the shorter sorts first.
    EXPECT_LT(CompareText("Host", "host-x"), 0);
    EXPECT_GT(CompareText("ab", "A"), 0);
    // These bytes differ only in case in Latin-1, but they lie outside ASCII and so stay
    // different.
    EXPECT_NE(CompareText("\xE9", "\xC9"), 0);
    EXPECT_EQ(UpperCase("abz-\xE9"), "ABZ-\xE9");
    EXPECT_EQ(LowerCase("ABZ-\xC9"), "abz-\xC9");
}

} // namespace
