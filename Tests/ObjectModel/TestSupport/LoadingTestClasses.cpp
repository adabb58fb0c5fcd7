#include "Tests/ObjectModel/TestSupport/LoadingTestClasses.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Tests/ObjectModel/TestSupport/FinishLoadingLog.h"

void TestTexture::FinishLoading(ObjectLoadMode loadMode)
{
    RecordFinishLoading(this, loadMode);
}

void TestTexture::FinishLoadingOnLoaderThread()
{
    RecordFinishLoadingOnLoaderThread(this);
}

template <class TransferFunction>
void TestAudioClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Reference, "m_Reference");
}

IMPLEMENT_OBJECT_SERIALIZE(TestAudioClip)

void TestAudioClip::FinishLoading(ObjectLoadMode loadMode)
{
    RecordFinishLoading(this, loadMode);
}

void TestAudioClip::FinishLoadingOnLoaderThread()
{
    // Resolved before the record is made, so a hook run by the record already finds the pointer
    // set.
    m_ReferenceOnLoaderThread = PPtr<Object>::DereferenceThreadSafe(m_Reference.GetInstanceID());
    RecordFinishLoadingOnLoaderThread(this);
}

IMPLEMENT_CLASS(TestTexture2D)
IMPLEMENT_CLASS(TestAudioClip)

#define TEST_MANAGER_IMPLEMENTATION(NAME)                 \
    void Test##NAME::FinishLoading(ObjectLoadMode loadMode)          \
    {                                                     \
        RecordFinishLoading(this, loadMode);              \
    }                                                     \
    IMPLEMENT_CLASS(Test##NAME)
TEST_GLOBAL_MANAGERS(TEST_MANAGER_IMPLEMENTATION)
TEST_LEVEL_MANAGERS(TEST_MANAGER_IMPLEMENTATION)
