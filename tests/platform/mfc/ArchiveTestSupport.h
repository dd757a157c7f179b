/*
 * Builds archive bytes by hand and runs a storing or loading CArchive over a CMemFile, so that
 * tests can check the stream byte by byte. A test chains ByteWriter calls to spell out a stream
 * and passes it to Load with a body that reads it, or compares it with what Store returns. Neither
 * function catches anything, so an exception from a body reaches the caller, where the macro at
 * the end compares its cause.
 */
#pragma once

#include "platform/mfc/CArchive.h"
#include "platform/mfc/CMemFile.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Hand assembly of archive bytes, and running a loading or storing archive over memory.
namespace archive_test
{
using Bytes = std::vector<uint8_t>;

struct ByteWriter
{
    // A chain ends in a reference to the writer, so taking this member from a temporary writer
    // copies the bytes out before the writer is gone.
    Bytes bytes;

    ByteWriter& U8(uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    // Low byte first, whatever the host's order: U16(0x012C) appends 2C 01. The wider forms build
    // on this one, low half first.
    ByteWriter& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
    ByteWriter& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    ByteWriter& U64(uint64_t v) { return U32(v & 0xFFFFFFFF).U32(v >> 32); }
    ByteWriter& Raw(std::initializer_list<uint8_t> raw)
    {
        bytes.insert(bytes.end(), raw);
        return *this;
    }
    ByteWriter& Ascii(const std::string& text)
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // A new-class tag with its schema and name.
    ByteWriter& NewClass(uint16_t schema, const std::string& name)
    {
        // The name has a 16-bit length and no terminator: NewClass(1, "ObNode") gives FF FF 01 00
        // 06 00 and the six letters.
        return U16(0xFFFF).U16(schema).U16(static_cast<uint16_t>(name.size())).Ascii(name);
    }
};

// Runs body with a storing archive and returns what it wrote.
template<class Body>
Bytes Store(Body body, size_t bufferSize = 4096)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store, bufferSize);
        body(ar);
        // Must come before the file is read, as closing passes on what is still in the archive's
        // buffer.
        ar.Close();
    }
    const uint8_t* data = file.GetData();
    return Bytes(data, data + file.GetLength());
}

// Runs body with a loading archive over a copy of the bytes.
template<class Body>
void Load(Bytes bytes, Body body, size_t bufferSize = 4096)
{
    // The file works on this call's own copy, which outlives it, and the archive, declared after
    // the file, is destroyed first.
    CMemFile file(bytes.data(), bytes.size());
    CArchive ar(&file, CArchive::load, bufferSize);
    body(ar);
}

// Nothing checks n, so it must not exceed bytes.size().
inline Bytes Prefix(const Bytes& bytes, size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}
} // namespace archive_test

// gtest matcher for an archive exception with a given cause.
#define EXPECT_ARCHIVE_THROW(statement, expectedCause)                                                       \
    do                                                                                                       \
    {                                                                                                        \
        int caughtCause_ = -1;                                                                               \
        try                                                                                                  \
        {                                                                                                    \
            statement;                                                                                       \
        }                                                                                                    \
        catch (const CArchiveException& e)                                                                   \
        {                                                                                                    \
            caughtCause_ = e.m_cause;                                                                        \
        }                                                                                                    \
        EXPECT_EQ(caughtCause_, (expectedCause)) << "for " #statement;                                       \
    } while (false)
