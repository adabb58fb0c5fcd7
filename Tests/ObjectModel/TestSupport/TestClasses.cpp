#include "Tests/ObjectModel/TestSupport/TestClasses.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Tests/ObjectModel/TestSupport/FinishLoadingLog.h"

std::vector<int>& ClassCallbackLog()
{
    // Created on first use, so a callback can log however early it runs.
    static std::vector<int> log;
    return log;
}

void TestComponent::FinishLoading(ObjectLoadMode loadMode)
{
    RecordFinishLoading(this, loadMode);
}

void TestComponent::InitializeClass()
{
    ClassCallbackLog().push_back(ClassID(Component));
}

void TestComponent::CleanupClass()
{
    ClassCallbackLog().push_back(-ClassID(Component));
}

void TestTransform::InitializeClass()
{
    ClassCallbackLog().push_back(ClassID(Transform));
}

void TestTransform::CleanupClass()
{
    ClassCallbackLog().push_back(-ClassID(Transform));
}

IMPLEMENT_CLASS_HAS_INIT(TestComponent)
IMPLEMENT_CLASS_HAS_INIT(TestTransform)
IMPLEMENT_CLASS(TestRenderer)
IMPLEMENT_CLASS(TestMeshRenderer)
IMPLEMENT_CLASS(TestBehaviour)
IMPLEMENT_CLASS(TestMonoBehaviour)
// Suites that link the scripting bridge have the real TextAsset (ID 49).
#ifndef ZARVO_TESTS_LINK_TEXT_ASSET
IMPLEMENT_CLASS(TestTextAsset)
#endif
