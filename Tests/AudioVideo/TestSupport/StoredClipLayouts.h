#pragma once
// Audio clips as older players stored them, for reading through the
// type-tree checked reader: version 1 and 2 (PCM of a format index or an
// Ogg Vorbis file; the rate named "m_Freq" in version 1) and version 3 (the
// imported file with a type).

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

template <int Version>
struct StoredLegacyClip
{
    static_assert(Version == 1 || Version == 2, "the PCM layouts are versions 1 and 2");
    EngineString name = "legacy";
    int format = 4;
    int frequency = 22050;
    unsigned int size = 0;
    dynamic_array<UInt8> data{kMemTempAlloc};
    bool decompressOnLoad = true;
    static const char* GetTypeString() { return "AudioClip"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(Version);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(format, "m_Format");
        transfer.Transfer(frequency, Version == 1 ? "m_Freq" : "m_Frequency");
        transfer.Transfer(size, "m_Size");
        UInt32 bytes = UInt32(data.size());
        transfer.TransferTypelessData(&bytes, "audio data");
        transfer.TransferTypelessDataPayload(bytes, data.data());
        transfer.Transfer(decompressOnLoad, "m_DecompressOnLoad");
    }
};

struct StoredClipVersion3
{
    EngineString name = "imported";
    int format = 0;
    int type = 20;
    bool threeD = false;
    dynamic_array<UInt8> audioData{kMemTempAlloc};
    bool decompressOnLoad = true;
    static const char* GetTypeString() { return "AudioClip"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(3);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(format, "m_Format");
        transfer.Transfer(type, "m_Type");
        transfer.Transfer(threeD, "m_3D");
        transfer.Align();
        transfer.Transfer(audioData, "m_AudioData");
        transfer.Transfer(decompressOnLoad, "m_DecompressOnLoad");
    }
};
