#pragma once

#include <cstdint>
#include <vector>

// The faces through which panel objects reach patch parameters. Each operation returns 0 and writes
// its answer through the out-argument.

class IGuiHostParameterWatcher
{
public:
    virtual ~IGuiHostParameterWatcher() = default;
    // A field of the watched parameter changed for that voice.
    virtual void OnParameterFieldChanged(int32_t handle, int32_t field, int32_t voice) = 0;
};

class IGuiHostParameter
{
public:
    virtual ~IGuiHostParameter() = default;
    virtual int32_t CanBeAutomated(bool& out) = 0;
    virtual int32_t IsPolyphonic(bool& out) = 0;
    virtual int32_t AutomatesDuringHostSet(bool& out) = 0;
    virtual int32_t IsPrivateParameter(bool& out) = 0;
    virtual int32_t IsPersistentParameter(bool& out) = 0;
    virtual int32_t GetHandle(int32_t& out) = 0;
    virtual int32_t GetFieldDatatype(int32_t field, int32_t& out) = 0;
    // Program -1: the current program (program 0 for a parameter that keeps a single one).
    virtual int32_t SetFieldFace(int32_t field, int32_t voice, const void* bytes, int32_t size) = 0;
    virtual int32_t GetFieldSizeFace(int32_t field, int32_t voice, int32_t& out) = 0;
    virtual int32_t GetFieldFace(int32_t field, int32_t voice, std::vector<uint8_t>& out) = 0;
    virtual int32_t AddWatcher(IGuiHostParameterWatcher* watcher) = 0;
    virtual int32_t RemoveWatcher(IGuiHostParameterWatcher* watcher) = 0;
};

class IGuiHostParameterIterator
{
public:
    virtual ~IGuiHostParameterIterator() = default;
    virtual int32_t First() = 0;
    virtual int32_t Next() = 0;
    virtual int32_t IsDone(bool& out) = 0;
    virtual int32_t Current(IGuiHostParameter*& out) = 0;
};

// A panel object told of every parameter change of its preset manager.
class IGuiHostClient
{
public:
    virtual ~IGuiHostClient() = default;
    virtual void OnParameterChanged(int32_t handle, int32_t field, int32_t voice, const void* data,
                                    int32_t size) = 0;
};

class IGuiHost
{
public:
    virtual ~IGuiHost() = default;
    virtual int32_t AddClient(IGuiHostClient* client) = 0;
    virtual int32_t RemoveClient(IGuiHostClient* client) = 0;
    virtual int32_t GetParameterByHandle(int32_t handle, IGuiHostParameter*& out) = 0;
    // The caller owns the iterator.
    virtual int32_t CreateParameterIterator(int32_t moduleHandle, IGuiHostParameterIterator*& out) = 0;
};
