// SPDX-License-Identifier: Apache-2.0
// Base classes that the components stand on: exceptions, component ownership,
// string lists and byte streams. Texts are std::string: 8-bit bytes with a
// known length, which may hold NUL bytes.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

class TObject
{
public:
    virtual ~TObject() = default;
};

// ---------------------------------------------------------------- exceptions

class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char *what() const noexcept override { return Message.c_str(); }
    std::string Message;
};

// The silent abort: the default exception display shows nothing for it.
class EAbort : public Exception
{
    using Exception::Exception;
};
class EConvertError : public Exception
{
    using Exception::Exception;
};
class ERangeError : public Exception
{
public:
    ERangeError() : Exception("Range check error") {}
};
class EOutOfResources : public Exception
{
    using Exception::Exception;
};
class EStringListError : public Exception
{
    using Exception::Exception;
};
class EStreamError : public Exception
{
    using Exception::Exception;
};
class EFCreateError : public EStreamError
{
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError
{
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError
{
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError
{
    using EStreamError::EStreamError;
};

// Strict decimal conversion: optional sign and digits only, within 32 bits;
// anything else raises EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string &text);
// ASCII case-folding comparison: <0, 0, >0.
int CompareText(const std::string &a, const std::string &b);
std::string UpperCase(std::string text);
std::string LowerCase(std::string text);

// ---------------------------------------------------------------- components

class TPersistent : public TObject
{
};

using TNotifyEvent = std::function<void(TObject *Sender)>;

// A component may have an owner. The owner frees what it owns, in reverse
// order of creation; a component freed earlier by other means leaves its
// owner's list first.
class TComponent : public TPersistent
{
public:
    explicit TComponent(TComponent *AOwner);
    ~TComponent() override;
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    TComponent *Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent *Components(int index) const { return FComponents.at(index); }

    std::string Name;

protected:
    // Frees the owned components now (newest first); a destructor of a
    // derived class calls it when its members must outlive its children.
    void DestroyComponents();

private:
    TComponent *FOwner = nullptr;
    std::vector<TComponent *> FComponents;
};

// ---------------------------------------------------------------- string list

class TStringList : public TPersistent
{
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string &operator[](int index) const;
    const std::string &Get(int index) const { return (*this)[index]; }
    void Put(int index, const std::string &s);
    int Add(const std::string &s);
    void Insert(int index, const std::string &s);
    void Delete(int index);
    void Clear() { FItems.clear(); }
    int IndexOf(const std::string &s) const;
    // Sorted lists keep their lines in CompareText order.
    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    bool Find(const std::string &s, int &index) const;
    // Every line followed by CR LF.
    std::string Text() const;
    // Splits at CR LF, LF or CR.
    void SetText(const std::string &text);

private:
    std::vector<std::string> FItems;
    bool FSorted = false;
};

// ---------------------------------------------------------------- streams

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject
{
public:
    virtual int64_t Read(void *buffer, int64_t count) = 0;
    virtual int64_t Write(const void *buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual int64_t Size();
    // Whole-or-error forms: EReadError "Stream read error", EWriteError
    // "Stream write error".
    void ReadBuffer(void *buffer, int64_t count);
    void WriteBuffer(const void *buffer, int64_t count);
};

class TMemoryStream : public TStream
{
public:
    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t size);
    void Clear();
    const std::string &Data() const { return FData; }

private:
    std::string FData;
    int64_t FPosition = 0;
};

constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TFileStream : public TStream
{
public:
    // fmCreate creates or empties the file (EFCreateError "Cannot create file
    // <name>"); the open modes open an existing one (EFOpenError "Cannot open
    // file <name>"). Sharing bits are accepted and not enforced.
    TFileStream(const std::string &fileName, uint16_t mode);
    ~TFileStream() override;
    TFileStream(const TFileStream &) = delete;
    TFileStream &operator=(const TFileStream &) = delete;
    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    const std::string &FileName() const { return FFileName; }

private:
    std::string FFileName;
    int FHandle = -1;
};
