#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class PatchValueRooms;
class my_input_stream;

// One voice's value of a parameter for each program (1 or 128 programs), with one flag bit per
// program. The audio side uses the bits to mark programs whose value still has to reach the GUI.
class PatchStorageBase
{
public:
    virtual ~PatchStorageBase() = default;

    // Reads one program's value from a queue stream; a program outside the store is read and dropped.
    virtual void ReadFromStream(my_input_stream& stream, int32_t program) = 0;
    // True when the stored bytes changed. A program outside the store stores nothing (false).
    virtual bool Set(const void* bytes, int32_t size, int32_t program) = 0;
    virtual int32_t GetSize(int32_t program) const = 0;
    // The stored bytes (owned by the store); null for an empty value or a program outside the store.
    virtual const void* GetData(int32_t program) const = 0;
    virtual int32_t GetCount() const = 0;
    // Growing copies program 0's value into every program; shrinking keeps the first ones.
    virtual void Resize(int32_t count);

    bool IsValidProgram(int32_t program) const { return program >= 0 && program < GetCount(); }

    bool GetFlag(int32_t program) const;
    void SetFlag(int32_t program, bool flag);

protected:
    std::vector<bool> m_flags;
};

// A number or flag: every program's value has the same size.
class PatchStorageFixedSize : public PatchStorageBase
{
public:
    // The values start zeroed; the creator fills them.
    PatchStorageFixedSize(int32_t programCount, int32_t elementSize);

    void ReadFromStream(my_input_stream& stream, int32_t program) override;
    bool Set(const void* bytes, int32_t size, int32_t program) override;
    int32_t GetSize(int32_t program) const override;
    const void* GetData(int32_t program) const override;
    int32_t GetCount() const override { return m_count; }
    void Resize(int32_t count) override;

private:
    int32_t m_elementSize;
    int32_t m_count;
    std::vector<uint8_t> m_data;
};

// A text or blob: each program holds its own buffer; all start empty.
class PatchStorageVariableSize : public PatchStorageBase
{
public:
    explicit PatchStorageVariableSize(int32_t programCount);

    void ReadFromStream(my_input_stream& stream, int32_t program) override;
    bool Set(const void* bytes, int32_t size, int32_t program) override;
    int32_t GetSize(int32_t program) const override;
    const void* GetData(int32_t program) const override;
    int32_t GetCount() const override { return static_cast<int32_t>(m_entries.size()); }
    void Resize(int32_t count) override;
    // Where a longer value finds its room ready, offered off the audio thread; without it a longer value
    // grows its program's buffer.
    void UseRooms(std::shared_ptr<PatchValueRooms> offered) { rooms = std::move(offered); }
    // The bytes a program's value can take without growing.
    size_t Capacity(int32_t program) const;

private:
    // Makes room in a program's buffer for `size` bytes before it is written.
    void Prepare(int32_t program, int32_t size);

    std::vector<std::vector<uint8_t>> m_entries;
    std::shared_ptr<PatchValueRooms> rooms;
};
