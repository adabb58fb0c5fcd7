using System;
using System.Globalization;
using ZarvoEngine;
using Random = ZarvoEngine.Random;

namespace MonoTests
{
    // Time, Random, Mathf, PlayerPrefs, LayerMask and SystemInfo as scripts see them.
    public static class TimeCalls
    {
        static string F(float value) { return value.ToString("F4", CultureInfo.InvariantCulture); }

        public static string Clocks()
        {
            return F(Time.time) + " " + F(Time.deltaTime) + " " + Time.frameCount + " " + F(Time.timeSinceLevelLoad) + " " +
                   F(Time.unscaledDeltaTime) + " " + Time.renderedFrameCount;
        }

        public static string Settings()
        {
            Time.timeScale = 0.5f;
            Time.timeScale = 150f;
            Time.fixedDeltaTime = 0f;
            string fixedLow = F(Time.fixedDeltaTime);
            Time.fixedDeltaTime = 0.5f;
            Time.maximumDeltaTime = 0.1f;
            Time.captureFramerate = 25;
            return F(Time.timeScale) + " " + fixedLow + " " + F(Time.fixedDeltaTime) + " " + F(Time.maximumDeltaTime) + " " +
                   Time.captureFramerate;
        }
    }

    public static class RandomCalls
    {
        public static string Repeatable()
        {
            Random.seed = 42;
            int seedBefore = Random.seed;
            float first = Random.value;
            bool seedMoved = Random.seed != 42;
            float second = Random.value;
            Random.seed = 42;
            bool same = Random.value == first && Random.value == second;
            return seedBefore + " " + seedMoved + " " + same;
        }

        public static string Bounds()
        {
            Random.seed = 7;
            bool intsInside = true, floatsInside = true, reversedInside = true;
            bool sawMin = false;
            for (int i = 0; i < 2000; ++i)
            {
                int n = Random.Range(0, 10);
                intsInside &= n >= 0 && n < 10;
                sawMin |= n == 0;
                int r = Random.Range(10, 0);
                reversedInside &= r >= 1 && r <= 10;
                float f = Random.Range(-2f, 3f);
                floatsInside &= f >= -2f && f <= 3f;
            }
            // Equal bounds are answered without a draw.
            Random.seed = 9;
            int equal = Random.Range(5, 5);
            float afterEqual = Random.value;
            Random.seed = 9;
            bool noDraw = Random.value == afterEqual;
            return intsInside + " " + sawMin + " " + reversedInside + " " + floatsInside + " " + equal + " " + noDraw + " " +
                   Random.Range(1f, 1f).ToString(CultureInfo.InvariantCulture) + " " + Random.Range(int.MinValue, int.MaxValue).GetType().Name;
        }

        public static string Shapes()
        {
            Random.seed = 3;
            bool ok = true;
            for (int i = 0; i < 200; ++i)
            {
                ok &= Math.Abs(Random.onUnitSphere.magnitude - 1f) < 1e-4f;
                ok &= Random.insideUnitSphere.magnitude <= 1.0001f;
                ok &= Random.insideUnitCircle.magnitude <= 1.0001f;
                Quaternion q = Random.rotation;
                ok &= q.w >= 0f && Math.Abs(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w - 1f) < 1e-4f;
                Quaternion u = Random.rotationUniform;
                ok &= u.w >= 0f && Math.Abs(u.x * u.x + u.y * u.y + u.z * u.z + u.w * u.w - 1f) < 1e-4f;
            }
            return ok.ToString();
        }
    }

    public static class MathfCalls
    {
        public static string PowersOfTwo()
        {
            int[] inputs = {0, 1, 3, 5, 6, 12, 1000};
            string text = "";
            foreach (int x in inputs)
                text += x + ":" + Mathf.ClosestPowerOfTwo(x) + "," + Mathf.NextPowerOfTwo(x) + "," + Mathf.IsPowerOfTwo(x) + " ";
            return text.TrimEnd();
        }

        public static string ColorSpace()
        {
            float linear = Mathf.GammaToLinearSpace(0.5f);
            return linear.ToString("F3", CultureInfo.InvariantCulture) + " " +
                   Mathf.LinearToGammaSpace(linear).ToString("F3", CultureInfo.InvariantCulture);
        }
    }

    public static class PrefsCalls
    {
        public static string RoundTrip()
        {
            PlayerPrefs.SetInt("score", 42);
            PlayerPrefs.SetFloat("volume", 0.75f);
            PlayerPrefs.SetString("name", "Zoë");
            string text = PlayerPrefs.GetInt("score") + " " + PlayerPrefs.GetFloat("volume").ToString(CultureInfo.InvariantCulture) + " " +
                          PlayerPrefs.GetString("name") + " " + PlayerPrefs.GetInt("volume", -1) + " " + PlayerPrefs.GetString("missing", "none");
            text += " " + PlayerPrefs.HasKey("score");
            PlayerPrefs.DeleteKey("score");
            PlayerPrefs.DeleteKey("never");
            PlayerPrefs.Save();
            text += " " + PlayerPrefs.HasKey("score") + " " + PlayerPrefs.GetInt("score", 7) + " " + PlayerPrefs.HasKey("name");
            PlayerPrefs.DeleteAll();
            return text + " " + PlayerPrefs.HasKey("name");
        }

        public static string FailedWrite()
        {
            try
            {
                PlayerPrefs.SetInt("score", 1);
                return "stored";
            }
            catch (PlayerPrefsException)
            {
                return "PlayerPrefsException " + PlayerPrefs.GetInt("score", -3);
            }
        }
    }

    public static class LayerCalls
    {
        public static string Names()
        {
            return LayerMask.LayerToName(0) + "|" + LayerMask.LayerToName(9) + "|" + LayerMask.NameToLayer("Enemies") + "|" +
                   LayerMask.NameToLayer("enemies") + "|" + LayerMask.NameToLayer(null) + "|" + LayerMask.LayerToName(32) + "|" +
                   LayerMask.LayerToName(-1) + "|" + LayerMask.LayerToName(31) + "|" + LayerMask.GetMask("Enemies", "Nope");
        }

        public static string Device()
        {
            return SystemInfo.deviceType + " " + SystemInfo.supportsVertexPrograms + " " + SystemInfo.supportsAccelerometer + " " +
                   SystemInfo.supportsGyroscope + " " + SystemInfo.supportsLocationService + " " + SystemInfo.supportsVibration;
        }

        public static string Graphics()
        {
            return SystemInfo.graphicsDeviceName + "|" + SystemInfo.graphicsDeviceVendor + "|" + SystemInfo.graphicsDeviceVersion + "|" +
                   SystemInfo.graphicsDeviceVendorID + "|" + SystemInfo.graphicsDeviceID + "|" + SystemInfo.graphicsShaderLevel + "|" +
                   SystemInfo.graphicsMemorySize + "|" + SystemInfo.maxTextureSize + "|" + SystemInfo.supportedRenderTargetCount + "|" +
                   SystemInfo.supports3DTextures + "|" + SystemInfo.supportsComputeShaders + "|" + SystemInfo.supportsInstancing + "|" +
                   SystemInfo.supportsStencil + "|" + SystemInfo.supportsRenderToCubemap + "|" + SystemInfo.npotSupport + "|" +
                   SystemInfo.supportsSparseTextures + "|" + SystemInfo.SupportsRenderTextureFormat(RenderTextureFormat.Default) + " " +
                   SystemInfo.SupportsRenderTextureFormat(RenderTextureFormat.Depth) + " " +
                   SystemInfo.SupportsRenderTextureFormat((RenderTextureFormat)20);
        }

        public static string RenderTextureFormatOutOfRange(int format)
        {
            try
            {
                return "accepted " + SystemInfo.SupportsRenderTextureFormat((RenderTextureFormat)format);
            }
            catch (System.ArgumentException e)
            {
                return e.Message;
            }
        }

        public static string Format21()
        {
            return RenderTextureFormatOutOfRange(21);
        }

        public static string FormatMinus1()
        {
            return RenderTextureFormatOutOfRange(-1);
        }
    }
}
