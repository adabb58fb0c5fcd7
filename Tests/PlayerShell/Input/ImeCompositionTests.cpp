// Text typed through an input method, driven through the headless model.

#include "Runtime/CoreServices/Containers/InputEvent.h"
#include "Runtime/PlayerShell/Input/GUIInputEvents.h"
#include "Runtime/PlayerShell/Input/ImeComposition.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/TextAndUI/GUIEvents/GUIEventQueue.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Plays window messages into HandleImeMessage against a headless input context and checks the
// input manager's typed and composition strings, both UTF-8, and the characters queued as GUI
// events. A test first loads the context with a composition or a result, then sends the message
// whose flag says which of them to read. The input context and the GUI event queue are global, so
// the fixture sets them up before each test and puts them back after it.
class ImeCompositionTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        input = CreateManagerInSlot<InputManager>(kManagerSlotInputManager);
        input->SetIMECompositionMode(InputManager::kIMECompositionOn);
        SetInputContext(&context);
        GetGUIEventQueue().EndFrame();
    }
    void TearDown() override
    {
        SetInputContext(nullptr);
        GetGUIEventQueue().EndFrame();
        ResetGUIInputEvents();
        DestroyOneObject(input);
    }
    bool Send(UINT message, WPARAM wParam, LPARAM lParam)
    {
        // The message's result is dropped; the tests look only at whether the message was handled.
        LRESULT result = -1;
        return HandleImeMessage(nullptr, message, wParam, lParam, &result);
    }
    std::string Typed() const { return std::string(input->GetInputString().c_str(), input->GetInputString().size()); }
    std::string Composed() const
    {
        return std::string(input->GetCompositionString().c_str(), input->GetCompositionString().size());
    }
    // Popping empties the queue, so a second call gives only what was queued since.
    std::u16string QueuedCharacters()
    {
        std::u16string characters;
        InputEvent event;
        while (GetGUIEventQueue().Pop(event))
            characters += static_cast<char16_t>(event.m_Character);
        return characters;
    }

    InputManager* input = nullptr;
    HeadlessInputContext context;
};
} // namespace

TEST_F(ImeCompositionTest, CommittingAWordGivesItsCharactersAndItsUtf8)
{
    EXPECT_TRUE(Send(WM_IME_STARTCOMPOSITION, 0, 0)) << "the system's composition window stays hidden";
    context.SetComposition(u"\u306B\u307B");
    EXPECT_TRUE(Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR));
    // Three UTF-8 bytes each: 0x306B splits into the bit groups 3, 01 and 2B, which gives E3 81
    // AB.
    EXPECT_EQ(Composed(), "\xE3\x81\xAB\xE3\x81\xBB");
    EXPECT_TRUE(context.IsAttached());

    context.SetResult(u"\u65E5\u672C");
    EXPECT_TRUE(Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR));
    EXPECT_FALSE(Send(WM_IME_ENDCOMPOSITION, 0, 0));
    EXPECT_EQ(Typed(), "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(QueuedCharacters(), u"\u65E5\u672C");
    EXPECT_EQ(Composed(), "");
}

TEST_F(ImeCompositionTest, AClickCommitsThePendingCompositionAndClosesTheInputMethod)
{
    // Only a composition is loaded, no result, so the typed text below can come only from the
    // click completing it.
    context.SetComposition(u"\u304B");
    Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    EXPECT_FALSE(Send(WM_LBUTTONDOWN, 0, 0)) << "the click itself goes on as usual";
    EXPECT_EQ(Typed(), "\xE3\x81\x8B");
    EXPECT_FALSE(context.IsOpen());
    EXPECT_TRUE(context.GetCompositionString().empty());
    EXPECT_EQ(Composed(), "");
}

TEST_F(ImeCompositionTest, ACharacterOutsideTheBasicPlaneArrivesWhole)
{
    // In UTF-16 this is the pair D83D DE00, which must be joined before it is encoded; each half
    // encoded alone would not give these four bytes.
    context.SetResult(u"\U0001F600");
    Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    EXPECT_EQ(Typed(), "\xF0\x9F\x98\x80");
}

TEST_F(ImeCompositionTest, ModeOffDetachesTheInputMethodAndNativeModeIsReported)
{
    input->SetIMECompositionMode(InputManager::kIMECompositionOff);
    context.SetResult(u"x");
    EXPECT_FALSE(Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR));
    EXPECT_FALSE(context.IsAttached());
    EXPECT_EQ(Typed(), "");

    context.SetNativeMode(true);
    Send(WM_IME_NOTIFY, IMN_SETCONVERSIONMODE, 0);
    EXPECT_TRUE(input->GetIMEIsSelected());
    EXPECT_FALSE(Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0)) << "a window shows the system's candidate list";
}
