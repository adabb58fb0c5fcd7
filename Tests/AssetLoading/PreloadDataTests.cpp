#include "Runtime/AssetLoading/Preload/PreloadData.h"
#include "Tests/ObjectModel/TestSupport/LoadingFixture.h"

#include <gtest/gtest.h>

// The class ID is cached in the object's flag word when it gets its instance
// ID, whether made at run time or for a file's object.
TEST_F(LoadingTest, PreloadDataCarriesItsClassIDFromItsInstanceID)
{
    for (InstanceID id : {InstanceID(0), InstanceID(1000002)})
    {
        Object* object = Object::CreateByClassID(150, id, kMemBaseObject, kCreateObjectDefault);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetClassID(), 150);
        EXPECT_TRUE(object->IsDerivedFrom(ClassID(NamedObject)));
        EXPECT_NE(dynamic_object_cast<PreloadData>(object), nullptr);
    }
}
