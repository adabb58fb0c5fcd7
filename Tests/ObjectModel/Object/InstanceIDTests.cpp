#include "Runtime/ObjectModel/Object/EditorExtension.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"

namespace
{
Object* NewEditorExtension(InstanceID id = 0, ObjectCreationMode mode = kCreateObjectDefault)
{
    return Object::CreateByClassID(ClassID(EditorExtension), id, kMemBaseObject, mode);
}
} // namespace

TEST_F(ObjectModelTest, RunTimeIDsStepDownByTwoAndJumpAfterTheReservedRange)
{
    Object* first = NewEditorExtension();
    Object* second = NewEditorExtension();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->GetInstanceID(), -12);
    EXPECT_EQ(second->GetInstanceID(), -14);

    Object::ReserveInstanceIDRange();
    Object* third = NewEditorExtension();
    EXPECT_EQ(third->GetInstanceID(), -10002);
    // Already below the range: nothing moves.
    Object::ReserveInstanceIDRange();
    Object* fourth = NewEditorExtension();
    EXPECT_EQ(fourth->GetInstanceID(), -10004);

    EXPECT_EQ(Object::IDToPointer(-12), first);
    EXPECT_EQ(first->GetClassID(), ClassID(EditorExtension));
    EXPECT_EQ(first->GetClassName(), "EditorExtension");

    for (Object* object : {first, second, third, fourth})
        DestroyOneObject(object);
    EXPECT_EQ(Object::IDToPointer(-12), nullptr);
}
