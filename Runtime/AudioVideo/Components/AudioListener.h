#pragma once
// AudioListener (class 81): places the kit's listener at its game object, and
// holds the filters meant for everything heard (the units of the filters on
// its game object go into the "FX_IgnoreVol" group's chain). Of several
// enabled listeners, sources measure their distance to the first the audio
// manager lists; each writes the kit's listener 0 in its update.

#include "Runtime/AudioVideo/Components/AudioBehaviour.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

class AudioListener : public AudioBehaviour
{
    REGISTER_DERIVED_CLASS(AudioListener, AudioBehaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioListener(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void AddToManager() override;
    void RemoveFromManager() override;
    void Update() override;
    void FixedUpdate() override;

    int GetVelocityUpdateMode() const { return m_VelocityUpdateMode; }
    void SetVelocityUpdateMode(int mode) { m_VelocityUpdateMode = mode; }
    const Vector3f& GetLastPosition() const { return m_LastPosition; }

    // The units of the filters on the game object into "FX_IgnoreVol" (also after a kit restart).
    void AttachFilterDSPs();
    // Kit close: the filters' units go.
    void ReleaseFilterDSPs();

    IntrusiveListNode<AudioListener> m_Node;

protected:
    ~AudioListener() override;

private:
    void Update3D();

    Vector3f m_LastPosition;
    int m_VelocityUpdateMode;
};
