// The demo played by the real player with a script that logs what the math
// calls answer, writes through Console.WriteLine and logs a caught
// exception: the player's log carries each as the script meant it.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <string>

namespace
{
// F turns anything nearer zero than 0.00005 into plain 0, so a tiny negative can't print as
// "-0.0000", and the invariant culture keeps the decimal point on every system. NoInlining keeps
// Fail as a frame of its own in the logged stack trace. Each line starts with "MathProbe" and a
// topic, which the test searches for.
const char* const kMathProbe = R"(using System;
using ZarvoEngine;
public class MathProbe : MonoBehaviour {
    static string F(float v) { return (Math.Abs(v) < 0.00005f ? 0f : v).ToString("F4", System.Globalization.CultureInfo.InvariantCulture); }
    static string V(Vector3 v) { return F(v.x) + "," + F(v.y) + "," + F(v.z); }
    [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
    static void Fail() { throw new ArgumentException("probe failure"); }
    void Start() {
        Debug.Log("MathProbe euler " + V(Quaternion.Euler(0, 90, 0).eulerAngles) + " " + V(Quaternion.AngleAxis(-10f, Vector3.up).eulerAngles));
        Quaternion a = Quaternion.identity, b = Quaternion.AngleAxis(90f, Vector3.up);
        Debug.Log("MathProbe slerp " + (Quaternion.Slerp(a, b, 2f) == b) + " " + F(Quaternion.Slerp(a, b, 0.5f).eulerAngles.y));
        Debug.Log("MathProbe turn " + V(Vector3.RotateTowards(Vector3.right, Vector3.up, (float)Math.PI / 4f, 0f)) + " " +
                  V(Quaternion.FromToRotation(Vector3.right, Vector3.left) * Vector3.right));
        Matrix4x4 result = Matrix4x4.identity;
        Debug.Log("MathProbe matrix " + (Matrix4x4.Inverse(Matrix4x4.zero) == Matrix4x4.zero) + " " + Matrix4x4.Invert(Matrix4x4.zero, out result) +
                  " " + result.isIdentity + " " + V(Matrix4x4.TRS(new Vector3(1, 2, 3), Quaternion.identity, Vector3.one).inverse.MultiplyPoint(Vector3.zero)));
        Debug.Log("MathProbe noise " + F(Mathf.PerlinNoise(0f, 0f)) + " " + F(Mathf.PerlinNoise(0.5f, 0.5f)) + " " + F(Mathf.PerlinNoise(1.25f, 3.75f)));
        Debug.Log("MathProbe bounds " + F(new Bounds(Vector3.zero, Vector3.one).SqrDistance(new Vector3(0.2f, 0f, 0f))) + " debug " + Debug.isDebugBuild);
        Console.WriteLine("MathProbe console line");
        try { Fail(); } catch (Exception e) { Debug.LogException(e); }
        Application.Quit();
    }
}
)";

// Names no console: only the exception's handler sets the console up.
const char* const kThreadProbe = R"(using System;
using System.Threading;
using ZarvoEngine;
public class ThreadProbe : MonoBehaviour {
    void Start() {
        Thread thread = new Thread(() => { throw new InvalidOperationException("lost on a thread"); });
        thread.Start();
        thread.Join();
        Debug.Log("ThreadProbe joined");
        Application.Quit();
    }
}
)";

// Plays the demo with the script whose second thread dies of an exception, with the generated
// description unchanged.
class ThreadExceptionEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        return DemoWithScript(m_Folder.Path(), "ThreadProbe", kThreadProbe, "controller", false);
    }
};

// Plays the demo with kMathProbe and the build marked as no debug build, which the script reads
// back through Debug.isDebugBuild.
class MathAndDebugEndToEnd : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        // DemoWithScript returns the path of a JSON description, so it is read back and parsed to
        // be altered.
        nlohmann::json game = nlohmann::json::parse(
            ReadFile(DemoWithScript(m_Folder.Path(), "MathProbe", kMathProbe, "controller", false)));
        // An object without a class reads as "" here and is passed over.
        for (auto& file : game["files"])
            for (auto& object : file["objects"])
                if (object.value("class", "") == "BuildSettings")
                    object["fields"]["isDebugBuild"] = false;
        const std::string path = m_Folder / "MathProbeGame.json";
        // The caller gets a path, not the JSON, so the altered description has to be on disk
        // before this returns.
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(MathAndDebugEndToEnd, TheLogCarriesTheScriptsAnswersItsConsoleLineAndItsException)
{
    Start({"-batchmode"}, "0");
    // The script ends the player itself with Application.Quit, the last step of its Start; the log
    // is read only after that.
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    // Angles read back within 0 to 360, so a turn of -10 degrees comes out as 350.
    EXPECT_EQ(LineWith(log, "MathProbe euler"), "MathProbe euler 0.0000,90.0000,0.0000 0.0000,350.0000,0.0000") << log;
    // Slerp clamps its factor: 2 counts as 1 and gives b itself, while 0.5 gives half of 90
    // degrees.
    EXPECT_EQ(LineWith(log, "MathProbe slerp"), "MathProbe slerp True 45.0000") << log;
    // An eighth of a full turn from right towards up gives cos 45 = sin 45 = 0.7071. Opposite
    // vectors leave the rotation axis open, yet right must still land on left.
    EXPECT_EQ(LineWith(log, "MathProbe turn"), "MathProbe turn 0.7071,0.7071,0.0000 -1.0000,0.0000,0.0000") << log;
    // A zero matrix has no inverse: Inverse answers zero, Invert answers False with an identity
    // result. Undoing a move by 1,2,3 takes the origin to -1,-2,-3.
    EXPECT_EQ(LineWith(log, "MathProbe matrix"), "MathProbe matrix True False True -1.0000,-2.0000,-3.0000") << log;
    EXPECT_EQ(LineWith(log, "MathProbe noise"), "MathProbe noise 0.4653 0.2967 0.3244") << log;
    // The box reaches 0.5 from its centre, so a point at 0.2 lies inside, at distance 0.
    EXPECT_EQ(LineWith(log, "MathProbe bounds"), "MathProbe bounds 0.0000 debug False") << log;
    // The script's own line, whole and without an entry's origin after it.
    EXPECT_TRUE(Contains(log, "\nMathProbe console line\n")) << log;
    // The innermost frame comes first.
    EXPECT_TRUE(Contains(log, "ArgumentException: probe failure\nMathProbe:Fail()\nMathProbe:Start()")) << log;
    // Debug.Log's entry, unlike the console line, is followed by a line holding one space and then
    // its origin.
    EXPECT_TRUE(Contains(log, "MathProbe bounds 0.0000 debug False\n \n(Filename: artifacts/StandalonePlayerGenerated/ZarvoEngineDebug Line: 56)"))
        << log;
}

TEST_F(ThreadExceptionEndToEnd, AnExceptionThatEndsAScriptsThreadReachesTheLog)
{
    Start({"-batchmode"}, "0");
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    // Exit code 0 shows that the thread's unhandled exception did not take the player down.
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "\nUnhandled exception: System.InvalidOperationException: lost on a thread")) << log;
    // Logged after Join, so Start went on past the dead thread and reached its Quit.
    EXPECT_TRUE(Contains(log, "ThreadProbe joined")) << log;
}
