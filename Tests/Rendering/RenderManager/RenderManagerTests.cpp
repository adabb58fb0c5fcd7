/*
 * Checks how the render manager orders cameras, how it copes with changes made during a pass, what
 * it hands on to lower libraries, and how graphics settings store their shader list. The camera
 * tests build cameras through the fixture, then run a pass or a setter and compare the shared
 * message log or the onscreen names with the expected order. Recorder components on the cameras'
 * game objects fill that log, and their hooks let a test disable, enable or destroy cameras while
 * RenderCameras is still walking them. The settings tests need no camera and drive the transfer
 * back ends directly.
 */
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/RenderingCore/RenderManagerServices.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Rendering/Managers/GraphicsSettings.h"
#include "Tests/Rendering/RenderingTestSupport.h"
#include "Tests/TestSupport/ConsoleCapture.h"

namespace
{
// Keeps the manager's own order, so a comparison checks the sorting as well as who is listed.
std::vector<std::string> OnscreenNames()
{
    std::vector<std::string> names;
    for (const PPtr<Camera>& camera : GetRenderManager().GetOnscreenCameras())
        names.push_back(camera->GetName());
    return names;
}
} // namespace

TEST_F(CameraTest, CamerasRenderInDepthOrderAndEqualDepthsInEnablingOrder)
{
    MakeCamera("A", 0.0f);
    MakeCamera("B", 0.0f);
    MakeCamera("C", -1.0f);
    MakeCamera("D", 1.0f);
    // C has the lowest depth, -1, and leads; A and B tie at 0 and keep the order they were made
    // in; D at 1 is last.
    EXPECT_EQ(OnscreenNames(), (std::vector<std::string>{"C", "A", "B", "D"}));
    GetRenderManager().RenderCameras();
    EXPECT_EQ(CameraMessages(),
              (std::vector<std::string>{"C:OnPreCull", "A:OnPreCull", "B:OnPreCull", "D:OnPreCull"}));
}

TEST_F(CameraTest, CamerasChangedDuringAPassJoinOrLeaveAfterIt)
{
    Camera& a = MakeCamera("A", 0.0f);
    Camera& b = MakeCamera("B", 1.0f);
    Camera& late = MakeCamera("Late", -1.0f);
    late.SetEnabled(false);
    CameraMessageRecorder* recorder = a.GetGameObject().QueryComponent<CameraMessageRecorder>();
    // Runs inside A's message, with the pass under way: B is still to come, and Late, at depth -1,
    // would sort before A.
    recorder->onPreCull = [&] {
        b.SetEnabled(false);
        late.SetEnabled(true);
        // Enabling twice queues it twice; it must still end up listed once.
        GetRenderManager().AddCamera(&late);
    };
    GetRenderManager().RenderCameras();
    // B left only after the pass, so it was still walked; disabled, it was not culled.
    EXPECT_EQ(CameraMessages(), (std::vector<std::string>{"A:OnPreCull"}));
    // With the pass over, both changes have taken effect: Late at -1 stands before A at 0, and B
    // is gone.
    EXPECT_EQ(OnscreenNames(), (std::vector<std::string>{"Late", "A"}));
    EXPECT_FALSE(GetRenderManager().IsRendering());
}

TEST_F(CameraTest, RemovingTheCurrentCameraMakesTheFirstOneCurrent)
{
    MakeCamera("First", -1.0f);
    Camera& second = MakeCamera("Second", 0.0f);
    GetRenderManager().SetCurrentCamera(&second);
    second.SetEnabled(false);
    ASSERT_NE(GetRenderManager().GetCurrentCameraPtr(), nullptr);
    EXPECT_EQ(std::string(GetRenderManager().GetCurrentCameraPtr()->GetName()), "First");
}

TEST_F(CameraTest, ADepthChangeResortsARegisteredCamera)
{
    MakeCamera("A", 0.0f);
    Camera& b = MakeCamera("B", 1.0f);
    // B goes from last to first, -5 against A's 0, without being disabled and enabled again, so
    // SetDepth itself has to bring about the new order.
    b.SetDepth(-5.0f);
    EXPECT_EQ(OnscreenNames(), (std::vector<std::string>{"B", "A"}));
}

TEST_F(CameraTest, TheWindowRectReachesTheCamerasAndTheLowerLibraries)
{
    Camera& camera = MakeCamera("Main");
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 300.0f, 100.0f));
    EXPECT_FLOAT_EQ(camera.GetAspect(), 3.0f);
    EXPECT_EQ(RenderManagerServices::Get().GetWindowRect(), Rectf(0.0f, 0.0f, 300.0f, 100.0f));
    Rectf pixels;
    GetRenderManager().SetCurrentCamera(nullptr);
    // Without a current camera there is no rect to report, so the call must say so through its
    // return value.
    EXPECT_FALSE(RenderManagerServices::Get().GetCurrentCameraPixelRect(pixels));
    GetRenderManager().SetCurrentCamera(&camera);
    EXPECT_TRUE(RenderManagerServices::Get().GetCurrentCameraPixelRect(pixels));
    EXPECT_EQ(pixels, Rectf(0.0f, 0.0f, 300.0f, 100.0f));
}

TEST_F(CameraTest, WarmupWithoutShadersCountsNothing)
{
    GfxDeviceNull device;
    // The device is a local variable, so the pointer set here has to be cleared before the test
    // returns.
    SetGfxDevice(&device);
    ConsoleCapture console;
    WarmupAllShaders();
    const std::string text = console.Stop();
    SetGfxDevice(nullptr);
    // Only the counts are matched; whatever the line says after them is left open.
    EXPECT_NE(text.find("Shader warmup: 0 shaders 0 combinations "), std::string::npos) << text;
}

TEST_F(CameraTest, GraphicsSettingsKeepTheirShaderList)
{
    GraphicsSettings* settings = static_cast<GraphicsSettings*>(
        Object::CreateByClassID(ClassID(GraphicsSettings), 0, kMemBaseObject, kCreateObjectDefault));
    settings->Reset();
    EXPECT_TRUE(settings->GetAlwaysIncludedShaders().empty());
    std::vector<InstanceID> seen;
    // The IDs 100 to 102 need no real shaders behind them, because the remapping works on the IDs
    // alone.
    settings->GetAlwaysIncludedShaders().resize(3);
    for (int i = 0; i < 3; ++i)
        settings->GetAlwaysIncludedShaders()[i].SetInstanceID(100 + i);
    struct Recorder : RemapInstanceIDCallback
    {
        // A local struct can't use the function's own variables, so it gets the vector by pointer.
        std::vector<InstanceID>* seen;
        InstanceID RemapInstanceID(InstanceID id, TransferMetaFlags) override
        {
            seen->push_back(id);
            return id + 1000;
        }
    } recorder;
    recorder.seen = &seen;
    RemapPPtrTransfer remap(0, true);
    remap.SetRemapCallback(&recorder);
    settings->TransferWithRemapPPtrTransfer(remap);
    // Each ID comes back 1000 higher, so 102 turning into 1102 shows that the result is written
    // into the list and not merely reported.
    EXPECT_EQ(settings->GetAlwaysIncludedShaders()[2].GetInstanceID(), 1102);
    EXPECT_EQ(seen, (std::vector<InstanceID>{100, 101, 102}));
    // TearDown destroys game objects only, so the settings have to be destroyed here.
    DestroyOneObject(settings);
}

TEST_F(CameraTest, ACameraDestroyedFromItsOwnOnPreCullIsSkippedSafely)
{
    Camera& doomed = MakeCamera("Doomed", 0.0f);
    MakeCamera("After", 1.0f);
    CameraMessageRecorder* recorder = doomed.GetGameObject().QueryComponent<CameraMessageRecorder>();
    Camera* target = &doomed;
    // Destroys the camera component, not its game object, so the recorder whose hook is running is
    // not the target.
    recorder->onPreCull = [target] { DestroyObjectImmediateChecked(target, false); };
    GetRenderManager().RenderCameras();
    EXPECT_EQ(CameraMessages(), (std::vector<std::string>{"Doomed:OnPreCull", "After:OnPreCull"}));
    EXPECT_EQ(OnscreenNames(), (std::vector<std::string>{"After"}));
}

TEST_F(CameraTest, GraphicsSettingsRoundTripTheirShaderList)
{
    auto make = [] {
        GraphicsSettings* settings = static_cast<GraphicsSettings*>(
            Object::CreateByClassID(ClassID(GraphicsSettings), 0, kMemBaseObject, kCreateObjectDefault));
        settings->Reset();
        return settings;
    };
    // Returns nothing because ASSERT_TRUE needs a void function; if it fails, only this lambda is
    // left and the test goes on.
    auto roundTrip = [](GraphicsSettings& from, GraphicsSettings& to) {
        dynamic_array<UInt8> bytes(kMemTempAlloc);
        MemoryCacheWriter memory(bytes);
        StreamedBinaryWrite<false> write(0);  // instance IDs as they are: no file to map them to
        write.GetCache().Open(&memory);
        from.TransferWithStreamedBinaryWrite(write);
        // Must come before the reader is made, which takes the address and size of the bytes as
        // they are then.
        ASSERT_TRUE(write.GetCache().FinishWriting());
        MemoryCacheReader reader(bytes.data(), bytes.size(), 256, "MemoryStream");
        StreamedBinaryRead<false> read(0);
        read.GetCache().Open(&reader, 0, bytes.size());
        to.TransferWithStreamedBinaryRead(read);
        // The read must end exactly where the write did, so both directions agree on the layout to
        // the last byte.
        EXPECT_EQ(read.GetCache().Finish(), bytes.size());
    };
    GraphicsSettings* source = make();
    GraphicsSettings* target = make();
    // Starts with two entries, so reading an empty list has to clear old contents to pass.
    target->GetAlwaysIncludedShaders().resize(2);
    roundTrip(*source, *target);
    EXPECT_TRUE(target->GetAlwaysIncludedShaders().empty());

    for (InstanceID id : {12, 14, 16})
        source->GetAlwaysIncludedShaders().push_back(PPtr<Shader>::FromInstanceID(id));
    roundTrip(*source, *target);
    // Stops the test here if the size is wrong, since the next lines index up to 2.
    ASSERT_EQ(target->GetAlwaysIncludedShaders().size(), 3u);
    EXPECT_EQ(target->GetAlwaysIncludedShaders()[0].GetInstanceID(), 12);
    EXPECT_EQ(target->GetAlwaysIncludedShaders()[2].GetInstanceID(), 16);
    DestroyOneObject(source);
    DestroyOneObject(target);
}
